// VQVideoSeekerWnd: the black strip under the position slider; pressing and
// dragging on it previews the picture at the matching time in VQSeekerDlg,
// a small window floating just above the strip, drawn by a seeker player.
#pragma once

#include "app/native_view.h"
#include "player/vqplayer.h"

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <string>

class VQSeekerDlg : public QDialog {
public:
    VQSeekerDlg();
    ~VQSeekerDlg() override;

    // Replaces the seeker player by one on path drawing into the video
    // area; 1 when it opened.
    int32_t AttachSeeker(const std::string& path);
    void DestroySeeker();
    VQNativeView* VideoArea() const { return video_; }

    VQPlayerHandle* seeker = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VQNativeView* video_ = nullptr;
};

class VQVideoSeekerWnd : public QWidget {
public:
    explicit VQVideoSeekerWnd(QWidget* parent);
    ~VQVideoSeekerWnd() override;

    // Creates the preview dialog's window, hidden.
    void CreatePreview();
    // Destroys the seeker player and the preview dialog.
    void DestroyPreview();
    VQSeekerDlg* Preview() const { return preview_; }

    // Shows the preview for strip position x: places the dialog above the
    // strip and seeks the seeker player.
    void ShowPreview(int32_t x);
    void HidePreview();

    // The last time asked of the seeker player (-1 none).
    int64_t lastSeek = -1;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    VQSeekerDlg* preview_ = nullptr;
};
