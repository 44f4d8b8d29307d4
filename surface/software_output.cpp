// The software path from the YUY2 surface to the window.
#include "software_output.h"

#include "surface_window.h"

#include <X11/Xutil.h>

#include <new>

std::unique_ptr<SoftwareOutput> SoftwareOutput::create(XConnection& connection, Window window,
                                                       Visual* visual, int depth, int width,
                                                       int height, int windowWidth,
                                                       int windowHeight)
{
    std::unique_ptr<SoftwareOutput> output(new (std::nothrow) SoftwareOutput(connection, window));
    if (!output)
        return nullptr;
    output->windowWidth_ = windowWidth;
    output->windowHeight_ = windowHeight;
    if (!output->createSurface(width, height) ||
        !output->scaler_.prepare(width, height, windowWidth, windowHeight) ||
        !output->createImage(visual, depth) || !output->createPixmap(depth))
        return nullptr;
    return output;
}

SoftwareOutput::~SoftwareOutput()
{
    Display* display = connection_.display();
    if (gc_)
        XFreeGC(display, gc_);
    if (pixmap_ != None)
        XFreePixmap(display, pixmap_);
    if (image_) {
        // The pixels belong to the shared segment or to imagePixels_.
        image_->data = nullptr;
        XDestroyImage(image_);
    }
}

bool SoftwareOutput::createSurface(int width, int height)
{
    int pairs = (width + 1) / 2;
    surfacePitch_ = pairs * 4;
    surface_.reset(new (std::nothrow) uint8_t[size_t(surfacePitch_) * size_t(height)]);
    if (!surface_)
        return false;
    FillYuy2Black(surface_.get(), surfacePitch_, pairs, height);
    return true;
}

// A 32-bit ZPixmap of the window's size, in shared memory when the server
// can read it from there.
bool SoftwareOutput::createImage(Visual* visual, int depth)
{
    Display* display = connection_.display();
    const unsigned width = unsigned(windowWidth_);
    const unsigned height = unsigned(windowHeight_);
    if (ShmSegment::available(connection_)) {
        image_ = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, shm_.info(),
                                 width, height);
        if (image_ && image_->bits_per_pixel == 32 &&
            shm_.attach(connection_, size_t(image_->bytes_per_line) * height)) {
            image_->data = shm_.memory();
            return true;
        }
        if (image_) {
            XDestroyImage(image_);
            image_ = nullptr;
        }
    }
    const size_t bytes = size_t(width) * height * 4;
    imagePixels_.reset(new (std::nothrow) uint8_t[bytes]);
    if (!imagePixels_)
        return false;
    image_ = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0,
                          reinterpret_cast<char*>(imagePixels_.get()), width, height, 32,
                          int(width * 4));
    if (!image_ || image_->bits_per_pixel != 32)
        return false;
    // Pixels are written as native 32-bit words; Xlib swaps them for a server
    // of the other byte order.
    const uint16_t probe = 1;
    image_->byte_order = *reinterpret_cast<const uint8_t*>(&probe) == 1 ? LSBFirst : MSBFirst;
    return XInitImage(image_) != 0;
}

bool SoftwareOutput::createPixmap(int depth)
{
    Display* display = connection_.display();
    pixmap_ = XCreatePixmap(display, window_, unsigned(windowWidth_), unsigned(windowHeight_),
                            unsigned(depth));
    XGCValues values{};
    values.graphics_exposures = False;
    gc_ = XCreateGC(display, pixmap_, GCGraphicsExposures, &values);
    return gc_ && connection_.syncWithoutErrors();
}

void SoftwareOutput::present(SurfaceWindow& window)
{
    Display* display = connection_.display();
    scaler_.convert(surface_.get(), surfacePitch_, reinterpret_cast<uint8_t*>(image_->data),
                    image_->bytes_per_line);
    const unsigned width = unsigned(windowWidth_);
    const unsigned height = unsigned(windowHeight_);
    if (shm_.attached())
        XShmPutImage(display, pixmap_, gc_, image_, 0, 0, 0, 0, width, height, False);
    else
        XPutImage(display, pixmap_, gc_, image_, 0, 0, 0, 0, width, height);
    // The background is set again each time because whether it follows later
    // changes of its pixmap is up to the server. A window mapped for the
    // first time is painted with the new picture; one already on the screen
    // is repainted by clearing it.
    XSetWindowBackgroundPixmap(display, window_, pixmap_);
    XClearWindow(display, window_);
    window.bringToFront();
    // The shared image may be rewritten only after the server has read it.
    connection_.syncAndDiscardEvents();
}
