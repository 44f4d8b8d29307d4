// A display-test fixture shared by the GL and X11 renderer tests: a window
// of the test's own, a callback that records the overlay calls and draws
// what a test asks, and checks of the window's pixels.
#pragma once

#include "video_test_util.h"

#include "render/video_render_base.h"

#include <cairo.h>

#include <functional>
#include <mutex>

class OverlayRecorder : public VQPlayerVideoRenderCB {
public:
    using Drawer = std::function<void(cairo_t*, const VQRect&)>;

    void OnDrawPicture(cairo_t* context, const VQPicture&, const VQRect& rect, int32_t user) override
    {
        note(kVQOverlayPicture, context, rect, user);
    }
    void OnDrawWindow(cairo_t* context, const VQPicture&, const VQRect& rect, int32_t user) override
    {
        note(kVQOverlayWindow, context, rect, user);
    }
    void OnDrawNavigation(cairo_t* context, const VQPicture&, const VQRect& rect,
                          int32_t user) override
    {
        note(kVQOverlayNavigation, context, rect, user);
    }

    // Indexed by VQOverlaySlot.
    int calls[kVQOverlaySlotCount] = {0, 0, 0};
    bool nullContext = false;
    int32_t lastUser = 0;
    VQRect lastRect[kVQOverlaySlotCount];
    Drawer drawers[kVQOverlaySlotCount];

private:
    void note(VQOverlaySlot slot, cairo_t* context, const VQRect& rect, int32_t user)
    {
        ++calls[slot];
        nullContext = nullContext || !context;
        lastUser = user;
        lastRect[slot] = rect;
        if (context && drawers[slot])
            drawers[slot](context, rect);
    }
};

// A 1-pixel frame just inside the layer's edge, in green.
inline void drawGreenFrame(cairo_t* context, const VQRect& rect)
{
    cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(context, 1);
    cairo_set_source_rgb(context, 0, 1, 0);
    cairo_rectangle(context, rect.left + 0.5, rect.top + 0.5, rect.right - rect.left - 1,
                    rect.bottom - rect.top - 1);
    cairo_stroke(context);
}

// Writes the window's pixels as a PNG (the screenshot of a test run).
inline bool saveWindowPng(Window window, const std::string& path)
{
    Display* d = TestDisplay::Get();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes))
        return false;
    XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
    auto* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            *reinterpret_cast<uint32_t*>(pixels + y * stride + x * 4) =
                static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    cairo_surface_mark_dirty(surface);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    XDestroyImage(image);
    return written;
}

// Expected colour of a window pixel showing the test picture whole.
inline Rgb expectedAt(int x, int y, int w, int h)
{
    return testColour(x * kPicW / w, y * kPicH / h);
}

// The test colour as a grey picture shows it: its full-range luma.
inline Rgb greyOf(const Rgb& c)
{
    uint8_t y, cb, cr;
    toYuv(c, true, &y, &cb, &cr);
    return Rgb{y, y, y};
}

// Checks the centre of each region of the test pattern in a window of w x h
// showing the picture whole (or the given source fraction of it); a grey
// picture shows the pattern's luma.
inline void expectPattern(Window window, int w, int h, const std::string& what,
                          const VQRectF& source = {0, 0, 1, 1}, int tolerance = 12,
                          bool grey = false)
{
    // Picture points well inside the ring and each quadrant, and close to
    // either side of two edges (so that a shifted picture shows).
    const struct {
        double x, y;
    } points[] = {{6, 6},    {58, 42},   {24, 18},   {40, 18},  {24, 30},
                  {40, 30},  {14.8, 18}, {17.2, 18}, {30.8, 30}, {33.2, 30}};
    for (const auto& p : points) {
        const double fx = (p.x / kPicW - source.left) / (source.right - source.left);
        const double fy = (p.y / kPicH - source.top) / (source.bottom - source.top);
        if (fx < 0.02 || fx > 0.98 || fy < 0.02 || fy > 0.98)
            continue;
        const int wx = static_cast<int>(fx * w);
        const int wy = static_cast<int>(fy * h);
        const Rgb colour = testColour(static_cast<int>(p.x), static_cast<int>(p.y));
        const Rgb want = grey ? greyOf(colour) : colour;
        const Rgb got = TestDisplay::Pixel(window, wx, wy);
        EXPECT_TRUE(near(got, want, tolerance))
            << what << ": window (" << wx << ", " << wy << ") is " << describe(got)
            << ", expected " << describe(want);
    }
}
