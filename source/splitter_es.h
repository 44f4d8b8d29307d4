// Raw elementary video streams (H.264 and H.265 Annex B, MPEG-1/2 video, MPEG-4 Part 2,
// AVS) as files: the stream's parser cuts it into pictures on the scanning
// thread, each index entry is the picture's bytes in the file, and pictures
// are timed in display order at the rate the stream declares (25 per second
// when it declares none).
#pragma once

#include "source/container_probe.h"
#include "source/splitter_scanned.h"

#include <cstdint>
#include <memory>

// A splitter for the raw stream kind, or null when the kind is not one or
// memory runs out. name is the file the scanner reads.
std::unique_ptr<VQPlayerSplitterBase> VQElementaryStreamSplitterCreate(VQContainer kind, const char* name);

// Bytes of a frame before its first unit of picture data (its sequence-level
// headers: parameter sets, sequence and group headers), for the codec.
int32_t VQHeaderBytesBeforePicture(uint32_t codec, const uint8_t* bytes, int32_t size);
