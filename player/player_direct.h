// VQPlayerDirect: the player kind that has no source of its own; the caller hands it frames.
#pragma once

#include "player/player_base.h"

class VQPlayerDirect : public VQPlayerBase {
public:
    VQPlayerDirect() : VQPlayerBase(kVQPlayerDirect) {}
    ~VQPlayerDirect() override { Close(); }
};
