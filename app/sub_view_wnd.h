// VQSubViewWnd: a small native window beside the video window that the
// renderer fills with one region of the picture.
#pragma once

#include "app/native_view.h"
#include "player/vqplayer.h"

class VQSubViewWnd : public VQNativeView {
public:
    VQSubViewWnd(QWidget* parent, VQPlayerHandle** player);

    // The video window's player-handle pointer; null while being removed.
    VQPlayerHandle** player = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};
