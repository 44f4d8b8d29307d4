// VQNavDlg: the navigation window, a small borderless window showing the
// whole picture, with a green rectangle marking the part the video window
// shows; the rectangle is dragged with the mouse and resized with the wheel.
//
// Threads and locks (order: README "Locks"): everything runs on the GUI
// thread, except that the renderer's drawing thread reads the rectangle
// (NavRect, under rectLock_) and WindowExists (atomic). rectLock_ guards
// navRect against that reader; only the GUI thread writes navRect, always
// under rectLock_, so the GUI thread itself may read it without the lock.
#pragma once

#include "app/native_view.h"
#include "player/vqplayer.h"

#include <QPoint>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class VQVideoWnd;
class VQNavDlg;

// The navigation dialog's window, a tool window of the main dialog; forwards
// its mouse input to the navigation dialog.
class VQNavWindow : public VQNativeView {
public:
    VQNavWindow(VQNavDlg* owner, QWidget* dialog);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    VQNavDlg* dialog_;
};

class VQNavDlg {
public:
    VQNavDlg() = default;
    ~VQNavDlg();

    // Creates and shows the window for the given owner, as a tool window of
    // the owner's top-level window.
    void Show(VQVideoWnd* ownerWindow);
    // Destroys the window (navRect is reset by the owner).
    void Destroy();
    bool WindowExists() const { return exists_.load(); }
    // The rectangle, for any thread.
    VQRectF NavRect();
    // Sets the rectangle (GUI thread).
    void SetNavRect(const VQRectF& rect);
    VQNavWindow* Window() const { return window_.get(); }

    // Mouse handlers; w, h are the window's client size.
    void OnLButtonDown(QPoint p, int32_t w, int32_t h);
    void OnMouseMove(QPoint p, bool leftHeld, int32_t w, int32_t h);
    void OnLButtonUp(QPoint p, int32_t w, int32_t h);
    // Positive delta widens the rectangle, negative narrows it.
    void OnMouseWheel(int32_t delta);

    VQPlayerHandle** player = nullptr; // not used
    QPoint dragStart;
    QPoint dragNow;
    int32_t dragging = 0;
    VQVideoWnd* owner = nullptr;
    VQRectF navRect{0, 0, 1, 1};

private:
    std::mutex rectLock_;

    // Shifts the rectangle by dragNow - dragStart, kept inside the window.
    void move(int32_t w, int32_t h);
    void applyZoom();

    std::unique_ptr<VQNavWindow> window_;
    std::atomic<bool> exists_{false};
};
