// A vqtool command's run of the engine: the audio sink it asks for, the
// engine started through the embedding header (display devices only with a
// window) and stopped when the session ends, and the optional plain X11
// window that players draw into.
#pragma once

#include "player/vqplayer.h"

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

    // False when the engine could not be started.
    bool ok() const { return ok_; }
    // A plain X11 window of the given size (0 when none could be made).
    VQWindow CreateWindow(int32_t width, int32_t height, const char* title);
    // Serves the window's events (close button); false once it was closed.
    bool PumpWindow();

private:
    bool ok_ = false;
    struct WindowState;
    std::unique_ptr<WindowState> window_;
};
