// Mapping of the engine's codec identifiers to FFmpeg codec ids, for the
// decoders and parsers that hand streams to FFmpeg.
#pragma once

#include <cstdint>

// FFmpeg codec id (AVCodecID value) for a video identifier, 0 for any other.
int32_t VideoCodecToFFmpeg(uint32_t codec);
// FFmpeg codec id for an audio identifier, 0 for any other.
int32_t AudioCodecToFFmpeg(uint32_t codec);
