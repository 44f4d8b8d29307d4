// Drawing helpers for the video window's overlays on a cairo context.
#pragma once

#include "player/vqplayer.h"

#include <cairo.h>

// A 1-pixel solid RGB(0, 255, 0) frame through the four corners of r
// (inclusive pixel coordinates); the context's state is restored after.
void DrawGreenFrame(cairo_t* context, const VQRect& r);

// Text with the context's current font and source, its top-left corner at
// (x, y).
void DrawOverlayText(cairo_t* context, double x, double y, const char* text);
