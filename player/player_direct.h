// VQPlayerDirect: a player with no source of its own; every operation keeps
// the base behaviour except that OpenFormat reports success.
#pragma once

#include "player/player_base.h"

class VQPlayerDirect : public VQPlayerBase {
public:
    VQPlayerDirect() : VQPlayerBase(kVQPlayerDirect) {}
    ~VQPlayerDirect() override { Close(); }
    int32_t OpenFormat(const VQMediaFormat&) override { return 1; }
};
