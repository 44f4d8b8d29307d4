// The navigation window and its mouse arithmetic.
#include "app/nav_dlg.h"

#include "player/vqplayer.h"
#include "app/video_wnd.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Wheel steps move every edge by this fraction; narrowing stops once the
// width or the height is no longer above the double next above 0.3.
constexpr double kWheelStep = 0.05;
constexpr double kMinNarrowSize = 0.30000000000000004;

// When hi is below lo the result is lo.
int32_t clampInt(int32_t v, int32_t lo, int32_t hi)
{
    return std::max(lo, std::min(v, hi));
}

} // namespace

// A tool window of the dialog: the window manager keeps it above the dialog
// (in full screen too) and hides it with the dialog when that is minimised.
VQNavWindow::VQNavWindow(VQNavDlg* owner, QWidget* dialog)
    : VQNativeView(dialog, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , dialog_(owner)
{
    setObjectName("129");
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void VQNavWindow::mousePressEvent(QMouseEvent* event)
{
    // The size goes along with each event because the rectangle is kept as fractions and has to be
    // turned into pixels of the current window.
    if (event->button() == Qt::LeftButton)
        dialog_->OnLButtonDown(event->position().toPoint(), width(), height());
}

void VQNavWindow::mouseMoveEvent(QMouseEvent* event)
{
    // A move event carries no button of its own, so the held buttons are tested instead.
    dialog_->OnMouseMove(event->position().toPoint(), event->buttons() & Qt::LeftButton, width(),
                         height());
}

void VQNavWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dialog_->OnLButtonUp(event->position().toPoint(), width(), height());
}

void VQNavWindow::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // A purely horizontal wheel event has y = 0, which OnMouseWheel would take as narrowing.
    if (delta != 0)
        dialog_->OnMouseWheel(delta);
    event->accept();
}

void VQNavWindow::paintEvent(QPaintEvent* event)
{
    VQNativeView::paintEvent(event);
    // Told after the base class has cleared the window to black, which wiped the picture drawn
    // there.
    if (dialog_->owner)
        VQPlayerSetRedrawAlways(dialog_->owner->player);
}

VQNavDlg::~VQNavDlg()
{
    Destroy();
}

VQRectF VQNavDlg::NavRect()
{
    std::lock_guard<std::mutex> guard(rectLock_);
    return navRect;
}

void VQNavDlg::SetNavRect(const VQRectF& rect)
{
    std::lock_guard<std::mutex> guard(rectLock_);
    navRect = rect;
}

void VQNavDlg::Show(VQVideoWnd* ownerWindow)
{
    // Set before the window is shown, since its paint handler reads owner.
    owner = ownerWindow;
    if (!window_)
        window_ = std::make_unique<VQNavWindow>(this, ownerWindow ? ownerWindow->window() : nullptr);
    window_->NativeWindow();
    window_->show();
    // Raised last and lowered first in Destroy, so that the drawing thread does not see true
    // before the window is shown or while it is being deleted.
    exists_ = true;
}

void VQNavDlg::Destroy()
{
    exists_ = false;
    // The dialog is the window's Qt parent but window_ owns it, so this must run before the dialog
    // deletes its children.
    window_.reset();
}

void VQNavDlg::OnLButtonDown(QPoint p, int32_t w, int32_t h)
{
    dragStart = p;
    dragNow = p;
    const VQRect r = navRect.ToPixels(w, h);
    // Right and bottom are exclusive. OnMouseMove ignores the pointer unless this test passed.
    dragging = (p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom) ? 1 : 0;
}

void VQNavDlg::OnMouseMove(QPoint p, bool leftHeld, int32_t w, int32_t h)
{
    if (!leftHeld || !dragging)
        return;
    dragNow = p;
    move(w, h);
    // The clamped point: a pointer beyond an edge moves the rectangle
    // only once it comes back inside.
    dragStart = dragNow;
}

void VQNavDlg::OnLButtonUp(QPoint p, int32_t w, int32_t h)
{
    dragNow = p;
    move(w, h);
    dragging = 0;
}

// Works in whole pixels: shifts both edges of each axis by the same distance, pushes the rectangle
// back inside without changing its size, then stores it as fractions again.
void VQNavDlg::move(int32_t w, int32_t h)
{
    // The inner max keeps the range valid for a window of zero size.
    dragNow = QPoint(clampInt(dragNow.x(), 0, std::max(0, w - 1)),
                     clampInt(dragNow.y(), 0, std::max(0, h - 1)));
    if (dragNow == dragStart)
        return;
    VQRect r = navRect.ToPixels(w, h);
    const int32_t dx = dragNow.x() - dragStart.x();
    const int32_t dy = dragNow.y() - dragStart.y();
    const int32_t rw = r.right - r.left;
    const int32_t rh = r.bottom - r.top;
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    if (r.left < 0) {
        r.left = 0;
        r.right = rw;
    }
    // With w = 200, a rectangle at 120..180 dragged by 40 becomes 160..220; the excess of 20 is
    // taken off the left edge, giving 140..200.
    if (r.right > w) {
        r.left -= r.right - w;
        r.right = w;
    }
    if (r.top < 0) {
        r.top = 0;
        r.bottom = rh;
    }
    if (r.bottom > h) {
        r.top -= r.bottom - h;
        r.bottom = h;
    }
    // An empty window would mean dividing by zero, so the rectangle stays as it was.
    if (w != 0 && h != 0) {
        SetNavRect(VQRectF{static_cast<double>(r.left) / w, static_cast<double>(r.top) / h,
                           static_cast<double>(r.right) / w, static_cast<double>(r.bottom) / h});
    }
    applyZoom();
}

void VQNavDlg::OnMouseWheel(int32_t delta)
{
    VQRectF r = navRect;
    // Widening can carry an edge past the picture, such as left 0.02 to -0.03, hence the Normalize
    // call after it.
    if (delta > 0) {
        r.left -= kWheelStep;
        r.top -= kWheelStep;
        r.right += kWheelStep;
        r.bottom += kWheelStep;
        r.Normalize();
    } else if (r.right - r.left > kMinNarrowSize && r.bottom - r.top > kMinNarrowSize) {
        r.left += kWheelStep;
        r.top += kWheelStep;
        r.right -= kWheelStep;
        r.bottom -= kWheelStep;
    }
    SetNavRect(r);
    applyZoom();
}

void VQNavDlg::applyZoom()
{
    if (owner)
        VQPlayerSetZoomRect(owner->player, navRect);
}
