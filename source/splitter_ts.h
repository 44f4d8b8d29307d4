// MPEG-2 transport streams (188-, 192- and 204-byte packets) as files: the
// scanner follows the first program with video or sound, cuts its first
// video stream into pictures and its first audio stream into sound frames
// with the streams' parsers and times both by their PTS on one clock (from
// the first key frame's); each index entry names the stream's PID and the
// packet where its frame's bytes begin, and reading a frame gathers the
// stream's payload from there.
#pragma once

#include "source/splitter_scanned.h"

#include <memory>

// A splitter for the transport-stream file name, or null when memory runs out.
std::unique_ptr<VQPlayerSplitterBase> VQTransportStreamSplitterCreate(const char* name);
