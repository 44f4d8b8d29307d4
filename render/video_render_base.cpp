// The base behaviour of video renderers: the picture hand-over, the view
// setters and rectangles, the draw-present cycle, and the renderer factory.
#include "render/video_render_base.h"

#include "codec/ff_scaler.h"
#include "codec/pixel_format.h"
#include "foundation/log.h"
#include "render/display_devices.h"
#include "render/gl/video_render_gl.h"
#include "render/x11/video_render_x11.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

// Carries pictures from the submitting thread to the drawing thread and view settings from the
// setters to the draw cycle. SubmitPicture swaps a picture into pending under pictureLock, and
// TakeNewPicture swaps it on into current when a derived Draw asks for it. The setters write the
// view fields under renderLock, which VQRenderCycle holds from its construction to its end, so
// Draw and Present see the same settings. During drawing, VQComputeViewRects turns the stored
// fractions into pixel rectangles and VQCallRenderCallback runs the overlays. The factory at the
// end chooses the renderer that all of this serves.
void VQHandOverPicture(VQPicture* a, VQPicture* b)
{
    // Flags and timestamp are copied one way, so a keeps its old values although it now holds b's
    // former image and buffers.
    b->header.flags = a->header.flags;
    b->header.timestamp = a->header.timestamp;
    std::swap(a->image, b->image);
    a->extra.Swap(b->extra);
    a->compressed.Swap(b->compressed);
}

VQPlayerVideoRenderBase::~VQPlayerVideoRenderBase()
{
    ScalerFree(conversionScaler);
}

// The flag does not count: a second submit before the next cycle swaps the first picture back to
// the caller undrawn, and only the newest is shown. A null picture leaves pending and the flag as
// they were.
int32_t VQPlayerVideoRenderBase::SubmitPicture(VQPicture* picture)
{
    if (!picture)
        return 0;
    std::lock_guard<std::mutex> guard(pictureLock);
    VQHandOverPicture(picture, &pending);
    newPicture = 1;
    return 1;
}

// The swap leaves the previously shown image in pending, and the next SubmitPicture returns it to
// the submitter, so image buffers circulate without a pixel copy.
int32_t VQPlayerVideoRenderBase::TakeNewPicture()
{
    std::lock_guard<std::mutex> guard(pictureLock);
    const int32_t had = newPicture;
    if (newPicture)
        VQHandOverPicture(&pending, &current);
    newPicture = 0;
    return had;
}

