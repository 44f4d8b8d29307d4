// The software renderer's draw. A new picture is converted once into the
// RGB picture; every draw copies that into the bitmap (the picture the
// overlays of slot 0 land on), and each view stretches its source part of
// the bitmap into a window-sized frame, with slot 1 drawn on the frame
// before it is put.
#include "render/x11/video_render_x11.h"

#include "codec/ff_scaler.h"
#include "codec/pixel_format.h"
#include "foundation/log.h"
#include "render/x11/window_image.h"
#include "render/x11/x_display.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kStretchFlags = 2; // SWS_BILINEAR

struct WindowRecord {
    VQWindow window = 0;
    GC gc = nullptr;
    VQXWindowImage frame;
    uint32_t damageSeen = 0;
    uint32_t damageDrawn = 0;
};

// Nearest-neighbour stretch of 32-bit pixels, for when libswscale cannot.
void stretchNearest(const VQImage& source, const VQRect& from, uint8_t* destination,
                    int32_t destinationStride, const VQRect& to, std::vector<int32_t>* columns)
{
    const int32_t sw = from.right - from.left;
    const int32_t sh = from.bottom - from.top;
    const int32_t dw = to.right - to.left;
    const int32_t dh = to.bottom - to.top;
    columns->resize(static_cast<size_t>(dw));
    for (int32_t x = 0; x < dw; ++x)
        (*columns)[static_cast<size_t>(x)] =
            from.left + static_cast<int32_t>(static_cast<int64_t>(x) * sw / dw);
    for (int32_t y = 0; y < dh; ++y) {
        const int32_t sy = from.top + static_cast<int32_t>(static_cast<int64_t>(y) * sh / dh);
        const auto* in = reinterpret_cast<const uint32_t*>(source.plane[0] +
                                                           static_cast<ptrdiff_t>(sy) * source.stride[0]);
        auto* out = reinterpret_cast<uint32_t*>(destination +
                                                static_cast<ptrdiff_t>(to.top + y) * destinationStride) +
                    to.left;
        for (int32_t x = 0; x < dw; ++x)
            out[x] = in[(*columns)[static_cast<size_t>(x)]];
    }
}

// Fills the frame black outside the target rectangle.
void clearAround(uint8_t* pixels, int32_t stride, int32_t width, int32_t height, const VQRect& t)
{
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        if (y < t.top || y >= t.bottom) {
            std::memset(row, 0, static_cast<size_t>(width) * 4);
            continue;
        }
        std::memset(row, 0, static_cast<size_t>(t.left) * 4);
        std::memset(row + static_cast<ptrdiff_t>(t.right) * 4, 0,
                    static_cast<size_t>(width - t.right) * 4);
    }
}

} // namespace

struct VQX11RenderState {
    std::unique_ptr<VQXDisplay> x;
    bool shmUsable = true;
    std::vector<WindowRecord*> windows;
    // The current picture in BGRX, and the bitmap that overlays draw on.
    VQImage rgb;
    bool rgbValid = false;
    VQImage bitmap;
    // One stretcher per view, so that each keeps its context; bilinear, as
    // the GL renderer filters.
    VQFFScaler stretchers[kVQViewCount];
    std::vector<int32_t> columns;
    bool warnedVisual = false;

    ~VQX11RenderState()
    {
        for (WindowRecord* record : windows)
            dropWindow(record);
        windows.clear();
        ReleaseImage(&rgb);
        ReleaseImage(&bitmap);
    }

    void dropWindow(WindowRecord* record)
    {
        record->frame.Release();
        if (record->gc && x)
            XFreeGC(x->display, record->gc);
        if (x)
            x->Unwatch(record->window);
        delete record;
    }

    WindowRecord* find(VQWindow window)
    {
        for (WindowRecord* record : windows)
            if (record->window == window)
                return record;
        return nullptr;
    }
};

VQPlayerVideoRenderX11::VQPlayerVideoRenderX11() : state(std::make_unique<VQX11RenderState>())
{
    rendererKind = kVQVideoRenderX11;
    state->x = VQXDisplay::Open();
    for (VQFFScaler& stretcher : state->stretchers)
        stretcher.flags = kStretchFlags;
}

VQPlayerVideoRenderX11::~VQPlayerVideoRenderX11()
{
    auto guard = LockRender();
    state.reset();
}

bool VQPlayerVideoRenderX11::HasDisplay() const
{
    return state->x != nullptr;
}

