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

// Lock order: lock, then a renderer's render lock. Renderers take lock for
// the whole of Draw, so the devices cannot go away while they draw.
struct VQDisplayDeviceManager {
    std::unique_ptr<VQXDisplay> x;
    VQWindow focusWindow = 0;
    int32_t adapterCount = 0;
    VQDisplayAdapter adapters[kVQMaxAdapters];
    std::recursive_mutex lock;
    std::vector<VQPlayerVideoRenderGL*> renderers;
};

VQDisplayDeviceManager& VQDisplayDevices();
