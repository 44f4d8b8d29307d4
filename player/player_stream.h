// The stream players: frames or VQG packets pushed by the caller.
// VQPlayerStreamRealTime drops frames when it falls behind;
// VQPlayerStreamFile makes the caller wait instead.
#pragma once

#include "player/player_base.h"

class VQPlayerStreamBase : public VQPlayerBase {
public:
    explicit VQPlayerStreamBase(int32_t kind) : VQPlayerBase(kind) {}
};

class VQPlayerStreamRealTime : public VQPlayerStreamBase {
public:
    VQPlayerStreamRealTime() : VQPlayerStreamBase(kVQPlayerStreamRealTime) {}
    ~VQPlayerStreamRealTime() override { Close(); }
};

class VQPlayerStreamFile : public VQPlayerStreamBase {
public:
    VQPlayerStreamFile() : VQPlayerStreamBase(kVQPlayerStreamFile) {}
    ~VQPlayerStreamFile() override { Close(); }
};
