// The OpenGL ES renderer: uploads the picture's planes, converts them to RGB
// in a picture-sized texture (the display surface), and stretches it into
// every view window through EGL, on every X screen a window is on.
#pragma once

#include "render/video_render_base.h"

#include <memory>

struct VQGLRenderState;
struct VQDisplayDeviceManager;

// Locks: Draw takes the display-device manager's lock, then renderLock
// (kept until Present); the manager takes the same two in the same order to
// tear devices down. Overlay slot 0 runs inside Draw with both held, slots 1
// and 2 inside Present with renderLock held: a callback must not wait for a
// thread that creates renderers or brings devices up or down. EGL contexts
// are current only between Draw and Present, on the drawing thread.
class VQPlayerVideoRenderGL : public VQPlayerVideoRenderBase {
public:
    VQPlayerVideoRenderGL();
    ~VQPlayerVideoRenderGL() override;

    int32_t Draw() override;
    void Present() override;
    int32_t SetViewWindow(int32_t index, VQWindow window) override;
    void SetWindow(VQWindow window) override;
    void ReleaseSurfaces() override;

    // Gives up every EGL and GL object and every window watch: the display
    // devices are going away. The manager calls it with its lock held.
    void DropDevices();

    VQDisplayDeviceManager* const manager;

private:
    std::unique_ptr<VQGLRenderState> state;
};
