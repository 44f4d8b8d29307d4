// Turning a decoded picture by a quarter, half or three quarters of a turn,
// for tracks whose pictures are meant to be shown turned (phones).
#pragma once

#include "foundation/image.h"

#include <cstdint>

// True when pictures of the format can be turned: planar formats whose
// chroma is subsampled alike in both directions (4:2:0, 4:4:4, gray, RGB
// planes).
bool CanRotateImage(int32_t format);

// Writes source turned clockwise by degrees (90, 180 or 270) into
// destination, which is reallocated only when its format or size differs;
// the timestamp and carried words come along. 0 when the format cannot be
// turned, the degrees are none of those or an allocation fails.
int32_t RotateImage(const VQImage& source, int32_t degrees, VQImage* destination);
