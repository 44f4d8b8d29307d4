// The off-screen YUY2 surface of a display surface and the way it reaches the
// screen: through an XVideo port (the server converts and scales) or through
// software conversion to BGRX.
#pragma once

#include <cstdint>

class SurfaceWindow;

// The four bytes of one pair of black pixels: Y0, U, Y1, V.
constexpr uint8_t kYuy2Black[4] = {16, 128, 16, 128};

class SurfaceOutput {
public:
    virtual ~SurfaceOutput() = default;

    // The YUY2 surface: first byte of the top row and bytes per row. Its
    // rows hold at least the surface width rounded up to a pair of pixels.
    virtual uint8_t* rows() = 0;
    virtual int pitch() const = 0;

    // Draws the whole surface into the window, scaled to the window's size,
    // and brings the window to the front. Returns once the server has drawn.
    virtual void present(SurfaceWindow& window) = 0;
};

// Fills a YUY2 area of the given size (in pairs of pixels) with black.
void FillYuy2Black(uint8_t* rows, int pitch, int pairsPerRow, int height);
