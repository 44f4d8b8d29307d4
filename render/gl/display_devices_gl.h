// The display-device manager behind render/display_devices.h: the engine's
// X connection and, per X screen, an EGL display, its monitor rectangle and
// the GL renderers that draw with them.
#pragma once

#include "foundation/rect.h"
#include "render/display_devices.h"
#include "render/x11/x_display.h"

#include <EGL/egl.h>

#include <memory>
#include <mutex>
#include <vector>

class VQPlayerVideoRenderGL;

constexpr int32_t kVQMaxAdapters = 16;

struct VQDisplayAdapter {
    int32_t index = 0;    // the X screen
    VQRect monitor;       // the screen's area in its root's coordinates
    Window root = 0;
    int32_t lost = 0;     // set when a context of this adapter was lost
    EGLDisplay egl = EGL_NO_DISPLAY;
    bool noConfigContext = false; // contexts need no config (any window fits)
};

// Locks: lock guards every field. Order: lock, then a renderer's render
// lock. Threads: the application brings the devices up and down and
// creates and destroys renderers (each registers in renderers); the player
// manager's thread runs the render cycles, which hold lock while they draw.
// Present runs under the renderer's render lock alone and reads x and
// adapters: ReleaseDisplayDevices takes every renderer's render lock
// (DropDevices) before it changes them, and InitDisplayDevices changes
// them only while no adapter is up, when no renderer presents. The lost
// flag of an adapter is also set by Present; all drawing happens on the
// manager's thread.
class VQDisplayDeviceManager {
public:
    [[nodiscard]] std::unique_lock<std::mutex> Lock()
    {
        return std::unique_lock<std::mutex>(lock);
    }

    std::unique_ptr<VQXDisplay> x;
    VQWindow focusWindow = 0;
    int32_t adapterCount = 0;
    VQDisplayAdapter adapters[kVQMaxAdapters];
    std::vector<VQPlayerVideoRenderGL*> renderers;

private:
    std::mutex lock;
};

VQDisplayDeviceManager& VQDisplayDevices();
