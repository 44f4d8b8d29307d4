// Sub-view windows.
#include "app/sub_view_wnd.h"

#include "player/vqplayer.h"

VQSubViewWnd::VQSubViewWnd(QWidget* parent, VQPlayerHandle** playerRef)
    : VQNativeView(parent)
    , player(playerRef)
{
}

void VQSubViewWnd::paintEvent(QPaintEvent* event)
{
    VQNativeView::paintEvent(event);
    // Read through the pointer at each paint, so a player replaced since the last one is picked
    // up.
    if (player)
        VQPlayerSetRedrawAlways(*player);
}
