// Why a file cannot be played, asked of the engine's media access before
// the video window replaces its player: the file must open with the
// splitter factory the player uses, and its video must have a decoder. The
// check also reads the picture rate, for the frame number of the read-out.
#pragma once

#include <string>

struct VQPlayableCheck {
    // "" when the file opens and its video (if any) has a decoder, else the
    // engine's reason.
    std::string why;
    // The video's declared pictures per second, 0 when unknown.
    double frameRate = 0;
};

VQPlayableCheck CheckFilePlayable(const std::string& path);
