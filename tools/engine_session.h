// The process-wide engine objects a vqtool command needs to run players: codec
// libraries, display devices (only with a window), the player manager and the
// 2 ms timer; torn down in reverse order when the session ends.
#pragma once

#include "foundation/timer.h"
#include "render/video_render_base.h"

#include <cstdint>
#include <memory>
#include <string>

class VQEngineSession {
public:
    // audioSink: the VQ_AUDIO value to use ("null", "wav:PATH", "alsa[:DEV]").
    VQEngineSession(const std::string& audioSink, bool withWindow);
    ~VQEngineSession();
    VQEngineSession(const VQEngineSession&) = delete;
    VQEngineSession& operator=(const VQEngineSession&) = delete;

    // False when the manager or the timer could not be started.
    bool ok() const { return ok_; }
    // A plain X11 window of the given size (0 when none could be made).
    VQWindow CreateWindow(int32_t width, int32_t height, const char* title);
    // Serves the window's events (close button); false once it was closed.
    bool PumpWindow();

private:
    bool ok_ = false;
    bool displays_ = false;
    VQTimer timer_;
    struct WindowState;
    std::unique_ptr<WindowState> window_;
};
