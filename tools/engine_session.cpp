// Start-up and teardown of the engine for vqtool commands, and the optional
// plain X11 window that players draw into.
#include "tools/engine_session.h"

#include "codec/codec_libraries.h"
#include "player/player_manager.h"
#include "render/display_devices.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

// Brings the engine up in the constructor and takes it down in the destructor; ok_ turns true only
// after the last start-up step. The optional window has its own X connection, kept in this struct.
// PumpWindow must be called repeatedly to notice a close request, which then stays recorded;
// without a window it keeps returning true.
struct VQEngineSession::WindowState {
    Display* display = nullptr;
    Window window = 0;
    Atom deleteAtom = 0;
    bool closed = false;
};

VQEngineSession::VQEngineSession(const std::string& audioSink, bool withWindow)
{
    if (!audioSink.empty())
        setenv("VQ_AUDIO", audioSink.c_str(), 1);
    // XInitThreads has to come before any other Xlib call, hence ahead of the display devices and
    // XOpenDisplay.
    if (withWindow)
        XInitThreads();
    LoadCodecLibraries();
    if (withWindow)
        displays_ = InitDisplayDevices(0) == 1;
    // An early return still completes construction, so ok_ stays false and the destructor later
    // runs its whole teardown.
    if (!VQPlayerManagerCreate())
        return;
    if (!timer_.StartTimer())
        return;
    VQTimerSet(&timer_);
    ok_ = true;
}

VQEngineSession::~VQEngineSession()
{
    // Players go first, while the timer and the window they draw into still exist.
    VQPlayerManagerDestroy();
    timer_.StopTimer();
    VQTimerSet(nullptr);
    if (displays_)
        ReleaseDisplayDevices();
    if (window_ && window_->display) {
        if (window_->window)
            XDestroyWindow(window_->display, window_->window);
        XCloseDisplay(window_->display);
    }
}

VQWindow VQEngineSession::CreateWindow(int32_t width, int32_t height, const char* title)
{
    window_ = std::make_unique<WindowState>();
    window_->display = XOpenDisplay(nullptr);
    if (!window_->display)
        return 0;
    Display* d = window_->display;
    const int screen = DefaultScreen(d);
    window_->window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0,
                                          static_cast<unsigned>(width > 0 ? width : 640),
                                          static_cast<unsigned>(height > 0 ? height : 480), 0,
                                          BlackPixel(d, screen), BlackPixel(d, screen));
    XStoreName(d, window_->window, title);
    window_->deleteAtom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    // With this protocol set, the window manager announces a close as a ClientMessage instead of
    // cutting the connection.
    XSetWMProtocols(d, window_->window, &window_->deleteAtom, 1);
    XSelectInput(d, window_->window, StructureNotifyMask);
    XMapWindow(d, window_->window);
    XSync(d, False);
    return window_->window;
}

bool VQEngineSession::PumpWindow()
{
    if (!window_ || !window_->display)
        return true;
    Display* d = window_->display;
    // XPending keeps XNextEvent from blocking, so the loop handles what is queued and returns.
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == ClientMessage &&
            static_cast<Atom>(event.xclient.data.l[0]) == window_->deleteAtom)
            window_->closed = true;
    }
    return !window_->closed;
}
