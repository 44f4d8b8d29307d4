// A native child window that the engine draws into: Qt neither paints it nor
// keeps a backing store for it, and the X server clears it to black.
#pragma once

#include "player/vqplayer.h"

#include <QWidget>

class VQNativeView : public QWidget {
public:
    explicit VQNativeView(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // The X11 window id the engine draws into (created on first use).
    VQWindow NativeWindow();
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    // Fills the window with black; subclasses add their own reaction.
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setBlackBackground();
};
