// The engine's X connections and the process-wide X error handler that
// keeps errors on them from ending the process.
#include "render/x11/x_display.h"

#include <X11/Xutil.h>

#include <set>

namespace {

// Opens X connections and turns what arrives on them into state that callers poll. Pump raises a
// damage count for each watched window an event names, and a caller compares DamageCount with the
// value it last drew. Protocol errors reach the process-wide handler, which finds the connection
// in gDisplays and stores the code for TakeError. gDisplaysLock guards that set, while each
// connection's windowsLock guards its window map and is released before requests go to the server.
std::mutex gDisplaysLock;
std::set<VQXDisplay*>* gDisplays = nullptr;
XErrorHandler gPreviousHandler = nullptr;

VQXDisplay* findDisplay(Display* display)
{
    // Xlib can run the error handler inside a call that reads from the server, so holding
    // gDisplaysLock across such a call would deadlock here.
    std::lock_guard<std::mutex> guard(gDisplaysLock);
    if (!gDisplays)
        return nullptr;
    for (VQXDisplay* ours : *gDisplays)
        if (ours->display == display)
            return ours;
    return nullptr;
}

constexpr long kWatchMask = ExposureMask | StructureNotifyMask;

} // namespace

// Errors on the engine's connections are recorded and otherwise ignored;
// all others go to the handler that was installed before ours.
int vqXErrorHandler(Display* display, XErrorEvent* error)
{
    if (VQXDisplay* ours = findDisplay(display)) {
        ours->lastError = error->error_code;
        return 0;
    }
    if (gPreviousHandler)
        return gPreviousHandler(display, error);
    return 0;
}

std::unique_ptr<VQXDisplay> VQXDisplay::Open()
{
    // XInitThreads has to run before the other Xlib calls for connections to be used from several
    // threads.
    static std::once_flag threadsOnce;
    std::call_once(threadsOnce, [] { XInitThreads(); });
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    std::unique_ptr<VQXDisplay> opened(new (std::nothrow) VQXDisplay(display));
    if (!opened) {
        XCloseDisplay(display);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(gDisplaysLock);
    // Installed once only: a second install would save vqXErrorHandler as its own predecessor, and
    // foreign errors would recurse without end.
    if (!gDisplays) {
        gDisplays = new std::set<VQXDisplay*>();
        gPreviousHandler = XSetErrorHandler(vqXErrorHandler);
    }
    gDisplays->insert(opened.get());
    return opened;
}

VQXDisplay::~VQXDisplay()
{
    XCloseDisplay(display);
    // Removed only after closing: errors raised while closing are still ours.
    std::lock_guard<std::mutex> guard(gDisplaysLock);
    if (gDisplays)
        gDisplays->erase(this);
}

bool VQXDisplay::Watch(Window window)
{
    if (!window)
        return false;
    {
        std::lock_guard<std::mutex> guard(windowsLock);
        Watched& watched = windows[window];
        // Uses are counted, so a second Watch takes users from 1 to 2 and sends no request. A
        // window marked gone is tried again.
        if (watched.users++ > 0 && !watched.gone)
            return true;
        watched.gone = false;
        // A new entry starts at damage 1, so a caller whose last seen count is 0 draws the window
        // even before an event arrives.
        ++watched.damage;
    }
    XSelectInput(display, window, kWatchMask);
    // This call waits for a reply, so it also shows whether the window exists; a bad one is kept
    // as gone, and its use still counts.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes))
        return true;
    std::lock_guard<std::mutex> guard(windowsLock);
    windows[window].gone = true;
    return false;
}

void VQXDisplay::Unwatch(Window window)
{
    bool deselect = false;
    {
        std::lock_guard<std::mutex> guard(windowsLock);
        auto found = windows.find(window);
        if (found == windows.end())
            return;
        if (--found->second.users > 0)
            return;
        // Selecting input on a destroyed window would only raise an error.
        deselect = !found->second.gone;
        windows.erase(found);
    }
    if (deselect) {
        XSelectInput(display, window, NoEventMask);
        XFlush(display);
    }
}

void VQXDisplay::Pump()
{
    // XPending does not wait for events, so the loop ends once the queue is empty.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        Window window = 0;
        bool gone = false;
        switch (event.type) {
        case Expose:
            window = event.xexpose.window;
            break;
        case ConfigureNotify:
            window = event.xconfigure.window;
            break;
        case MapNotify:
            window = event.xmap.window;
            break;
        case DestroyNotify:
            window = event.xdestroywindow.window;
            gone = true;
            break;
        default:
            break;
        }
        if (!window)
            continue;
        // Events still queued for a window that is no longer watched are dropped.
        std::lock_guard<std::mutex> guard(windowsLock);
        auto found = windows.find(window);
        if (found == windows.end())
            continue;
        ++found->second.damage;
        if (gone)
            found->second.gone = true;
    }
}

uint32_t VQXDisplay::DamageCount(Window window)
{
    std::lock_guard<std::mutex> guard(windowsLock);
    auto found = windows.find(window);
    return found == windows.end() ? 0 : found->second.damage;
}

bool VQXDisplay::GetInfo(Window window, VQXWindowInfo* info)
{
    if (!window)
        return false;
    {
        std::lock_guard<std::mutex> guard(windowsLock);
        auto found = windows.find(window);
        if (found != windows.end() && found->second.gone)
            return false;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    int x = 0;
    int y = 0;
    Window child = 0;
    // Translates the window's own origin to root coordinates: a 640 x 480 window at 100, 50 gives
    // the client rectangle 100, 50, 740, 530.
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child))
        return false;
    info->client = VQRect{x, y, x + attributes.width, y + attributes.height};
    info->screen = XScreenNumberOfScreen(attributes.screen);
    info->root = attributes.root;
    info->visual = attributes.visual;
    info->depth = attributes.depth;
    info->viewable = attributes.map_state == IsViewable;
    return true;
}

void VQXDisplay::Sync()
{
    // False keeps queued events for Pump; True would discard them.
    XSync(display, False);
}

int32_t VQXDisplay::TakeError()
{
    // Reads and clears in one step, so an error is reported once; a later error overwrites one not
    // yet taken.
    return lastError.exchange(0);
}
