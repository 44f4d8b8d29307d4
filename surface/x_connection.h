// One display surface's own X connection. X errors caused by its requests are
// counted on this connection instead of reaching the process's error handler
// (whose default ends the process), so a failed request is an ordinary
// failure of the call that made it.
#pragma once

#include <X11/Xlib.h>

#include <memory>

class XConnection {
public:
    // Opens the display named by $DISPLAY; null when there is none.
    static std::unique_ptr<XConnection> open();
    ~XConnection();

    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* display() const { return display_; }
    int screen() const { return DefaultScreen(display_); }
    Window root() const { return RootWindow(display_, screen()); }

    // Waits until the server has handled every request sent so far; false
    // when any of them failed since the previous call.
    bool syncWithoutErrors();

    // Waits for the server and drops queued events (the surface selects none,
    // so only events that cannot be deselected ever arrive).
    void syncAndDiscardEvents();

private:
    explicit XConnection(Display* display)
        : display_(display)
    {
    }
    bool installErrorHook();
    friend struct XConnectionErrorHook;

    Display* display_;
    int extensionNumber_ = 0;
    int failedRequests_ = 0;
};
