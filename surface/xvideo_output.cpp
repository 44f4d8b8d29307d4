// The XVideo path from the YUY2 surface to the window.
#include "xvideo_output.h"

#include "surface_window.h"

#include <cstring>
#include <new>

namespace {

// The XVideo image id of YUY2: its four characters, the first in the lowest
// byte.
constexpr int kXvYuy2 = 0x32595559;

// The adaptor must both draw into windows and accept images sent by the client, and it must list
// the window's visual, because putting an image into a window of an unlisted visual is an error.
bool adaptorTakesImages(const XvAdaptorInfo& adaptor, VisualID visual)
{
    if (!(adaptor.type & XvInputMask) || !(adaptor.type & XvImageMask))
        return false;
    for (unsigned long i = 0; i < adaptor.num_formats; ++i) {
        if (adaptor.formats[i].visual_id == visual)
            return true;
    }
    return false;
}

bool portTakesYuy2(Display* display, XvPortID port)
{
    int count = 0;
    XvImageFormatValues* formats = XvListImageFormats(display, port, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        found = formats[i].id == kXvYuy2;
    if (formats)
        XFree(formats);
    return found;
}

// With a count of 0 the list is never read, so a null list simply gives false.
bool hasAttribute(const XvAttribute* attributes, int count, const char* name, int flag)
{
    for (int i = 0; i < count; ++i) {
        if ((attributes[i].flags & flag) && std::strcmp(attributes[i].name, name) == 0)
            return true;
    }
    return false;
}

} // namespace

// The order matters: the sizes are stored first because portFits() and createImage() read them,
// and the port is grabbed before the image and colour key, which both belong to it. Null at any
// step makes DisplaySurface::open() turn to the software path, after the destructor has released
// what was already acquired.
std::unique_ptr<XVideoOutput> XVideoOutput::create(XConnection& connection, Window window,
                                                   VisualID visual, int width, int height,
                                                   int windowWidth, int windowHeight)
{
    unsigned version = 0, release = 0, request = 0, event = 0, error = 0;
    if (XvQueryExtension(connection.display(), &version, &release, &request, &event, &error) !=
        Success)
        return nullptr;
    std::unique_ptr<XVideoOutput> output(new (std::nothrow) XVideoOutput(connection, window));
    if (!output)
        return nullptr;
    output->width_ = width;
    output->height_ = height;
    output->windowWidth_ = windowWidth;
    output->windowHeight_ = windowHeight;
    if (!output->grabPort(visual) || !output->createImage())
        return nullptr;
    output->prepareColourKey();
    XGCValues values{};
    values.graphics_exposures = False;
    output->gc_ = XCreateGC(connection.display(), window, GCGraphicsExposures, &values);
    // One sync covers the requests queued since the last one, including those of
    // prepareColourKey(), so an error in any of them also rejects this output.
    if (!output->gc_ || !connection.syncWithoutErrors())
        return nullptr;
    return output;
}

// Also runs for an output that create() gave up halfway, hence the test before each release.
XVideoOutput::~XVideoOutput()
{
    Display* display = connection_.display();
    if (portGrabbed_) {
        XvStopVideo(display, port_, window_);
        XvUngrabPort(display, port_, CurrentTime);
    }
    // Frees only the image's description; the pixels belong to shm_ or imageBytes_, which release
    // them after this body.
    if (image_)
        XFree(image_);
    if (gc_)
        XFreeGC(display, gc_);
}

// The first port of an adaptor that draws into the window's visual, takes
// YUY2 images of the surface's size and is free.
bool XVideoOutput::grabPort(VisualID visual)
{
    Display* display = connection_.display();
    unsigned count = 0;
    XvAdaptorInfo* adaptors = nullptr;
    if (XvQueryAdaptors(display, connection_.root(), &count, &adaptors) != Success)
        return false;
    for (unsigned a = 0; a < count && !portGrabbed_; ++a) {
        if (!adaptorTakesImages(adaptors[a], visual))
            continue;
        for (unsigned long p = 0; p < adaptors[a].num_ports && !portGrabbed_; ++p) {
            // An adaptor's ports are numbered consecutively: base_id 70 with 3 ports means 70, 71
            // and 72.
            XvPortID port = adaptors[a].base_id + p;
            if (!portTakesYuy2(display, port) || !portFits(port))
                continue;
            // A port held by another client gives a status other than Success, not an X error, and
            // the search moves on to the next port.
            if (XvGrabPort(display, port, CurrentTime) == Success) {
                port_ = port;
                portGrabbed_ = true;
            }
        }
    }
    if (adaptors)
        XvFreeAdaptorInfo(adaptors);
    return portGrabbed_;
}

// The port's "XV_IMAGE" encoding gives the largest image it takes.
bool XVideoOutput::portFits(XvPortID port) const
{
    unsigned count = 0;
    XvEncodingInfo* encodings = nullptr;
    if (XvQueryEncodings(connection_.display(), port, &count, &encodings) != Success)
        return false;
    // Stays false when the port lists no encoding of that name, so a port with an unknown limit is
    // passed over.
    bool fits = false;
    for (unsigned i = 0; i < count; ++i) {
        if (std::strcmp(encodings[i].name, "XV_IMAGE") == 0)
            fits =
                encodings[i].width >= unsigned(width_) && encodings[i].height >= unsigned(height_);
    }
    if (encodings)
        XvFreeEncodingInfo(encodings);
    return fits;
}

bool XVideoOutput::createImage()
{
    Display* display = connection_.display();
    if (ShmSegment::available(connection_)) {
        image_ = XvShmCreateImage(display, port_, kXvYuy2, nullptr, width_, height_, shm_.info());
        // The server decides data_size, including any row padding, so the segment is sized from it
        // and not from width and height.
        if (image_ && image_->data_size > 0 && shm_.attach(connection_, size_t(image_->data_size)))
            image_->data = shm_.memory();
        else if (image_) {
            // Clearing image_ is what leads on to the plain image below when shared memory can't
            // be used.
            XFree(image_);
            image_ = nullptr;
        }
    }
    if (!image_) {
        image_ = XvCreateImage(display, port_, kXvYuy2, nullptr, width_, height_);
        if (!image_ || image_->data_size <= 0)
            return false;
        imageBytes_.reset(new (std::nothrow) uint8_t[size_t(image_->data_size)]);
        if (!imageBytes_)
            return false;
        image_->data = reinterpret_cast<char*>(imageBytes_.get());
    }
    // An odd width needs a whole pair for its last pixel: width 5 gives 3 pairs, so each row must
    // hold at least 12 bytes.
    const int pairs = (width_ + 1) / 2;
    // The server may adjust the size and choose its own pitch and offset.
    // DisplaySurface::copyImage() writes using only the surface size and the pitch, so the last
    // row must end within data_size. The sum is done in 64 bits so that a large pitch times height
    // can't overflow.
    if (image_->width < width_ || image_->height < height_ || image_->num_planes < 1 ||
        image_->pitches[0] < pairs * 4 ||
        int64_t(image_->offsets[0]) + int64_t(image_->pitches[0]) * height_ > image_->data_size)
        return false;
    // Images smaller than the surface leave the rest untouched, and that part then shows as black.
    FillYuy2Black(rows(), pitch(), pairs, height_);
    return true;
}

// Overlay ports show the picture only where the window holds the port's
// colour key: let the server paint it, or make it the window's background.
void XVideoOutput::prepareColourKey()
{
    Display* display = connection_.display();
    int count = 0;
    XvAttribute* attributes = XvQueryPortAttributes(display, port_, &count);
    // Autopainting is preferred; the key is read only when the port can't paint it itself. A port
    // with neither attribute is left as it is.
    if (hasAttribute(attributes, count, "XV_AUTOPAINT_COLORKEY", XvSettable)) {
        XvSetPortAttribute(display, port_, XInternAtom(display, "XV_AUTOPAINT_COLORKEY", False), 1);
    } else if (hasAttribute(attributes, count, "XV_COLORKEY", XvGettable)) {
        int key = 0;
        // The window is still unmapped here, so the server paints this background when present()
        // first maps it, before the image is drawn.
        if (XvGetPortAttribute(display, port_, XInternAtom(display, "XV_COLORKEY", False), &key) ==
            Success)
            XSetWindowBackground(display, window_, static_cast<unsigned long>(key));
    }
    if (attributes)
        XFree(attributes);
}

// YUY2 is packed into a single plane, so the surface starts at the offset of plane 0, which need
// not be the start of the data.
uint8_t* XVideoOutput::rows()
{
    return reinterpret_cast<uint8_t*>(image_->data) + image_->offsets[0];
}

void XVideoOutput::present(SurfaceWindow& window)
{
    Display* display = connection_.display();
    // The port draws only into a mapped window.
    window.bringToFront();
    // attached() is true exactly when createImage() put the pixels in the segment. The shared call
    // sends just a reference to them, the other sends the pixels themselves. Both stretch the
    // whole surface over the whole window, so a 320x240 surface fills a 640x480 window at twice
    // its size. No completion event is requested, as the sync below does the waiting.
    if (shm_.attached())
        XvShmPutImage(display, port_, window_, gc_, image_, 0, 0, unsigned(width_),
                      unsigned(height_), 0, 0, unsigned(windowWidth_), unsigned(windowHeight_),
                      False);
    else
        XvPutImage(display, port_, window_, gc_, image_, 0, 0, unsigned(width_), unsigned(height_),
                   0, 0, unsigned(windowWidth_), unsigned(windowHeight_));
    // The shared image may be rewritten only after the server has read it.
    connection_.syncAndDiscardEvents();
}
