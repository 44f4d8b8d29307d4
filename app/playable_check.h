// Why a file cannot be played, asked of the engine's media access before
// the video window replaces its player: the file must open with the
// splitter factory the player uses, and its video must have a decoder.
#pragma once

#include <string>

// "" when the file opens and its video (if any) has a decoder, else the
// engine's reason.
std::string WhyFileCannotPlay(const std::string& path);
