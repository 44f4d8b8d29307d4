// The video window: player ownership, overlays, zoom, snapshots, sub-views
// and the navigation window.
#include "app/video_wnd.h"

#include "app/corvane_dlg.h"
#include "app/corvane_texts.h"
#include "player/vqplayer.h"
#include "app/overlay.h"
#include "app/snapshot.h"
#include "app/sub_view_wnd.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr VQRectF kWholePicture{0, 0, 1, 1};
constexpr int32_t kSubViewCount = 3;
constexpr double kSubViewStep = 0.25;

// A rectangle with its edges swapped counts as empty, as does one of zero width or height.
bool isEmptyRect(const VQRect& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// The upper bound is applied first, so lo wins if the bounds ever cross.
int32_t clampInt(int32_t v, int32_t lo, int32_t hi)
{
    return std::max(lo, std::min(v, hi));
}

VQRect offsetRect(VQRect r, int32_t dx, int32_t dy)
{
    return VQRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

} // namespace

VQVideoWnd::VQVideoWnd(QWidget* parent)
    : VQNativeView(parent)
{
    setObjectName("VideoWnd");
    setMouseTracking(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

VQVideoWnd::~VQVideoWnd()
{
    // The player goes first: it holds this window as its callback and may still draw into the
    // sub-views' windows deleted below.
    DestroyPlayer();
    for (VQSubViewWnd*& view : subViews) {
        if (view) {
            view->player = nullptr;
            delete view;
            view = nullptr;
        }
    }
    navigation.Destroy();
}

void VQVideoWnd::OnDrawPicture(cairo_t* context, const VQPicture&, const VQRect& rect, int32_t)
{
    // The text starts a third of the way into the picture: in a 640x480 rectangle at the origin,
    // at (213, 160).
    DrawOverlayText(context, rect.left + (rect.right - rect.left) / 3,
                    rect.top + (rect.bottom - rect.top) / 3, CorvaneText::kOsdDemo);
}

void VQVideoWnd::OnDrawWindow(cairo_t* context, const VQPicture&, const VQRect& rect, int32_t)
{
    if (!zoomMode)
        return;
    // zoomMode is atomic and read before the lock; the selection needs the lock because the GUI
    // thread may be changing it during this draw pass.
    std::lock_guard<std::mutex> guard(overlayLock_);
    if (isEmptyRect(selection_))
        return;
    DrawGreenFrame(context, offsetRect(selection_, rect.left, rect.top));
}

// Scales the navigation rectangle, held as fractions of the picture, to the drawn size. The right
// and bottom edges lose one pixel so that the frame stays inside: with a width of 400, 0.25 to
// 0.75 gives 100 to 299, and the whole picture gives 0 to 399.
void VQVideoWnd::OnDrawNavigation(cairo_t* context, const VQPicture&, const VQRect& rect,
                                  int32_t)
{
    if (!navigation.WindowExists())
        return;
    const VQRectF zoom = navigation.NavRect();
    const int32_t w = rect.right - rect.left;
    const int32_t h = rect.bottom - rect.top;
    const VQRect r{static_cast<int32_t>(std::floor(w * zoom.left)),
                   static_cast<int32_t>(std::floor(h * zoom.top)),
                   static_cast<int32_t>(std::floor(w * zoom.right)) - 1,
                   static_cast<int32_t>(std::floor(h * zoom.bottom)) - 1};
    DrawGreenFrame(context, offsetRect(r, rect.left, rect.top));
}

void VQVideoWnd::OnStateChanged(int32_t, int32_t newState, int32_t, int32_t newSpeed, int32_t)
{
    // Only the new state and speed travel on. Qt takes ownership of the posted event, which must
    // therefore be on the heap, and event() handles it on the GUI thread.
    QCoreApplication::postEvent(this, new VQPlayerEvent(kVQStateChangedEvent, newState, newSpeed));
}

void VQVideoWnd::OnEndOfStream(int32_t)
{
    QCoreApplication::postEvent(this, new VQPlayerEvent(kVQEndOfStreamEvent, 0, 0));
}

bool VQVideoWnd::event(QEvent* e)
{
    if (e->type() == kVQStateChangedEvent) {
        const auto* report = static_cast<VQPlayerEvent*>(e);
        if (CCorvaneDlg* dialog = CCorvaneDlg::Instance())
            dialog->ShowState(report->first, report->second);
        return true;
    }
    if (e->type() == kVQEndOfStreamEvent) {
        atEnd = true;
        return true;
    }
    return VQNativeView::event(e);
}

int32_t VQVideoWnd::AttachPlayer(const std::string& path)
{
    // The old player is gone before the new file is tried, so a failed open leaves the window
    // without a player.
    DestroyPlayer();
    VQPlayerHandle* handle = VQPlayerCreateByFileName(NativeWindow(), path.c_str());
    if (!handle)
        return 0;
    return AdoptPlayer(handle);
}

int32_t VQVideoWnd::AdoptPlayer(VQPlayerHandle* handle)
{
    // Adopting the current player again keeps it and restarts the set-up below; a null handle
    // destroys the current player and returns 0.
    if (handle != player)
        DestroyPlayer();
    if (!handle)
        return 0;
    player = handle;
    atEnd = false;
    VQPlayerStart(player);
    // Registered before the play state is set, so that the window is already listening when that
    // change is made.
    VQPlayerSetCallback(player, this, 0);
    speed = 1;
    state = kVQStateStepForward;
    VQPlayerSetPlayState(player, kVQStateStepForward, 1);
    // The first picture is drawn at the next pass; later view changes
    // (zoom, selection, sub-views) ask for their own redraw.
    VQPlayerSetRedrawAlways(player);
    // The navigation window and the sub-views outlive a player, so each new player has to be
    // connected to them again.
    setupNavigationWindow();
    if (subViews[0])
        SetupViews(false);
    return 1;
}

void VQVideoWnd::DestroyPlayer()
{
    // The field is cleared before the destruction, so anything reading it meanwhile, such as a
    // sub-view through its pointer to the field, finds null rather than a dying player. The zoom
    // levels belonged to that player and go too.
    VQPlayerHandle* old = player;
    player = nullptr;
    VQPlayerDestroy(old);
    zoomStack.clear();
}

// Switching on changes nothing in the picture until a drag ends; switching off forgets every level
// and shows the whole picture again.
void VQVideoWnd::SetZoomMode(int32_t on)
{
    zoomMode = on;
    if (!on) {
        zoomStack.clear();
        zoomStack.shrink_to_fit();
        VQPlayerSetZoomRect(player, kWholePicture);
    }
}

int32_t VQVideoWnd::Snapshot(std::string* path)
{
    VQSnapshotBitmap bitmap;
    if (!VQPlayerTakeSnapshot(player, &bitmap))
        return 0;
    return SaveSnapshot(bitmap, SnapshotDirectory(), &snapshotNumber, path) ? 1 : -1;
}

VQRect VQVideoWnd::Selection()
{
    std::lock_guard<std::mutex> guard(overlayLock_);
    return selection_;
}

void VQVideoWnd::SetSelection(const VQRect& r)
{
    {
        // The inner scope releases the lock before the player is called, because the drawing slot
        // takes the same lock on the manager thread.
        std::lock_guard<std::mutex> guard(overlayLock_);
        selection_ = r;
    }
    // The frame around the selection is an overlay: drawn at the next pass,
    // paused or not.
    if (player)
        VQPlayerSetRedrawAlways(player);
}

void VQVideoWnd::clearSelection()
{
    SetSelection(VQRect{});
}

void VQVideoWnd::paintEvent(QPaintEvent* e)
{
    VQNativeView::paintEvent(e);
    // The player draws the picture, so a repaint asked for by Qt has to be passed on to it.
    VQPlayerSetRedrawAlways(player);
}

void VQVideoWnd::resizeEvent(QResizeEvent* e)
{
    VQNativeView::resizeEvent(e);
    // The navigation window is placed in screen coordinates from this window's height and does not
    // follow a resize by itself.
    PlaceNavigation();
}

void VQVideoWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    dragStart = e->position().toPoint();
    if (player && zoomMode)
        clearSelection();
}

void VQVideoWnd::mouseMoveEvent(QMouseEvent* e)
{
    if (!(e->buttons() & Qt::LeftButton) || !player || !zoomMode)
        return;
    const QPoint p = e->position().toPoint();
    // The pointer can leave the window while the button is held; clamping keeps the selection
    // inside. The max keeps the bound at 0 for a window without size.
    const int32_t x = clampInt(p.x(), 0, std::max(0, width() - 1));
    const int32_t y = clampInt(p.y(), 0, std::max(0, height() - 1));
    // Ordering the corners lets the drag run in any direction: from (200, 150) to (50, 40) it
    // gives {50, 40, 200, 150}.
    SetSelection(VQRect{std::min<int32_t>(dragStart.x(), x), std::min<int32_t>(dragStart.y(), y),
                        std::max<int32_t>(dragStart.x(), x), std::max<int32_t>(dragStart.y(), y)});
}

void VQVideoWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !player || !zoomMode)
        return;
    const QPoint p = e->position().toPoint();
    FinishZoomSelection(p.x(), p.y());
}

