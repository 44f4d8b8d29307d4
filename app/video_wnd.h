// VQVideoWnd: the child window that shows the player's picture. It owns the
// application's file player, hears from it (VQPlayerCB), draws the overlays
// (VQPlayerVideoRenderCB), zooms into dragged regions with a zoom stack,
// takes snapshots, and carries the navigation window and the sub-views.
#pragma once

#include "app/nav_dlg.h"
#include "app/native_view.h"
#include "player/vqplayer.h"

#include <QEvent>
#include <QPoint>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class VQSubViewWnd;

// Events the player's callbacks post to the video window.
constexpr QEvent::Type kVQStateChangedEvent = static_cast<QEvent::Type>(QEvent::User + 0x47B);
constexpr QEvent::Type kVQEndOfStreamEvent = static_cast<QEvent::Type>(QEvent::User + 0x47C);

class VQPlayerEvent : public QEvent {
public:
    VQPlayerEvent(QEvent::Type type, int32_t first, int32_t second)
        : QEvent(type), first(first), second(second) {}
    const int32_t first;
    const int32_t second;
};

// Threads and locks (order: README "Locks"): the player calls
// OnStateChanged and OnEndOfStream on its worker and timer threads; they
// only post events to this window. The renderer calls the three overlay
// slots on the player manager's thread, during a draw pass. overlayLock_
// guards `selection_` between that thread and the GUI thread and is held
// only to copy or draw the rectangle; zoomMode is atomic; the navigation
// dialog guards its own rectangle. Everything else runs on the GUI thread.
class VQVideoWnd : public VQNativeView, public VQPlayerCB {
public:
    explicit VQVideoWnd(QWidget* parent);
    ~VQVideoWnd() override;

    // VQPlayerVideoRenderCB (manager thread).
    void OnDrawPicture(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                       int32_t user) override;
    void OnDrawWindow(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                      int32_t user) override;
    void OnDrawNavigation(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                          int32_t user) override;
    // VQPlayerCB (worker and timer threads).
    void OnStateChanged(int32_t oldState, int32_t newState, int32_t oldSpeed, int32_t newSpeed,
                        int32_t user) override;
    void OnAudioDecoded(const VQAudioBlock&, int32_t) override {}
    void OnPictureDecoded(const VQPicture&, int32_t) override {}
    void OnPicturePresent(const VQPicture&, int32_t) override {}
    void OnEndOfStream(int32_t user) override;

    // Replaces the player by a file player on path; 1 when it opened.
    int32_t AttachPlayer(const std::string& path);
    // Takes ownership of an opened player and sets it going as AttachPlayer
    // does (the current player is destroyed first).
    int32_t AdoptPlayer(VQPlayerHandle* handle);
    void DestroyPlayer();
    void SetZoomMode(int32_t on);
    // Writes the current picture as a bitmap file: 1 with *path set, 0
    // without a current picture, -1 when the file could not be written.
    int32_t Snapshot(std::string* path);

    // Takes the area (in the parent's coordinates): the whole of it, or
    // with visible sub-views the area less their column, which they fill.
    void Fill(const QRect& area);
    // Sub-views (check box "子区域").
    void CreateSubViews();
    void RemoveSubViews();
    void SetupViews(bool remove);
    // Navigation window (check box "导航").
    void ShowNavigation();
    void HideNavigation();
    void PlaceNavigation();

    // The zoom selection ends at (x, y): pushes the new zoom level.
    void FinishZoomSelection(int32_t x, int32_t y);
    // Right click: one zoom level back, or the dialog's full-screen toggle.
    void ZoomBack();

    // The selection being dragged, for any thread.
    VQRect Selection();
    void SetSelection(const VQRect& r);

    std::vector<VQRectF> zoomStack;
    std::atomic<int32_t> zoomMode{0};
    int32_t snapshotNumber = 0;
    VQPlayerHandle* player = nullptr;
    int32_t speed = 1;
    int32_t state = 0;
    VQSubViewWnd* subViews[4] = {nullptr, nullptr, nullptr, nullptr};
    VQNavDlg navigation;
    QPoint dragStart;
    QRect savedRect;
    // Set by the player's end-of-stream report (GUI thread), cleared by a
    // new player and by the dialog's requests that move away from the end.
    bool atEnd = false;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void clearSelection();
    // The video window and the sub-views in area: the sub-views in a column
    // at its right, a third of its height each.
    void placeSubViews(const QRect& area);

    std::mutex overlayLock_;
    VQRect selection_;

    void setupNavigationWindow();
};
