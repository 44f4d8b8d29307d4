// Creation and stacking of a display surface's window.
#include "surface_window.h"

#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <new>

namespace {

// Depth counts the meaningful bits of a pixel, not its storage: a server may keep depth 24 in 24
// or in 32 bits. The software path writes four bytes per pixel, so only the latter will do.
bool hasPixmapFormat32(Display* display, int depth)
{
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        found = formats[i].depth == depth && formats[i].bits_per_pixel == 32;
    if (formats)
        XFree(formats);
    return found;
}

} // namespace

Visual* SurfaceWindow::findVisual(XConnection& connection)
{
    Display* display = connection.display();
    if (!hasPixmapFormat32(display, kSurfaceDepth))
        return nullptr;
    XVisualInfo info{};
    if (!XMatchVisualInfo(display, connection.screen(), kSurfaceDepth, TrueColor, &info))
        return nullptr;
    // The screen's default visual wins when it has the right layout, because create() can then do
    // without a colormap of its own.
    Visual* preferred = DefaultVisual(display, connection.screen());
    if (DefaultDepth(display, connection.screen()) == kSurfaceDepth &&
        preferred->c_class == TrueColor && preferred->red_mask == 0xff0000 &&
        preferred->green_mask == 0xff00 && preferred->blue_mask == 0xff)
        return preferred;
    if (info.red_mask != 0xff0000 || info.green_mask != 0xff00 || info.blue_mask != 0xff)
        return nullptr;
    return info.visual;
}

std::unique_ptr<SurfaceWindow> SurfaceWindow::create(XConnection& connection, Visual* visual,
                                                     int left, int top, int width, int height)
{
    std::unique_ptr<SurfaceWindow> window(new (std::nothrow) SurfaceWindow(connection));
    if (!window)
        return nullptr;
    Display* display = connection.display();
    XSetWindowAttributes attributes{};
    // Keeps the window manager from moving, decorating or restacking the window.
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    // A border pixel has to be given even for a border of width 0: the default copies the parent's
    // border, which fails with BadMatch when the root has another depth.
    attributes.border_pixel = 0;
    unsigned long mask = CWOverrideRedirect | CWBackPixmap | CWBorderPixel;
    // A window can inherit the root's colormap only if it shares the root's visual; with another
    // one, creation would fail without this colormap.
    if (visual != DefaultVisual(display, connection.screen())) {
        window->colormap_ = XCreateColormap(display, connection.root(), visual, AllocNone);
        attributes.colormap = window->colormap_;
        mask |= CWColormap;
    }
    window->window_ =
        XCreateWindow(display, connection.root(), left, top, unsigned(width), unsigned(height), 0,
                      kSurfaceDepth, InputOutput, visual, mask, &attributes);
    window->ignoreInput();
    // Xlib picks window ids itself, so a nonzero id doesn't prove that the window exists. Only
    // after this sync is a refusal known, and the destructor then cleans up.
    if (!connection.syncWithoutErrors())
        return nullptr;
    return window;
}

SurfaceWindow::~SurfaceWindow()
{
    Display* display = connection_.display();
    if (window_ != None)
        XDestroyWindow(display, window_);
    if (colormap_ != None)
        XFreeColormap(display, colormap_);
    XSync(display, False);
}

// An empty input shape (SHAPE 1.1) lets pointer events through to the
// windows below.
void SurfaceWindow::ignoreInput()
{
    Display* display = connection_.display();
    int event = 0, error = 0, major = 0, minor = 0;
    // Input shapes came with SHAPE 1.1. On a server with 1.0 the window is still used, but it
    // receives the clicks itself.
    if (!XShapeQueryExtension(display, &event, &error) ||
        !XShapeQueryVersion(display, &major, &minor) || (major == 1 && minor < 1))
        return;
    // Setting zero rectangles makes the input region empty; the visible shape is a separate one
    // and stays whole.
    XShapeCombineRectangles(display, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

void SurfaceWindow::bringToFront()
{
    if (mapped_) {
        XRaiseWindow(connection_.display(), window_);
        return;
    }
    XMapRaised(connection_.display(), window_);
    mapped_ = true;
}