namespace {

// Converts the current picture into the BGRX picture: a copy when it is
// BGRX already, else the renderer's scaler, else the fixed-point routines.
bool convertToRgb(VQPlayerVideoRenderBase& r, VQX11RenderState& s)
{
    const VQImage& image = r.current.image;
    s.rgbValid = false;
    if (image.format == kVQPixBGR32)
        return s.rgbValid = CopyImage(&s.rgb, &image, 0) != 0;
    if (!IsValidImage(s.rgb) || s.rgb.format != kVQPixBGR32 || s.rgb.width != image.width ||
        s.rgb.height != image.height) {
        ReleaseImage(&s.rgb);
        if (!AllocateImage(kVQPixBGR32, image.width, image.height, &s.rgb))
            return false;
    }
    if (!r.conversionScaler)
        r.conversionScaler = ScalerInit();
    if (r.conversionScaler && ScalerScale(r.conversionScaler, &s.rgb, &image, 0))
        return s.rgbValid = true;
    return s.rgbValid = ConvertImage(&s.rgb, &image, 0) != 0;
}

// Watches the windows of the main view and the sub-views (this renderer has
// no navigation view) and forgets those no longer used (all of them when
// the views' windows changed). True when a window was damaged since it was
// last drawn.
bool trackWindows(const VQPlayerVideoRenderBase& r, VQX11RenderState& s, bool windowsChanged)
{
    VQXDisplay& x = *s.x;
    VQWindow wanted[kVQViewCount];
    r.GetViewWindows(wanted);
    wanted[kVQViewNavigation] = 0;
    auto inUse = [&](VQWindow w) {
        return std::find(wanted, wanted + kVQViewCount, w) != wanted + kVQViewCount;
    };
    for (auto it = s.windows.begin(); it != s.windows.end();) {
        if (!windowsChanged && inUse((*it)->window)) {
            ++it;
            continue;
        }
        s.dropWindow(*it);
        it = s.windows.erase(it);
    }
    bool damaged = false;
    for (VQWindow w : wanted) {
        if (!w)
            continue;
        WindowRecord* record = s.find(w);
        if (!record) {
            record = new (std::nothrow) WindowRecord();
            if (!record)
                continue;
            record->window = w;
            x.Watch(w);
            s.windows.push_back(record);
        }
        record->damageDrawn = x.DamageCount(w);
        damaged = damaged || record->damageDrawn != record->damageSeen;
    }
    return damaged;
}

// Takes a new picture and converts it to BGRX, then copies that into the
// bitmap when overlays will draw on it. False when there is nothing to draw:
// no valid picture, a failed conversion or copy, or nothing new, damaged or
// asked to be redrawn.
bool preparePicture(VQPlayerVideoRenderBase& r, VQX11RenderState& s, bool damaged)
{
    const int32_t taken = r.TakeNewPicture();
    if (!IsValidImage(r.current.image))
        return false;
    if (taken && !convertToRgb(r, s))
        return false;
    if (!s.rgbValid)
        return false;
    const bool redraw = r.TakeRedraw();
    if (!(taken || redraw || damaged))
        return false;
    // Overlays draw on a copy, so that the RGB picture stays clean for
    // redraws; without a callback the RGB picture serves directly.
    return !r.renderCallback || CopyImage(&s.bitmap, &s.rgb, 0);
}

// Runs one overlay slot on a cairo surface over rect.
void drawOverlay(VQPlayerVideoRenderBase& r, VQOverlaySlot slot, cairo_surface_t* surface,
                 const VQRect& rect)
{
    cairo_t* context = cairo_create(surface);
    VQCallRenderCallback(r.renderCallback, slot, context, r.current, rect, r.callbackUser);
    cairo_destroy(context);
    cairo_surface_flush(surface);
}

// Stretches the source part of the bitmap into the target part (local) of a
// width x height frame, black around it.
void stretchIntoFrame(VQFFScaler& stretcher, std::vector<int32_t>& columns, const VQImage& bitmap,
                      const VQRect& from, uint8_t* pixels, int32_t stride, int32_t width,
                      int32_t height, const VQRect& local)
{
    clearAround(pixels, stride, width, height, local);
    uint8_t* fromPlanes[4] = {bitmap.plane[0] +
                                  static_cast<ptrdiff_t>(from.top) * bitmap.stride[0] +
                                  static_cast<ptrdiff_t>(from.left) * 4,
                              nullptr, nullptr, nullptr};
    uint8_t* toPlanes[4] = {pixels + static_cast<ptrdiff_t>(local.top) * stride +
                                static_cast<ptrdiff_t>(local.left) * 4,
                            nullptr, nullptr, nullptr};
    const int32_t fromStrides[4] = {bitmap.stride[0], 0, 0, 0};
    const int32_t toStrides[4] = {stride, 0, 0, 0};
    VQImage part, region;
    DescribeImage(&part, kVQPixBGR32, fromPlanes, fromStrides, from.right - from.left,
                  from.bottom - from.top);
    DescribeImage(&region, kVQPixBGR32, toPlanes, toStrides, local.right - local.left,
                  local.bottom - local.top);
    if (!ScalerScale(&stretcher, &region, &part, 0))
        stretchNearest(bitmap, from, pixels, stride, local, &columns);
}

// The record of a view's window when it can be drawn: watched, viewable and
// of a BGRX visual; null otherwise (a visual of another kind is reported
// once).
WindowRecord* drawableWindow(VQX11RenderState& s, VQWindow window, VQXWindowInfo* info)
{
    WindowRecord* record = window ? s.find(window) : nullptr;
    if (!record || !s.x->GetInfo(window, info) || !info->viewable)
        return nullptr;
    if (!VQXIsBgrxVisual(info->visual, info->depth)) {
        if (!s.warnedVisual)
            LogError("x11: window 0x%lx is not a 24-bit BGRX visual", window);
        s.warnedVisual = true;
        return nullptr;
    }
    return record;
}

// Draws one view into its window: overlay slot 0 on the bitmap, the
// stretch into the window-sized frame, slot 1 on the frame, and the put.
void drawView(VQPlayerVideoRenderBase& r, VQX11RenderState& s, int32_t view,
              const VQImage& bitmap, cairo_surface_t* bitmapSurface)
{
    VQXDisplay& x = *s.x;
    VQWindow window;
    VQRectF source, target;
    r.GetView(view, &window, &source, &target);
    VQXWindowInfo info;
    WindowRecord* record = drawableWindow(s, window, &info);
    if (!record)
        return;
    const VQRect screen{0, 0, DisplayWidth(x.display, info.screen),
                        DisplayHeight(x.display, info.screen)};
    VQViewRects rects;
    if (!VQComputeViewRects(info.client, screen, source, target, bitmap.width, bitmap.height,
                            &rects))
        return;
    const int32_t width = info.client.right - info.client.left;
    const int32_t height = info.client.bottom - info.client.top;
    if (!record->frame.Ensure(x, info.visual, width, height, &s.shmUsable))
        return;
    if (!record->gc) {
        record->gc = XCreateGC(x.display, window, 0, nullptr);
        XSetGraphicsExposures(x.display, record->gc, False);
    }
    // Slot 0 on the bitmap, once per view.
    if (r.renderCallback)
        drawOverlay(r, kVQOverlayPicture, bitmapSurface,
                    VQRect{0, 0, bitmap.width, bitmap.height});
    const VQRect local{rects.target.left - info.client.left + screen.left,
                       rects.target.top - info.client.top + screen.top,
                       rects.target.right - info.client.left + screen.left,
                       rects.target.bottom - info.client.top + screen.top};
    uint8_t* pixels = record->frame.Pixels();
    const int32_t stride = record->frame.Stride();
    stretchIntoFrame(s.stretchers[view], s.columns, bitmap, rects.source, pixels, stride, width,
                     height, local);
    // Slot 1 on the window frame.
    if (r.renderCallback) {
        cairo_surface_t* frameSurface =
            cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_RGB24, width, height, stride);
        drawOverlay(r, kVQOverlayWindow, frameSurface, VQRect{0, 0, width, height});
        cairo_surface_destroy(frameSurface);
    }
    record->frame.Put(window, record->gc);
}

} // namespace

int32_t VQPlayerVideoRenderX11::Draw()
{
    VQX11RenderState& s = *state;
    if (!mainWindow || !s.x)
        return 0;
    s.x->Pump();
    const bool damaged = trackWindows(*this, s, TakeWindowsChanged());
    if (!preparePicture(*this, s, damaged))
        return 0;
    const VQImage& bitmap = renderCallback ? s.bitmap : s.rgb;
    cairo_surface_t* bitmapSurface =
        renderCallback ? cairo_image_surface_create_for_data(bitmap.plane[0], CAIRO_FORMAT_RGB24,
                                                             bitmap.width, bitmap.height,
                                                             bitmap.stride[0])
                       : nullptr;
    for (int32_t v = kVQViewMain; v < kVQViewCount; ++v)
        drawView(*this, s, v, bitmap, bitmapSurface);
    if (bitmapSurface)
        cairo_surface_destroy(bitmapSurface);
    for (WindowRecord* record : s.windows)
        record->damageSeen = record->damageDrawn;
    return 1;
}