// Between cycles the stored id is a default one, which equals no running thread's id, so the
// answer is then false for each caller.
bool VQPlayerVideoRenderBase::inOwnCycle() const
{
    // Only this thread can have stored its own id, and it clears it before
    // the cycle ends, so a relaxed load suffices.
    return cycleThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// std::mutex is not recursive, so locking again on the cycle's own thread would hang. The empty
// lock returned instead tests false, and a setter must check it before it writes a field.
std::unique_lock<std::mutex> VQPlayerVideoRenderBase::lockForSetter()
{
    if (inOwnCycle()) {
        LogError("render: a renderer setter was called from inside its own draw cycle");
        return {};
    }
    return std::unique_lock<std::mutex>(renderLock);
}

std::unique_lock<std::mutex> VQPlayerVideoRenderBase::LockRender()
{
    return std::unique_lock<std::mutex>(renderLock);
}

// Taking the request uses it up, so a renderer should ask only once it is able to draw. The X11
// renderer first checks that it has a valid converted picture, which keeps the request pending
// until there is one.
bool VQPlayerVideoRenderBase::TakeRedraw()
{
    const bool asked = redrawAlways != 0;
    redrawAlways = 0;
    return asked;
}

bool VQPlayerVideoRenderBase::TakeWindowsChanged()
{
    const bool changed = windowsChanged;
    windowsChanged = false;
    return changed;
}

void VQPlayerVideoRenderBase::SetWindow(VQWindow window)
{
    auto guard = lockForSetter();
    if (!guard)
        return;
    mainWindow = window;
    windowsChanged = true;
}

int32_t VQPlayerVideoRenderBase::SetViewWindow(int32_t index, VQWindow window)
{
    if (index < 0 || index >= kVQSubViewCount)
        return 0;
    auto guard = lockForSetter();
    if (!guard)
        return 0;
    viewWindows[index] = window;
    windowsChanged = true;
    return 1;
}

void VQPlayerVideoRenderBase::SetNavigationWindow(VQWindow window)
{
    auto guard = lockForSetter();
    if (!guard)
        return;
    navigationWindow = window;
}

// Because the setter waits for a running cycle to end, the previous callback is no longer being
// called by this renderer once a successful change returns.
void VQPlayerVideoRenderBase::SetRenderCallback(VQPlayerVideoRenderCB* cb, int32_t user)
{
    auto guard = lockForSetter();
    if (!guard)
        return;
    renderCallback = cb;
    callbackUser = user;
}

// The rectangle is stored unchecked; VQComputeViewRects later clamps it to the picture and shows
// nothing for values that are not finite.
int32_t VQPlayerVideoRenderBase::SetZoomRect(const VQRectF& rect)
{
    auto guard = lockForSetter();
    if (!guard)
        return 0;
    zoom = rect;
    redrawAlways = 1;
    return 1;
}

int32_t VQPlayerVideoRenderBase::SetViewSourceRect(int32_t index, const VQRectF& rect)
{
    if (index < 0 || index >= kVQSubViewCount)
        return 0;
    auto guard = lockForSetter();
    if (!guard)
        return 0;
    viewSource[index] = rect;
    redrawAlways = 1;
    return 1;
}

int32_t VQPlayerVideoRenderBase::SetViewTargetRect(int32_t index, const VQRectF& rect)
{
    if (index < 0 || index >= kVQSubViewCount)
        return 0;
    auto guard = lockForSetter();
    if (!guard)
        return 0;
    viewTarget[index] = rect;
    redrawAlways = 1;
    return 1;
}

void VQPlayerVideoRenderBase::SetRedrawAlways()
{
    auto guard = lockForSetter();
    if (!guard)
        return;
    redrawAlways = 1;
}

// Takes pictureLock alone, so a caller waits for a hand-over but not for a whole draw cycle. Draw
// may read current meanwhile, since both sides only read.
int32_t VQPlayerVideoRenderBase::GetCurrentPicture(VQPicture* picture)
{
    if (!picture)
        return 0;
    std::lock_guard<std::mutex> guard(pictureLock);
    if (!IsValidImage(current.image))
        return 0;
    // The header and buffers are written before the image, so a result of 0 from a later step can
    // leave the caller's picture partly replaced.
    picture->header = current.header;
    if (!picture->extra.Assign(current.extra.data, current.extra.len) ||
        !picture->compressed.Assign(current.compressed.data, current.compressed.len))
        return 0;
    return CopyImage(&picture->image, &current.image, 0);
}

int32_t VQPlayerVideoRenderBase::GetView(int32_t index, VQWindow* window, VQRectF* source,
                                         VQRectF* target) const
{
    static const VQRectF kWhole{0, 0, 1, 1};
    if (index == kVQViewNavigation) {
        *window = navigationWindow;
        *source = kWhole;
        *target = kWhole;
        return 1;
    }
    if (index == kVQViewMain) {
        *window = mainWindow;
        *source = zoom;
        *target = mainTarget;
        return 1;
    }
    const int32_t sub = index - kVQViewSubFirst;
    if (sub < 0 || sub >= kVQSubViewCount)
        return 0;
    *window = viewWindows[sub];
    *source = viewSource[sub];
    *target = viewTarget[sub];
    return 1;
}

void VQPlayerVideoRenderBase::GetViewWindows(VQWindow (&windows)[kVQViewCount]) const
{
    for (int32_t v = 0; v < kVQViewCount; ++v) {
        VQRectF source, target;
        GetView(v, &windows[v], &source, &target);
    }
}

VQRenderCycle::VQRenderCycle(VQPlayerVideoRenderBase& r) : renderer(r)
{
    // A cycle started from inside one of this renderer's callbacks would
    // wait for itself; it draws nothing instead.
    if (renderer.inOwnCycle()) {
        LogError("render: a draw cycle was started from inside the renderer's own cycle");
        return;
    }
    // This lock must come before renderLock, the same order in which ReleaseSurfaces takes them in
    // the GL renderer; the reverse order could deadlock the two.
    beforeRender = renderer.LockBeforeRender();
    render = std::unique_lock<std::mutex>(renderer.renderLock);
    renderer.cycleThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

VQRenderCycle::~VQRenderCycle()
{
    // A refused cycle holds no lock and must leave the id alone, because it belongs to the outer
    // cycle still running on this thread. Otherwise the id is cleared here while renderLock is
    // still held, as the members unlock only after this body.
    if (render)
        renderer.cycleThread.store(std::thread::id(), std::memory_order_relaxed);
}

int32_t VQRenderCycle::Draw()
{
    if (drawCalled || !render)
        return 0;
    drawCalled = true;
    const int32_t result = renderer.Draw();
    // Only a result of exactly 1 arms Present, which disarms it again, so one drawing is presented
    // at most once.
    drawn = result == 1;
    if (beforeRender)
        beforeRender.unlock();
    return result;
}

void VQRenderCycle::Present()
{
    if (!drawn)
        return;
    drawn = false;
    renderer.Present();
}

namespace {

bool finiteRect(const VQRectF& r)
{
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
           std::isfinite(r.bottom);
}

bool emptyRect(const VQRect& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

VQRectF clampToUnit(const VQRectF& r)
{
    return VQRectF{std::clamp(r.left, 0.0, 1.0), std::clamp(r.top, 0.0, 1.0),
                   std::clamp(r.right, 0.0, 1.0), std::clamp(r.bottom, 0.0, 1.0)};
}

// fraction * size truncated toward zero, kept far inside int32 so that
// later sums cannot overflow.
int32_t toPixels(double fraction, int32_t size)
{
    // The clamp precedes the cast because converting an out-of-range double to int32_t is
    // undefined. It also catches a product that overflowed to infinity, but not NaN, which
    // finiteRect must reject beforehand.
    const double v = std::clamp(fraction * size, -1e9, 1e9);
    return static_cast<int32_t>(v);
}

} // namespace

// Example: a client area 100..900 across, a monitor 500..1300, full fractions and a picture 1920
// wide. The target 100..900 is clipped to 500..900, the source fraction narrows to 0.5..1, and the
// result is source 960..1920 and target 0..400.
int32_t VQComputeViewRects(const VQRect& client, const VQRect& monitor,
                           const VQRectF& sourceFraction, const VQRectF& targetFraction,
                           int32_t pictureWidth, int32_t pictureHeight, VQViewRects* out)
{
    const int32_t cw = client.right - client.left;
    const int32_t ch = client.bottom - client.top;
    if (cw <= 0 || ch <= 0 || pictureWidth <= 0 || pictureHeight <= 0 || !out ||
        !finiteRect(sourceFraction) || !finiteRect(targetFraction))
        return 0;
    // 1. The target in screen coordinates.
    const VQRect target{client.left + toPixels(targetFraction.left, cw),
                        client.top + toPixels(targetFraction.top, ch),
                        client.left + toPixels(targetFraction.right, cw),
                        client.top + toPixels(targetFraction.bottom, ch)};
    // Inverted targets count as empty too, so the divisions by tw and th below have positive
    // divisors.
    if (emptyRect(target))
        return 0;
    // 2. Clipped to the monitor.
    const VQRect clipped{std::max(target.left, monitor.left), std::max(target.top, monitor.top),
                         std::min(target.right, monitor.right),
                         std::min(target.bottom, monitor.bottom)};
    if (emptyRect(clipped))
        return 0;
    // 3, 4. The source, narrowed in proportion to what the clip removed.
    VQRectF fraction = clampToUnit(sourceFraction);
    // An unclipped target skips the arithmetic, whose rounding could push an edge just below a
    // whole pixel and lose that pixel to truncation.
    if (clipped.left != target.left || clipped.top != target.top ||
        clipped.right != target.right || clipped.bottom != target.bottom) {
        const double tw = target.right - target.left;
        const double th = target.bottom - target.top;
        const double fw = fraction.right - fraction.left;
        const double fh = fraction.bottom - fraction.top;
        VQRectF narrowed;
        // The part cut off at the left, as a share of the unclipped target, moves the source's
        // left edge by the same share of its width. With 400 of 800 pixels cut and a source of
        // 0.2..0.6, the left edge becomes 0.4.
        narrowed.left = fraction.left + (clipped.left - target.left) / tw * fw;
        narrowed.right = narrowed.left + (clipped.right - clipped.left) / tw * fw;
        narrowed.top = fraction.top + (clipped.top - target.top) / th * fh;
        narrowed.bottom = narrowed.top + (clipped.bottom - clipped.top) / th * fh;
        fraction = clampToUnit(narrowed);
    }
    // Both edges truncate, so a narrow source can vanish: 0.501..0.509 of a picture 100 wide gives
    // 50..50.
    const VQRect source{toPixels(fraction.left, pictureWidth), toPixels(fraction.top, pictureHeight),
                        toPixels(fraction.right, pictureWidth),
                        toPixels(fraction.bottom, pictureHeight)};
    // 5. A source of no pixels shows nothing.
    if (emptyRect(source))
        return 0;
    // The output is written only on success; a result of 0 leaves it untouched.
    out->source = source;
    out->target = VQRect{clipped.left - monitor.left, clipped.top - monitor.top,
                         clipped.right - monitor.left, clipped.bottom - monitor.top};
    return 1;
}

void VQCallRenderCallback(VQPlayerVideoRenderCB* callback, VQOverlaySlot slot, cairo_t* context,
                          const VQPicture& picture, const VQRect& rect, int32_t user)
{
    if (!callback || !context)
        return;
    try {
        switch (slot) {
        case kVQOverlayPicture:
            callback->OnDrawPicture(context, picture, rect, user);
            break;
        case kVQOverlayWindow:
            callback->OnDrawWindow(context, picture, rect, user);
            break;
        case kVQOverlayNavigation:
            callback->OnDrawNavigation(context, picture, rect, user);
            break;
        case kVQOverlaySlotCount:
            break;
        }
    } catch (...) {
        LogError("render: overlay callback %d failed", static_cast<int>(slot));
    }
}

// Returns null if allocation or Init fails. The X11 renderer opens its display in its constructor,
// so it has to be built before HasDisplay can tell whether it is usable.
VQVideoRenderHandle* VQPlayerVideoRenderCreate(VQWindow window)
{
    VQPlayerVideoRenderBase* renderer = nullptr;
    if (DisplayDevicesAvailable()) {
        renderer = new (std::nothrow) VQPlayerVideoRenderGL();
    } else {
        auto* x11 = new (std::nothrow) VQPlayerVideoRenderX11();
        if (x11 && x11->HasDisplay())
            renderer = x11;
        else {
            delete x11;
            // Headless: a renderer that shows nothing keeps players working.
            renderer = new (std::nothrow) VQPlayerVideoRenderGL();
        }
    }
    if (!renderer)
        return nullptr;
    // The window is set before Init, so a derived Init can already use it.
    renderer->SetWindow(window);
    if (!renderer->Init()) {
        // Called before the delete because a virtual call from the base destructor would no longer
        // reach the derived renderer's override.
        renderer->ReleaseSurfaces();
        delete renderer;
        return nullptr;
    }
    return VQMakeHandle(renderer);
}
