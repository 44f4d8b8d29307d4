// VQPlayerFile: the player kind that plays a local file read by a splitter, with trick play.
#pragma once

#include "player/player_base.h"

class VQPlayerFile : public VQPlayerBase {
public:
    VQPlayerFile() : VQPlayerBase(kVQPlayerFile) {}
    ~VQPlayerFile() override { Close(); }
};
