// The application's overlay drawer: the video renderer calls it between
// placing the picture and presenting it, on the player manager's thread.
// The context is a cairo context on the surface being drawn.
#pragma once

#include "foundation/rect.h"

#include <cstdint>

typedef struct _cairo cairo_t;
struct VQPicture;

// player/vqplayer.h declares the same class under the same guard.
#ifndef VQ_RENDER_CB_DECLARED
#define VQ_RENDER_CB_DECLARED
class VQPlayerVideoRenderCB {
public:
    virtual ~VQPlayerVideoRenderCB() = default;
    // Slot 0: on the picture itself; rect = (0, 0, width, height).
    virtual void OnDrawPicture(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                               int32_t user) = 0;
    // Slot 1: on the main window (or a sub-view); rect = its client area.
    virtual void OnDrawWindow(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                              int32_t user) = 0;
    // Slot 2: on the navigation window; rect = its client area.
    virtual void OnDrawNavigation(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                                  int32_t user) = 0;
};
#endif
