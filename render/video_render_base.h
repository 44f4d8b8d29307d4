// The video renderer interface: windows, view rectangles, the picture
// hand-over and the draw/present cycle driven by the player manager.
#pragma once

#include "foundation/media_records.h"
#include "foundation/rect.h"
#include "render/video_render_cb.h"

#include <cstdint>
#include <mutex>

using VQWindow = unsigned long; // an X11 window id; 0 none

// Exchanges image and buffers of a and b; b's flags and timestamp take a's.
void VQHandOverPicture(VQPicture* a, VQPicture* b);

class VQPlayerVideoRenderBase {
public:
    VQPlayerVideoRenderBase() = default;
    virtual ~VQPlayerVideoRenderBase() = default;
    // Returns 1 with the render lock held; Present releases it.
    virtual int32_t Draw() { return 0; }
    virtual void Present() {}
    virtual int32_t SetViewWindow(int32_t index, VQWindow window);
    virtual void SetWindow(VQWindow window);
    virtual void ReleaseSurfaces() {}
    virtual int32_t Init() { return 1; }

    void SetRenderCallback(VQPlayerVideoRenderCB* cb, int32_t user);

    // Hands the caller's picture over to the pending picture (no pixel is
    // copied); the caller gets the previous pending image and buffers back.
    int32_t SubmitPicture(VQPicture* picture);
    // Moves a newly submitted picture to the current picture; the flag's old
    // value.
    int32_t TakeNewPicture();

    int32_t redrawAlways = 0;
    int32_t rendererKind = -1;
    int32_t newPicture = 0;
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