void VQVideoWnd::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    if (CCorvaneDlg* dialog = CCorvaneDlg::Instance())
        dialog->ToggleFullScreen();
}

void VQVideoWnd::contextMenuEvent(QContextMenuEvent* e)
{
    e->accept();
    ZoomBack();
}

// Turns the drag into fractions of the window, then maps them into the current zoom level, so that
// every stacked level is relative to the whole picture. With a level of 0.25 to 0.75 and a drag
// from x 200 to 600 in a width of 800, the fractions 0.25 and 0.75 become 0.375 and 0.625.
void VQVideoWnd::FinishZoomSelection(int32_t x, int32_t y)
{
    const int32_t w = width();
    const int32_t h = height();
    x = clampInt(x, 0, std::max(0, w - 1));
    y = clampInt(y, 0, std::max(0, h - 1));
    double fx0 = 0, fx1 = 0, fy0 = 0, fy1 = 0;
    // Guards the divisions against a window of zero size.
    if (w > 0 && h > 0) {
        fx0 = static_cast<double>(std::min<int32_t>(dragStart.x(), x)) / w;
        fx1 = static_cast<double>(std::max<int32_t>(dragStart.x(), x)) / w;
        fy0 = static_cast<double>(std::min<int32_t>(dragStart.y(), y)) / h;
        fy1 = static_cast<double>(std::max<int32_t>(dragStart.y(), y)) / h;
    }
    const VQRectF c = zoomStack.empty() ? kWholePicture : zoomStack.back();
    const VQRectF n{c.left + fx0 * (c.right - c.left), c.top + fy0 * (c.bottom - c.top),
                    c.left + fx1 * (c.right - c.left), c.top + fy1 * (c.bottom - c.top)};
    zoomStack.push_back(n);
    VQPlayerSetZoomRect(player, n);
    clearSelection();
}

