// Overlay drawing for the GL renderer: the application draws on a
// transparent layer, and only the area it touched is rasterised and
// uploaded.
#pragma once

#include "foundation/rect.h"
#include "render/video_render_cb.h"

#include <cstdint>
#include <vector>

struct VQOverlayLayer {
    // Premultiplied ARGB32 (bytes B, G, R, A), area width x height, top row
    // first.
    std::vector<uint32_t> pixels;
    VQRect area;
};

// Calls one overlay slot on a transparent width x height layer; true
// when the callback drew anything, with its pixels in layer.
bool VQRecordOverlay(VQPlayerVideoRenderCB* callback, VQOverlaySlot slot, const VQPicture& picture,
                     int32_t width, int32_t height, int32_t user, VQOverlayLayer* layer);
