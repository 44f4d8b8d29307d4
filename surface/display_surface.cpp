// The three exported functions and the display surface they manage: an X
// connection, the window at the destination rectangle and the off-screen
// YUY2 surface with its way to the screen.
#include "vistrel.h"

#include "software_output.h"
#include "surface_window.h"
#include "x_connection.h"
#include "xvideo_output.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The only mode there is: an off-screen surface copied to the screen.
constexpr int32_t kModeOffscreen = 1;

// Window positions are 16-bit signed and sizes 16-bit in the X protocol;
// sizes are kept to what positions can also address.
constexpr int64_t kMinCoordinate = -32768;
constexpr int64_t kMaxCoordinate = 32767;

bool inCoordinateRange(int64_t value)
{
    return value >= kMinCoordinate && value <= kMaxCoordinate;
}

bool validParams(const DisplaySurfaceParams& p)
{
    const int64_t width = int64_t(p.right) - p.left;
    const int64_t height = int64_t(p.bottom) - p.top;
    return p.width > 0 && p.height > 0 && p.width <= kMaxCoordinate && p.height <= kMaxCoordinate &&
           width > 0 && height > 0 && width <= kMaxCoordinate && height <= kMaxCoordinate &&
           inCoordinateRange(p.left) && inCoordinateRange(p.top);
}

} // namespace

// Members are destroyed in reverse order: the output before the window it
// draws into, both before the connection.
struct DisplaySurface {
    DisplaySurfaceParams params{};
    std::unique_ptr<XConnection> connection;
    std::unique_ptr<SurfaceWindow> window;
    std::unique_ptr<SurfaceOutput> output;

    int windowWidth() const { return params.right - params.left; }
    int windowHeight() const { return params.bottom - params.top; }

    bool open();
    void copyImage(const DisplaySurfaceImage& image);
};

// XVideo when the server has a port for the surface, the software path
// otherwise.
bool DisplaySurface::open()
{
    connection = XConnection::open();
    if (!connection)
        return false;
    Visual* visual = SurfaceWindow::findVisual(*connection);
    if (!visual)
        return false;
    window = SurfaceWindow::create(*connection, visual, params.left, params.top, windowWidth(),
                                   windowHeight());
    if (!window)
        return false;
    output = XVideoOutput::create(*connection, window->id(), XVisualIDFromVisual(visual),
                                  params.width, params.height, windowWidth(), windowHeight());
    if (!output)
        output = SoftwareOutput::create(*connection, window->id(), visual, kSurfaceDepth,
                                        params.width, params.height, windowWidth(), windowHeight());
    return output != nullptr;
}

// The top-left part of the image that fits, two bytes per pixel per row.
void DisplaySurface::copyImage(const DisplaySurfaceImage& image)
{
    const int copyWidth = std::min(params.width, image.width);
    const int copyHeight = std::min(params.height, image.height);
    if (copyWidth <= 0 || copyHeight <= 0)
        return;
    uint8_t* target = output->rows();
    const int pitch = output->pitch();
    const size_t rowBytes = size_t(copyWidth) * 2;
    for (int y = 0; y < copyHeight; ++y) {
        const uint8_t* source = image.data + std::ptrdiff_t(y) * image.stride;
        std::memcpy(target + std::ptrdiff_t(y) * pitch, source, rowBytes);
    }
}

extern "C" {

DisplaySurface* DisplaySurfaceCreate(const DisplaySurfaceParams* params)
{
    if (!params || !validParams(*params))
        return nullptr;
    try {
        std::unique_ptr<DisplaySurface> surface(new (std::nothrow) DisplaySurface);
        if (!surface)
            return nullptr;
        surface->params = *params;
        surface->params.mode = kModeOffscreen;
        if (!surface->open())
            return nullptr;
        return surface.release();
    } catch (...) {
        return nullptr;
    }
}

int32_t DisplaySurfaceShowImage(DisplaySurface* surface, const DisplaySurfaceImage* image)
{
    if (!surface || !image)
        return 0;
    if (!image->data && image->width > 0 && image->height > 0)
        return 0;
    try {
        surface->copyImage(*image);
        surface->output->present(*surface->window);
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t DisplaySurfaceDestroy(DisplaySurface* surface)
{
    if (!surface)
        return 0;
    delete surface;
    return 1;
}

} // extern "C"
