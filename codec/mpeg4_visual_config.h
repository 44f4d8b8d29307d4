// The MPEG-4 Part 2 video configuration (ISO/IEC 14496-2): the visual object
// sequence's profile and level and the video object layer's size and rate.
#pragma once

#include <cstdint>

struct VQMpeg4VisualConfig {
    int32_t profileLevel = 0; // profile_and_level_indication
    int32_t width = 0; // 0 until a video object layer was read
    int32_t height = 0;
    int32_t timeResolution = 0; // vop_time_increment_resolution R
    int32_t fixedIncrement = 0; // fixed_vop_time_increment I, 1 without a fixed rate
    int32_t frameRate = 0; // R / I, or R when I is 0
};

// Walks the start codes of the bytes. Returns 1 after the first video object
// layer, or when the start codes run out before one (width and height stay
// 0); 0 when a visual object sequence code has no byte after it, or the first
// video object layer is cut short, fine-granularity scalable or not
// rectangular.
int32_t ReadMpeg4VisualConfig(const uint8_t* bytes, int32_t length, VQMpeg4VisualConfig* config);
