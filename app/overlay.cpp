// Overlay drawing on cairo contexts.
#include "app/overlay.h"

// Draws green outlines and text on a cairo context, restoring its drawing settings afterwards; a
// null context is ignored.
void DrawGreenFrame(cairo_t* context, const VQRect& r)
{
    if (!context)
        return;
    cairo_save(context);
    cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgb(context, 0, 1, 0);
    cairo_set_line_width(context, 1);
    // Pixel centres, so that each line covers exactly one row or column.
    const double x0 = r.left + 0.5, y0 = r.top + 0.5;
    // Right and bottom are drawn on, not excluded: a rectangle 0..10 covers columns 0 to 10.
    const double x1 = r.right + 0.5, y1 = r.bottom + 0.5;
    cairo_move_to(context, x0, y0);
    cairo_line_to(context, x1, y0);
    cairo_line_to(context, x1, y1);
    cairo_line_to(context, x0, y1);
    cairo_close_path(context);
    cairo_stroke(context);
    cairo_restore(context);
}

void DrawOverlayText(cairo_t* context, double x, double y, const char* text)
{
    if (!context || !text)
        return;
    cairo_font_extents_t extents;
    cairo_font_extents(context, &extents);
    cairo_save(context);
    // cairo places text by its baseline, so adding the ascent makes y the top of the line.
    cairo_move_to(context, x, y + extents.ascent);
    cairo_show_text(context, text);
    cairo_restore(context);
}
