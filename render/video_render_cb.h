// The application's overlay drawer: the video renderer calls it between
// placing the picture and presenting it, on the player manager's thread or
// one of its draw threads (renderers of several players at once).
// The context is a cairo context on the surface being drawn.
#pragma once

#include "foundation/rect.h"

#include <cstdint>

typedef struct _cairo cairo_t;
struct VQPicture;

// The three places an overlay is drawn, one method of the callback each.
enum VQOverlaySlot : int32_t {
    kVQOverlayPicture = 0,    // OnDrawPicture
    kVQOverlayWindow = 1,     // OnDrawWindow
    kVQOverlayNavigation = 2, // OnDrawNavigation
    kVQOverlaySlotCount = 3,
};

// The renderer calls these with its render lock held (and the GL renderer's
// picture slot also with the display-device lock held): a callback draws on
// the context and reads its own state, and never calls back into the
// renderer, the display devices or code that creates or destroys players.
class VQPlayerVideoRenderCB {
public:
    virtual ~VQPlayerVideoRenderCB() = default;
    // kVQOverlayPicture: on the picture itself; rect = (0, 0, width, height).
    virtual void OnDrawPicture(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                               int32_t user) = 0;
    // kVQOverlayWindow: on the main window (or a sub-view); rect = its
    // client area.
    virtual void OnDrawWindow(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                              int32_t user) = 0;
    // kVQOverlayNavigation: on the navigation window; rect = its client area.
    virtual void OnDrawNavigation(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                                  int32_t user) = 0;
};
