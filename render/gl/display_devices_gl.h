// The display-device manager behind render/display_devices.h: the engine's
// X connection and, per X screen, an EGL display, its monitor rectangle and
// the GL renderers that draw with them.
#pragma once

#include "foundation/rect.h"
#include "render/display_devices.h"
#include "render/x11/x_display.h"

#include <EGL/egl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class VQPlayerVideoRenderGL;

constexpr int32_t kVQMaxAdapters = 16;

struct VQDisplayAdapter {
    int32_t index = 0;    // the X screen
    VQRect monitor;       // the screen's area in its root's coordinates
    Window root = 0;
    int32_t lost = 0;     // set when a context of this adapter was lost (atomically: see
                          // VQDisplayDeviceManager::MarkLost)
    EGLDisplay egl = EGL_NO_DISPLAY; // proves the screen has OpenGL ES 3
    bool noConfigContext = false; // contexts need no config (any window fits)
};

// Locks: lock guards every field. Order: lock, then a renderer's render
// lock. Threads: the application brings the devices up and down and
// creates and destroys renderers (each registers in renderers), holding
// lock exclusively; the render cycles, on the player manager's draw
// threads, hold it shared while they draw, several at once (each renderer
// draws on a connection and EGL displays of its own; x and the adapters'
// EGL displays only prove that the screens have OpenGL ES 3). Present runs
// under the renderer's render lock alone and reads adapters:
// ReleaseDisplayDevices takes every renderer's render lock (DropDevices)
// before it changes them, and InitDisplayDevices changes them only while
// no adapter is up, when no renderer presents. The lost flag of an adapter
// is the one field a cycle writes: through MarkLost and IsLost only.
class VQDisplayDeviceManager {
public:
    [[nodiscard]] std::unique_lock<std::shared_mutex> Lock()
    {
        return std::unique_lock<std::shared_mutex>(lock);
    }
    // For a render cycle's Draw.
    [[nodiscard]] std::shared_lock<std::shared_mutex> LockShared()
    {
        return std::shared_lock<std::shared_mutex>(lock);
    }
    void MarkLost(int32_t index)
    {
        std::atomic_ref<int32_t>(adapters[index].lost).store(1, std::memory_order_relaxed);
    }
    bool IsLost(int32_t index)
    {
        return std::atomic_ref<int32_t>(adapters[index].lost).load(std::memory_order_relaxed) != 0;
    }

    std::unique_ptr<VQXDisplay> x;
    VQWindow focusWindow = 0;
    int32_t adapterCount = 0;
    VQDisplayAdapter adapters[kVQMaxAdapters];
    std::vector<VQPlayerVideoRenderGL*> renderers;

private:
    std::shared_mutex lock;
};

VQDisplayDeviceManager& VQDisplayDevices();

// An EGL display for one screen of an X connection that offers OpenGL ES 3
// window surfaces (EGL_NO_DISPLAY when there is none), and whether its
// contexts need no config. Each connection gets a display of its own, and
// with Mesa a rasteriser of its own: the GL renderers draw on displays of
// their own, so that several draw at once without sharing one (llvmpipe
// crashed with contexts of one display drawing on several threads).
EGLDisplay VQOpenAdapterDisplay(Display* display, int screen, bool* noConfigContext);
