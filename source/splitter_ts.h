// MPEG-2 transport streams (188-, 192- and 204-byte packets) as files: the
// scanner follows the first program with video, cuts its video stream into
// pictures with the stream's parser and times them by their PTS; each index
// entry names the packet where its picture's bytes begin, and reading a
// picture gathers the stream's payload from there.
#pragma once

#include "source/splitter_scanned.h"

#include <memory>

// A splitter for the transport-stream file name, or null when memory runs out.
std::unique_ptr<VQPlayerSplitterBase> VQTransportStreamSplitterCreate(const char* name);
