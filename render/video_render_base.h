// The video renderer interface: windows, view rectangles, the picture
// hand-over and the draw-present cycle driven by the player manager.
#pragma once

#include "foundation/window_id.h"

#include "foundation/handle.h"
#include "foundation/media_records.h"
#include "foundation/rect.h"
#include "render/video_render_cb.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>

struct VQFFScaler;

// Exchanges image and buffers of a and b; b's flags and timestamp take a's.
void VQHandOverPicture(VQPicture* a, VQPicture* b);

enum VQVideoRenderKind : int32_t {
    kVQVideoRenderBase = -1,
    kVQVideoRenderX11 = 1,
    kVQVideoRenderGL = 3,
};

// The views in the order they are presented: the navigation window, the
// main window, then the four sub-views.
enum VQViewIndex : int32_t {
    kVQViewNavigation = 0,
    kVQViewMain = 1,
    kVQViewSubFirst = 2,
    kVQViewCount = 6,
};

// Where one view lands on one display: its source in picture pixels and its
// target in the display's coordinates (the monitor's top-left is 0, 0).
struct VQViewRects {
    VQRect source;
    VQRect target;
};

// The rectangle arithmetic of one view on one display: the target fraction
// of the window's client area (given in screen coordinates) is clipped to
// the monitor rectangle, and the source fraction of the picture narrowed in
// proportion. Fractions outside 0..1 of the picture are clamped to it.
// 0 when the view shows nothing on that monitor.
int32_t VQComputeViewRects(const VQRect& client, const VQRect& monitor,
                           const VQRectF& sourceFraction, const VQRectF& targetFraction,
                           int32_t pictureWidth, int32_t pictureHeight, VQViewRects* out);

constexpr int32_t kVQSubViewCount = kVQViewCount - kVQViewSubFirst;

// Locks, in the order they are taken: the GL renderer's display-device lock
// (render/gl/display_devices_gl.h), then renderLock, then pictureLock.
// - renderLock guards the view fields (mainWindow, navigationWindow,
//   viewWindows, viewSource, viewTarget, zoom, mainTarget, redrawAlways,
//   windowsChanged), renderCallback, callbackUser, conversionScaler and the
//   derived renderer's drawing state. A VQRenderCycle holds it from its Draw
//   step to the end of its Present step; each setter takes it for its own
//   duration, so a setter waits for a whole cycle.
// - pictureLock guards pending, newPicture and the exchanges with current.
//   It is held only while pictures are handed over or copied, never while
//   taking renderLock or calling out.
// - current is written only by TakeNewPicture inside Draw, under both
//   locks; Draw and Present read it under renderLock alone.
// Threads: the player's thread calls SubmitPicture (and SetRenderCallback
// and SetWindow); the player manager runs the cycles, with the overlay
// callbacks inside them, on its own thread or, for a renderer that
// DrawsOnAnyThread, on any of its draw threads (one cycle of a renderer at
// a time, cycles of different renderers at once); the GUI thread calls the
// setters and
// GetCurrentPicture. A setter called from inside this renderer's own cycle
// (an overlay callback) is refused rather than left to deadlock.
// rendererKind is fixed at construction.
class VQPlayerVideoRenderBase {
public:
    VQPlayerVideoRenderBase() = default;
    // Frees the conversion scaler; the pictures free their own buffers.
    virtual ~VQPlayerVideoRenderBase();
    VQPlayerVideoRenderBase(const VQPlayerVideoRenderBase&) = delete;
    VQPlayerVideoRenderBase& operator=(const VQPlayerVideoRenderBase&) = delete;

    virtual void ReleaseSurfaces() {}
    virtual int32_t Init() { return 1; }
    // True when this renderer's cycles may run on any thread, at the same
    // time as other renderers' cycles (the player manager then runs them on
    // its draw threads). A renderer's own cycles never overlap.
    virtual bool DrawsOnAnyThread() const { return false; }

    // The view setters. Indices of sub-views run 0..kVQSubViewCount - 1;
    // those with a result give 0 for an index out of range or a call from
    // inside the renderer's own cycle (which the others ignore).
    void SetWindow(VQWindow window);
    int32_t SetViewWindow(int32_t index, VQWindow window);
    void SetNavigationWindow(VQWindow window);
    void SetRenderCallback(VQPlayerVideoRenderCB* cb, int32_t user);
    int32_t SetZoomRect(const VQRectF& rect);
    int32_t SetViewSourceRect(int32_t index, const VQRectF& rect);
    int32_t SetViewTargetRect(int32_t index, const VQRectF& rect);
    // Draw at the next cycle even without a new picture or a damaged window
    // (an overlay or a view changed). One request, one drawing: a renderer
    // with nothing new draws nothing, so a paused player costs no work.
    void SetRedrawAlways();
    // The redraw request, cleared (call with renderLock held, in Draw).
    bool TakeRedraw();

