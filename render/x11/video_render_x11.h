// The software renderer: converts the picture to BGRX, stretches it into
// the main window and every sub-view window and puts the result with
// MIT-SHM (plain XPutImage where shared memory is not available).
#pragma once

#include "render/video_render_base.h"

#include <memory>

struct VQX11RenderState;

// Draw does all the work, inside a render cycle on one of the player
// manager's draw threads, with both overlay slots it draws
// (kVQOverlayPicture and kVQOverlayWindow); Present has nothing left to do.
// Besides the base's fields, renderLock guards state. The renderer has its
// own X connection.
class VQPlayerVideoRenderX11 : public VQPlayerVideoRenderBase {
public:
    VQPlayerVideoRenderX11();
    ~VQPlayerVideoRenderX11() override;

    // True when the X display could be opened.
    bool HasDisplay() const;
    // Own connection, scaler and images: cycles may run on any thread.
    bool DrawsOnAnyThread() const override { return true; }

protected:
    int32_t Draw() override;

private:
    std::unique_ptr<VQX11RenderState> state;
};
