// Window images over MIT-SHM segments, or client memory for XPutImage.
#include "render/x11/window_image.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>

// Decides which visuals can take B, G, R, X pixels and keeps one image buffer matched to a
// window's size and visual. Ensure has to succeed before pixels are written or put: it reuses the
// image, or releases it and tries a shared segment, then heap memory. The shared flag records
// which kind was made, because Put and Release handle the two differently.
bool VQXIsBgrxVisual(const Visual* visual, int32_t depth)
{
    return visual && depth == 24 && visual->red_mask == 0xFF0000 &&
           visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
}

bool VQXWindowImage::Ensure(VQXDisplay& display, Visual* visual, int32_t width, int32_t height,
                            bool* shmUsable)
{
    if (image && x == &display && madeFor == visual && image->width == width &&
        image->height == height)
        return true;
    Release();
    // Empty sizes fail with no image left. At the upper limit, 16384 x 16384 at 4 bytes a pixel,
    // the buffer is 1 GiB.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return false;
    x = &display;
    madeFor = visual;
    if (*shmUsable && createShared(visual, width, height))
        return true;
    *shmUsable = false;
    return createPlain(visual, width, height);
}

// Each failure path leaves image null and nothing mapped, so Ensure can go straight on to
// createPlain.
bool VQXWindowImage::createShared(Visual* visual, int32_t width, int32_t height)
{
    Display* display = x->display;
    if (!XShmQueryExtension(display))
        return false;
    image = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &segment,
                            static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image)
        return false;
    // The server reads the segment directly, so Xlib cannot reorder its bytes as it can for a
    // plain image.
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
        XDestroyImage(image);
        image = nullptr;
        return false;
    }
    segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height,
                           IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(image);
        image = nullptr;
        return false;
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(segment.shmid, IPC_RMID, nullptr);
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        return false;
    }
    segment.readOnly = False;
    // Clears an older error that would look like a refused attach. XShmAttach only queues its
    // request; the Sync brings back the server's answer and has to precede IPC_RMID, while the
    // segment can still be attached.
    x->TakeError();
    const bool attached = XShmAttach(display, &segment) != 0;
    x->Sync();
    // The segment goes away once both sides have detached.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached || x->TakeError() != 0) {
        shmdt(segment.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        return false;
    }
    shared = true;
    return true;
}

bool VQXWindowImage::createPlain(Visual* visual, int32_t width, int32_t height)
{
    const size_t stride = static_cast<size_t>(width) * 4;
    char* pixels = static_cast<char*>(std::malloc(stride * height));
    if (!pixels)
        return false;
    image = XCreateImage(x->display, visual, 24, ZPixmap, 0, pixels,
                         static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                         static_cast<int>(stride));
    // Until the XImage exists, the pixels have no other owner and must be freed here.
    if (!image) {
        std::free(pixels);
        return false;
    }
    // The buffer is B, G, R, X in memory; Xlib reorders it if the server
    // wants another byte order.
    image->byte_order = LSBFirst;
    shared = false;
    return true;
}

void VQXWindowImage::Put(Window window, GC gc)
{
    if (!image || !x)
        return;
    const unsigned w = static_cast<unsigned>(image->width);
    const unsigned h = static_cast<unsigned>(image->height);
    if (shared)
        XShmPutImage(x->display, window, gc, image, 0, 0, 0, 0, w, h, False);
    else
        XPutImage(x->display, window, gc, image, 0, 0, 0, 0, w, h);
    x->Sync();
}

void VQXWindowImage::Release()
{
    if (!image)
        return;
    // The Sync makes sure the server has detached before the local mapping ends. The pixels belong
    // to the segment, so data is cleared before the image is destroyed.
    if (shared) {
        XShmDetach(x->display, &segment);
        x->Sync();
        shmdt(segment.shmaddr);
        image->data = nullptr;
    }
    XDestroyImage(image); // frees a plain image's pixels too
    image = nullptr;
    shared = false;
    madeFor = nullptr;
}