    // Hands the caller's picture over to the pending picture (no pixel is
    // copied); the caller gets the previous pending image and buffers back.
    int32_t SubmitPicture(VQPicture* picture);
    // Moves a newly submitted picture to the current picture; the flag's old
    // value.
    int32_t TakeNewPicture();
    // Copies the current picture (header, extra and compressed bytes, image
    // into the caller's own buffer). 0 when there is no valid current image.
    int32_t GetCurrentPicture(VQPicture* picture);

    // The window and fractions of view index (VQViewIndex); 0 when the index
    // is out of range. Call with renderLock held.
    int32_t GetView(int32_t index, VQWindow* window, VQRectF* source, VQRectF* target) const;
    // The window of every view, in view order; 0 for a view without one.
    // Call with renderLock held.
    void GetViewWindows(VQWindow (&windows)[kVQViewCount]) const;

    int32_t redrawAlways = 0;
    int32_t rendererKind = kVQVideoRenderBase;
    int32_t newPicture = 0;
    // Converts pictures for the X11 renderer; owned, null until used.
    VQFFScaler* conversionScaler = nullptr;
    VQWindow mainWindow = 0;
    VQWindow navigationWindow = 0;
    VQWindow viewWindows[kVQSubViewCount] = {0, 0, 0, 0};
    VQRectF viewSource[kVQSubViewCount];
    VQRectF viewTarget[kVQSubViewCount];
    VQPicture current;
    VQPicture pending;
    VQPlayerVideoRenderCB* renderCallback = nullptr;
    int32_t callbackUser = 0;
    VQRectF zoom{0, 0, 1, 1};
    VQRectF mainTarget{0, 0, 1, 1};

protected:
    // The steps of one cycle, run by VQRenderCycle with renderLock held.
    // Draw returns 1 when there is something to present; Present then
    // shows it. The base renderer draws nothing.
    virtual int32_t Draw() { return 0; }
    virtual void Present() {}
    // The lock a renderer's Draw needs before renderLock (the GL renderer's
    // display devices, shared with other renderers' cycles); none by default.
    virtual std::shared_lock<std::shared_mutex> LockBeforeRender() { return {}; }

    // renderLock, for the derived renderer's own operations outside a cycle.
    [[nodiscard]] std::unique_lock<std::mutex> LockRender();
    // Whether a view's window changed since the last call (true at first);
    // cleared by the call. Call with renderLock held.
    bool TakeWindowsChanged();
    // Call with renderLock held.
    void MarkWindowsChanged() { windowsChanged = true; }

private:
    friend class VQRenderCycle;

    // renderLock for a setter; empty, with an error logged, when called on
    // the thread running this renderer's cycle.
    std::unique_lock<std::mutex> lockForSetter();
    bool inOwnCycle() const;

    std::mutex renderLock;
    std::mutex pictureLock;
    bool windowsChanged = true;
    // The thread running a cycle, set for the cycle's duration.
    std::atomic<std::thread::id> cycleThread{};
};

// One draw-present cycle of a renderer, on a player manager's thread. It
// takes the renderer's locks (the lock its Draw needs first, then
// renderLock) for its scope, so that no setter runs between the picture
// being drawn and presented, and releases them when it goes:
//   VQRenderCycle cycle(renderer);
//   if (cycle.Draw() == 1)
//       cycle.Present();
// The lock taken before renderLock is released when Draw returns.
class VQRenderCycle {
public:
    explicit VQRenderCycle(VQPlayerVideoRenderBase& renderer);
    ~VQRenderCycle();
    VQRenderCycle(const VQRenderCycle&) = delete;
    VQRenderCycle& operator=(const VQRenderCycle&) = delete;

    // Draws; 1 when there is something to present. Once per cycle; 0 when
    // called again or when the cycle could not take the renderer's locks.
    int32_t Draw();
    // Presents what Draw drew; nothing when Draw did not return 1.
    void Present();

private:
    VQPlayerVideoRenderBase& renderer;
    std::shared_lock<std::shared_mutex> beforeRender;
    std::unique_lock<std::mutex> render;
    bool drawCalled = false;
    bool drawn = false;
};

// Calls one overlay slot of callback with a cairo context; whatever the
// application's drawing throws stays here.
void VQCallRenderCallback(VQPlayerVideoRenderCB* callback, VQOverlaySlot slot, cairo_t* context,
                          const VQPicture& picture, const VQRect& rect, int32_t user);

using VQVideoRenderHandle = VQHandle<VQPlayerVideoRenderBase>;

// The GL renderer when display devices are up; otherwise the X11 renderer
// when an X display can be opened; with no display at all a GL renderer
// whose Draw returns 0. Null only when Init fails.
VQVideoRenderHandle* VQPlayerVideoRenderCreate(VQWindow window);
