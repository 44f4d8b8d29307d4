// A window-sized 32-bit ZPixmap image (bytes B, G, R, X) that the software
// renderer fills and puts into a window, through MIT-SHM when the server
// offers it on this connection.
#pragma once

#include "render/x11/x_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>

class VQXWindowImage {
public:
    VQXWindowImage() = default;
    ~VQXWindowImage() { Release(); }
    VQXWindowImage(const VQXWindowImage&) = delete;
    VQXWindowImage& operator=(const VQXWindowImage&) = delete;

    // Makes the image width x height for a 24-bit TrueColor visual, keeping
    // the one there is when nothing changed. *shmUsable is cleared when the
    // server refuses shared memory, so later images go without it.
    bool Ensure(VQXDisplay& x, Visual* visual, int32_t width, int32_t height, bool* shmUsable);
    // Puts the whole image into the window and waits until the server has
    // read it (the buffer may then be written again).
    void Put(Window window, GC gc);
    void Release();

    uint8_t* Pixels() const { return image ? reinterpret_cast<uint8_t*>(image->data) : nullptr; }
    int32_t Stride() const { return image ? image->bytes_per_line : 0; }
    int32_t Width() const { return image ? image->width : 0; }
    int32_t Height() const { return image ? image->height : 0; }

private:
    bool createShared(Visual* visual, int32_t width, int32_t height);
    bool createPlain(Visual* visual, int32_t width, int32_t height);

    VQXDisplay* x = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    bool shared = false;
    Visual* madeFor = nullptr;
};

// True for visuals whose 32-bit pixels are B, G, R, X in memory.
bool VQXIsBgrxVisual(const Visual* visual, int32_t depth);