// The whole picture is never on the stack; an empty stack stands for it. After two zooms, the
// first call returns to the first level, the second to the whole picture, and the third toggles
// full screen.
void VQVideoWnd::ZoomBack()
{
    if (zoomMode && !zoomStack.empty()) {
        zoomStack.pop_back();
        VQPlayerSetZoomRect(player, zoomStack.empty() ? kWholePicture : zoomStack.back());
        VQPlayerSetRedrawAlways(player);
        return;
    }
    if (CCorvaneDlg* dialog = CCorvaneDlg::Instance())
        dialog->ToggleFullScreen();
}

void VQVideoWnd::CreateSubViews()
{
    // The sub-views are siblings of this window, so a parent is required. A set first slot means,
    // here and elsewhere, that they exist.
    if (subViews[0] || !parentWidget())
        return;
    for (int32_t i = 0; i < kSubViewCount; ++i) {
        // The view gets the address of the player field, not its value, and so follows a change of
        // player.
        auto* view = new VQSubViewWnd(parentWidget(), &player);
        view->setObjectName(QString("SubView%1").arg(i + 1));
        subViews[i] = view;
    }
    placeSubViews(geometry());
    for (int32_t i = 0; i < kSubViewCount; ++i) {
        subViews[i]->NativeWindow();
        subViews[i]->show();
    }
    SetupViews(false);
}

