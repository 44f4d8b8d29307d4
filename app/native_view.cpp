// Native child windows with a black X background.
#include "app/native_view.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

// X11 headers come after Qt's (their macros clash with Qt names).
#include <X11/Xlib.h>

namespace {

// Prepares X11 windows for the engine to draw into: Qt's own painting is switched off, and the X
// server fills them with a black background pixel. That pixel is set when the id is handed out and
// again on show, and paintEvent relies on it.
Display* toolkitDisplay()
{
    // Null without an application object or on a platform other than X11; callers then skip their
    // X calls.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

} // namespace

VQNativeView::VQNativeView(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

VQWindow VQNativeView::NativeWindow()
{
    // winId() creates the window if needed, so it comes first: internalWinId() only reports an
    // existing one.
    const VQWindow id = static_cast<VQWindow>(winId());
    setBlackBackground();
    return id;
}

void VQNativeView::setBlackBackground()
{
    Display* display = toolkitDisplay();
    if (!display || !internalWinId())
        return;
    const Window window = static_cast<Window>(internalWinId());
    XSetWindowBackground(display, window, BlackPixel(display, DefaultScreen(display)));
    XFlush(display);
}

void VQNativeView::showEvent(QShowEvent* event)
{
    setBlackBackground();
    QWidget::showEvent(event);
}

void VQNativeView::paintEvent(QPaintEvent*)
{
    Display* display = toolkitDisplay();
    if (!display || !internalWinId())
        return;
    // Clearing paints the background pixel set earlier.
    XClearWindow(display, static_cast<Window>(internalWinId()));
    XFlush(display);
}
