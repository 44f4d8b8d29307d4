// Overlays are recorded first and rasterised over their ink extents, so a
// thin frame or a few labels cost far less than a full layer per frame.
#include "render/gl/overlay_layer.h"

#include "render/video_render_base.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

// The callback draws into a cairo recording surface, which keeps the drawing operations instead of
// pixels. Their ink extents, rounded outwards and clipped to the layer, become the layer's area,
// and the recording is then replayed into a pixel buffer of just that size. The contents of layer
// count only when the result is true.
bool VQRecordOverlay(VQPlayerVideoRenderCB* callback, VQOverlaySlot slot, const VQPicture& picture,
                     int32_t width, int32_t height, int32_t user, VQOverlayLayer* layer)
{
    if (!callback || width <= 0 || height <= 0)
        return false;
    const cairo_rectangle_t bounds{0, 0, static_cast<double>(width), static_cast<double>(height)};
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &bounds);
    cairo_t* context = cairo_create(recording);
    VQCallRenderCallback(callback, slot, context, picture, VQRect{0, 0, width, height}, user);
    cairo_destroy(context);
    double x = 0, y = 0, w = 0, h = 0;
    cairo_recording_surface_ink_extents(recording, &x, &y, &w, &h);
    // Rounding outwards keeps partly covered edge pixels: ink from 10.4 to 15.6 gives columns 10
    // up to, not including, 16.
    const int32_t left = std::max(0, static_cast<int32_t>(std::floor(x)));
    const int32_t top = std::max(0, static_cast<int32_t>(std::floor(y)));
    const int32_t right = std::min(width, static_cast<int32_t>(std::ceil(x + w)));
    const int32_t bottom = std::min(height, static_cast<int32_t>(std::ceil(y + h)));
    bool drawn = false;
    if (cairo_surface_status(recording) == CAIRO_STATUS_SUCCESS && right > left && bottom > top) {
        const int32_t areaWidth = right - left;
        const int32_t areaHeight = bottom - top;
        // Clears what an earlier overlay left, since the replay blends over the buffer.
        layer->pixels.assign(static_cast<size_t>(areaWidth) * areaHeight, 0);
        layer->area = VQRect{left, top, right, bottom};
        // The image draws straight into pixels, so the vector must not be resized until it is
        // destroyed.
        cairo_surface_t* image = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(layer->pixels.data()), CAIRO_FORMAT_ARGB32, areaWidth,
            areaHeight, areaWidth * 4);
        cairo_t* replay = cairo_create(image);
        // Moves layer point (left, top) to the image's origin.
        cairo_set_source_surface(replay, recording, -left, -top);
        cairo_paint(replay);
        cairo_destroy(replay);
        cairo_surface_flush(image);
        drawn = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(image);
    }
    cairo_surface_destroy(recording);
    return drawn;
}
