// The window of a display surface: an override-redirect window at the
// destination rectangle, drawn over whatever lies there, that takes no input
// (clicks go to the windows below, as if the picture were painted on the
// screen itself).
#pragma once

#include "x_connection.h"

#include <memory>

class SurfaceWindow {
public:
    // A TrueColor visual of depth 24 whose pixels are 32-bit words 0x00RRGGBB,
    // the layout the software path writes. Null when the screen has none.
    static Visual* findVisual(XConnection& connection);

    // Created unmapped; null when the server refuses.
    static std::unique_ptr<SurfaceWindow> create(XConnection& connection, Visual* visual, int left,
                                                 int top, int width, int height);
    ~SurfaceWindow();

    SurfaceWindow(const SurfaceWindow&) = delete;
    SurfaceWindow& operator=(const SurfaceWindow&) = delete;

    Window id() const { return window_; }

    // Maps the window on first use and raises it above every sibling.
    void bringToFront();

private:
    explicit SurfaceWindow(XConnection& connection)
        : connection_(connection)
    {
    }
    void ignoreInput();

    XConnection& connection_;
    Window window_ = None;
    Colormap colormap_ = None;
    bool mapped_ = false;
};

constexpr int kSurfaceDepth = 24;
