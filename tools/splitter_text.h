// Shared by the splitter commands: opening a file through the splitter
// factory and the text forms of codecs and frames.
#pragma once

#include "player/vqplayer.h"

#include <cstdint>
#include <string>

// The container kind the factory chooses for the name: vqg, avi, mkv or mp4.
std::string VQToolContainerName(const std::string& path);
// Four-character codec identifier with trailing spaces removed.
std::string VQToolCodecName(uint32_t codec);
// "is a FIFO", "is a directory", ... when path names something other than a
// file read by position; empty for such a file and for a missing name.
std::string VQToolNotAFile(const std::string& path);
// Opens path with the splitter factory; on failure prints the error line
// and returns null.
VQMediaPtr<VQMediaFile> VQToolOpenFile(const std::string& command, const std::string& path);
