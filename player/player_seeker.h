// VQPlayerSeeker: the player kind that shows a local file one picture at a time on request.
#pragma once

#include "player/player_base.h"

class VQPlayerSeeker : public VQPlayerBase {
public:
    VQPlayerSeeker() : VQPlayerBase(kVQPlayerSeeker) {}
    ~VQPlayerSeeker() override { Close(); }
};
