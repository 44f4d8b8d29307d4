// The engine's own X connection: the windows it draws into are watched for
// the events that make them lose their pixels, and X errors on the
// connection (windows the toolkit destroyed meanwhile) are ignored instead
// of ending the process. Used by the GL and X11 renderers only.
#pragma once

#include "foundation/rect.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// What a renderer needs to know about a window before drawing into it.
struct VQXWindowInfo {
    VQRect client;   // client area in root-window coordinates
    int32_t screen = 0;
    Window root = 0;
    Visual* visual = nullptr;
    int32_t depth = 0;
    bool viewable = false;
};

// Threads: any thread may call every operation; windowsLock guards the
// window table. Xlib itself is used in its thread-safe mode.
class VQXDisplay {
public:
    // Opens a connection to the display named by DISPLAY; null when there
    // is none.
    static std::unique_ptr<VQXDisplay> Open();
    ~VQXDisplay();
    VQXDisplay(const VQXDisplay&) = delete;
    VQXDisplay& operator=(const VQXDisplay&) = delete;

    // Starts (or, counted, keeps) watching a window for exposure, resizing,
    // mapping and destruction. False when the window does not exist.
    bool Watch(Window window);
    void Unwatch(Window window);
    // Handles every queued event without waiting.
    void Pump();
    // Counts the events that asked the window to be drawn again; a renderer
    // redraws when the count moved since it last drew.
    uint32_t DamageCount(Window window);
    // False when the window was destroyed or its attributes cannot be read.
    bool GetInfo(Window window, VQXWindowInfo* info);
    // Waits until the server has handled every request sent so far.
    void Sync();
    // Error code of the last X error on this connection since the last call
    // (0 none).
    int32_t TakeError();

    Display* const display;

private:
    explicit VQXDisplay(Display* opened) : display(opened) {}
    friend int vqXErrorHandler(Display*, XErrorEvent*);

    struct Watched {
        int32_t users = 0;
        uint32_t damage = 1;
        bool gone = false;
    };
    std::mutex windowsLock;
    std::map<Window, Watched> windows;
    std::atomic<int32_t> lastError{0};
};
