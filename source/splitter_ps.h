// MPEG-1 system and MPEG-2 program streams (DVD .vob with its private audio
// streams) as files: the scanner walks the packs, cuts the first video stream
// into pictures with the stream's parser and the first audio stream (MPEG
// audio, AC-3 or DVD LPCM) into frames, and times them by their PTS; each
// index entry names the PES packet where its frame's bytes begin, and reading
// a frame gathers the stream's payload from there.
#pragma once

#include "source/splitter_scanned.h"

#include <memory>

// A splitter for the program-stream file name, or null when memory runs out.
std::unique_ptr<VQPlayerSplitterBase> VQProgramStreamSplitterCreate(const char* name);
