// The software renderer: converts the picture to BGRX, stretches it into
// the main window and every sub-view window and puts the result with
// MIT-SHM (plain XPutImage where shared memory is not available).
#pragma once

#include "render/video_render_base.h"

#include <memory>

struct VQX11RenderState;

// Draw does all the work and keeps renderLock until Present, like every
// renderer; it runs on the player manager's thread with the overlay
// callbacks. The renderer has its own X connection.
class VQPlayerVideoRenderX11 : public VQPlayerVideoRenderBase {
public:
    VQPlayerVideoRenderX11();
    ~VQPlayerVideoRenderX11() override;

    // True when the X display could be opened.
    bool HasDisplay() const;

    int32_t Draw() override;
    void Present() override;
    int32_t SetViewWindow(int32_t index, VQWindow window) override;
    void SetWindow(VQWindow window) override;

private:
    std::unique_ptr<VQX11RenderState> state;
};
