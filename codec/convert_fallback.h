// The engine's own fixed-point converters between pixel formats, used when
// libswscale is not available. Q14 integer coefficients; luma keeps no
// offset of 16 either way. Chroma is subsampled by taking the top-left
// sample of each block and upsampled by repetition. Formats 8 and 9 have no
// routines.
#pragma once

#include "foundation/image.h"

#include <cstdint>

// True when the table holds a routine for the pair.
bool HasFallbackRoutine(int32_t sourceFormat, int32_t destinationFormat);

// Converts the area both pictures cover (they are the same size in normal
// use) with the routine for their formats; does nothing when there is none
// or a plane the formats need is missing.
void ConvertImageFallback(VQImage* destination, const VQImage* source, int32_t flip);

// The colour equations of the routines, for single values.
struct VQColor3 {
    uint8_t c0; // Y or R
    uint8_t c1; // Cb or G
    uint8_t c2; // Cr or B
};
VQColor3 FallbackRgbToYuv(int r, int g, int b);
VQColor3 FallbackYuvToRgb(int y, int cb, int cr);
