// The video renderer interface: windows, view rectangles, the picture
// hand-over and the draw/present cycle driven by the player manager.
#pragma once

#include "foundation/handle.h"
#include "foundation/media_records.h"
#include "foundation/rect.h"
#include "render/video_render_cb.h"

#include <cstdint>
#include <mutex>

struct VQFFScaler;
using VQWindow = unsigned long; // an X11 window id; 0 none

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

// Locks: renderLock is held from a Draw that returns 1 until its Present,
// and by the view setters, so a setter waits for a whole draw-present cycle.
// pictureLock guards pending, newPicture and the exchanges with current; it
// is held only while pictures are handed over or copied and never while
// waiting for renderLock. Threads: the player's thread submits pictures; the
// player manager's thread calls Draw and Present (the overlay callbacks run
// there); the GUI thread calls the setters and GetCurrentPicture. current is
// changed only by Draw (through TakeNewPicture) under both locks.
class VQPlayerVideoRenderBase {
public:
    VQPlayerVideoRenderBase() = default;
    // Frees the conversion scaler; the pictures free their own buffers.
    virtual ~VQPlayerVideoRenderBase();
    VQPlayerVideoRenderBase(const VQPlayerVideoRenderBase&) = delete;
    VQPlayerVideoRenderBase& operator=(const VQPlayerVideoRenderBase&) = delete;

    // Returns 1 with the render lock held; Present releases it.
    virtual int32_t Draw() { return 0; }
    virtual void Present() {}
    virtual int32_t SetViewWindow(int32_t index, VQWindow window);
    virtual void SetWindow(VQWindow window);
    virtual void ReleaseSurfaces() {}
    virtual int32_t Init() { return 1; }

    void SetRenderCallback(VQPlayerVideoRenderCB* cb, int32_t user);
    int32_t SetZoomRect(const VQRectF& rect);
    int32_t SetViewSourceRect(int32_t index, const VQRectF& rect);
    int32_t SetViewTargetRect(int32_t index, const VQRectF& rect);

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

    int32_t redrawAlways = 0;
    int32_t rendererKind = kVQVideoRenderBase;
    int32_t newPicture = 0;
    // Converts pictures for the X11 renderer; owned, null until used.
    VQFFScaler* conversionScaler = nullptr;
    VQWindow mainWindow = 0;
    VQWindow navigationWindow = 0;
    VQWindow viewWindows[4] = {0, 0, 0, 0};
    VQRectF viewSource[4];
    VQRectF viewTarget[4];
    VQPicture current;
    VQPicture pending;
    VQPlayerVideoRenderCB* renderCallback = nullptr;
    int32_t callbackUser = 0;
    std::recursive_mutex renderLock;
    std::recursive_mutex pictureLock;
    VQRectF zoom{0, 0, 1, 1};
    VQRectF mainTarget{0, 0, 1, 1};
};

// Calls overlay slot 0, 1 or 2 of callback with a cairo context; whatever
// the application's drawing throws stays here.
void VQCallRenderCallback(VQPlayerVideoRenderCB* callback, int32_t slot, cairo_t* context,
                          const VQPicture& picture, const VQRect& rect, int32_t user);

using VQVideoRenderHandle = VQHandle<VQPlayerVideoRenderBase>;

// The GL renderer when display devices are up; otherwise the X11 renderer
// when an X display can be opened; with no display at all a GL renderer
// whose Draw returns 0. Null only when Init fails.
VQVideoRenderHandle* VQPlayerVideoRenderCreate(VQWindow window);
