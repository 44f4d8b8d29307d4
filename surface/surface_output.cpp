// Helpers shared by both ways of showing the YUY2 surface.
#include "surface_output.h"

#include <cstddef>
#include <cstring>

void FillYuy2Black(uint8_t* rows, int pitch, int pairsPerRow, int height)
{
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rows + std::ptrdiff_t(y) * pitch;
        for (int pair = 0; pair < pairsPerRow; ++pair)
            std::memcpy(row + pair * 4, kYuy2Black, 4);
    }
}
