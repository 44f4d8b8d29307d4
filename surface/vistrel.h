/* Vistrel: shows packed YUY2 images at a fixed rectangle of the X screen.
 * A display surface holds one YUY2 image of its creation size; each image
 * handed to it replaces the surface's top-left part and the whole surface is
 * then shown, scaled, at the destination rectangle over whatever lies there.
 *
 * Each surface has its own X connection (the display named by $DISPLAY) and
 * is independent of every other one. A surface is used by one thread at a
 * time; the library takes no locks. */
#ifndef VISTREL_H
#define VISTREL_H

#include <stdint.h>

#if defined(__GNUC__)
#define VISTREL_API __attribute__((visibility("default")))
#else
#define VISTREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Creation parameters: the surface size in pixels and the destination
 * rectangle in screen coordinates (right and bottom exclusive). The mode is
 * ignored: the surface is always an off-screen image copied to the screen. */
typedef struct DisplaySurfaceParams {
    int32_t width;
    int32_t height;
    int32_t mode;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} DisplaySurfaceParams;

/* One image: the first byte of the top row, the size in pixels and the bytes
 * from one row to the next. Each pair of pixels is the bytes Y0, U, Y1, V. */
typedef struct DisplaySurfaceImage {
    const uint8_t* data;
    int32_t width;
    int32_t height;
    int32_t stride;
} DisplaySurfaceImage;

typedef struct DisplaySurface DisplaySurface;

/* Creates a surface (nothing is drawn until the first image); null on
 * failure: no X display, a size or rectangle that is empty or beyond what X
 * can address, or no usable visual. */
VISTREL_API DisplaySurface* DisplaySurfaceCreate(const DisplaySurfaceParams* params);

/* Copies the part of the image that fits into the surface's top-left corner
 * and shows the whole surface at the destination rectangle; it is on the
 * screen when the call returns. 0 for a null surface or image, or an image
 * with pixels but no data; 1 otherwise. */
VISTREL_API int32_t DisplaySurfaceShowImage(DisplaySurface* surface,
                                            const DisplaySurfaceImage* image);

/* Removes the surface's window and frees everything. 0 for a null surface,
 * 1 otherwise. */
VISTREL_API int32_t DisplaySurfaceDestroy(DisplaySurface* surface);

#ifdef __cplusplus
}
#endif

#endif
