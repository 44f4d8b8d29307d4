// The OpenGL ES renderer: uploads the picture's planes, converts them to RGB
// in a picture-sized texture (the display surface), and stretches it into
// every view window through EGL, on every X screen a window is on.
#pragma once

#include "render/video_render_base.h"

#include <memory>

struct VQGLRenderState;
class VQDisplayDeviceManager;

// Locks: a render cycle takes the display-device manager's lock shared (the
// cycles of several renderers run at once), then renderLock; it gives the
// devices lock up when Draw returns and keeps renderLock through Present.
// ReleaseSurfaces and the destructor take the devices lock exclusively,
// then renderLock; DropDevices renderLock alone under the devices lock its
// caller holds; so devices cannot go while a renderer draws or presents.
// Besides the base's fields, renderLock guards state. Overlay slot
// kVQOverlayPicture runs inside Draw with both locks held, the window and
// navigation slots inside Present with renderLock held. Each renderer draws
// on an X connection and EGL displays of its own (opened at its first
// drawing, closed with the devices), so renderers share no GL state; its
// EGL contexts are current only inside a cycle, on the drawing thread.
class VQPlayerVideoRenderGL : public VQPlayerVideoRenderBase {
public:
    VQPlayerVideoRenderGL();
    ~VQPlayerVideoRenderGL() override;

    void ReleaseSurfaces() override;
    bool DrawsOnAnyThread() const override { return true; }

    // Gives up every EGL and GL object and every window watch: the display
    // devices are going away. Called with the devices lock held.
    void DropDevices();

    VQDisplayDeviceManager* const manager;

protected:
    int32_t Draw() override;
    void Present() override;
    std::shared_lock<std::shared_mutex> LockBeforeRender() override;

private:
    std::unique_ptr<VQGLRenderState> state;
};
