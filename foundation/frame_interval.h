// The frame interval the engine assumes wherever a stream gives none: the
// timer's first interval for a new client, a player's first mean frame
// spacing, and the spacing of frames whose stream declares no rate.
#pragma once

#include <cstdint>

// Milliseconds between frames (25 frames a second).
constexpr int32_t kVQDefaultFrameInterval = 40;