// The column is as wide as 4:3 views of a third of the height need. An area of 1200x900 gives 300
// high views in a 400 wide column and leaves 800 for the video; the last view takes the rounding
// remainder, so a height of 100 splits into 33, 33 and 34. The full area is saved for
// RemoveSubViews.
void VQVideoWnd::placeSubViews(const QRect& area)
{
    savedRect = area;
    const int32_t third = area.height() / 3;
    const int32_t column = third * 4 / 3;
    QRect shrunk = area;
    shrunk.setWidth(area.width() - column);
    setGeometry(shrunk);
    update();
    const int32_t x = shrunk.x() + shrunk.width();
    for (int32_t i = 0; i < kSubViewCount; ++i) {
        const int32_t top = area.y() + i * third;
        const int32_t bottom = i == kSubViewCount - 1 ? area.y() + area.height() : top + third;
        subViews[i]->setGeometry(x, top, column, bottom - top);
    }
}

void VQVideoWnd::Fill(const QRect& area)
{
    if (subViews[0] && !subViews[0]->isHidden()) {
        placeSubViews(area);
        return;
    }
    // Hidden sub-views (full screen) keep the area for when they show again.
    if (subViews[0])
        savedRect = area;
    setGeometry(area);
}

void VQVideoWnd::RemoveSubViews()
{
    if (!subViews[0])
        return;
    setGeometry(savedRect);
    update();
    // The player must let go of the native windows before the views that own them are deleted.
    SetupViews(true);
    for (VQSubViewWnd*& view : subViews) {
        if (!view)
            continue;
        view->player = nullptr;
        delete view;
        view = nullptr;
    }
}

void VQVideoWnd::SetupViews(bool remove)
{
    if (!VQPlayerHasVideoRender(player))
        return;
    if (remove) {
        for (int32_t i = 0; i < kSubViewCount; ++i)
            VQPlayerSetViewWindow(player, i, 0);
        return;
    }
    VQRectF source{0, 0, kSubViewStep, kSubViewStep};
    for (int32_t i = 0; i < 4; ++i) {
        // The array has one slot more than the views created; an empty slot is skipped without
        // moving the source on.
        if (!subViews[i])
            continue;
        VQPlayerSetViewWindow(player, i, subViews[i]->NativeWindow());
        VQPlayerSetViewTargetRect(player, i, kWholePicture);
        VQPlayerSetViewSourceRect(player, i, source);
        source.left += kSubViewStep;
        source.top += kSubViewStep;
        source.right += kSubViewStep;
        source.bottom += kSubViewStep;
    }
    VQPlayerSetRedrawAlways(player);
}

void VQVideoWnd::ShowNavigation()
{
    navigation.SetNavRect(kWholePicture);
    navigation.Show(this);
    PlaceNavigation();
    // Comes after Show, because the player is connected only if the window exists.
    setupNavigationWindow();
}

void VQVideoWnd::HideNavigation()
{
    if (!navigation.WindowExists())
        return;
    // The player is detached before its target window is destroyed; afterwards the picture returns
    // to its full extent.
    VQPlayerSetNavigationWindow(player, 0);
    navigation.Destroy();
    navigation.SetNavRect(kWholePicture);
    VQPlayerSetZoomRect(player, kWholePicture);
}

// Sits at the bottom left corner, a third of the height and 4:3: a height of 900 gives 400x300,
// starting 600 below the top.
void VQVideoWnd::PlaceNavigation()
{
    VQNavWindow* window = navigation.Window();
    if (!navigation.WindowExists() || !window)
        return;
    const int32_t third = height() / 3;
    const int32_t w = third * 4 / 3;
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    window->setGeometry(origin.x(), origin.y() + height() - third, w, third);
    window->update();
}

void VQVideoWnd::setupNavigationWindow()
{
    if (navigation.WindowExists() && navigation.Window())
        VQPlayerSetNavigationWindow(player, navigation.Window()->NativeWindow());
}
