// Player kinds and play states.
#pragma once

#include <cstdint>

enum VQPlayerKind : int32_t {
    kVQPlayerFile = 0,
    kVQPlayerStreamRealTime = 1,
    kVQPlayerStreamFile = 2,
    kVQPlayerDirect = 3,
    kVQPlayerSeeker = 4,
};

enum VQPlayState : int32_t {
    kVQStateIdle = 0,
    kVQStatePause = 1,
    kVQStatePlay = 2,
    kVQStateFast = 3,
    kVQStateSlow = 4,
    kVQStateStepForward = 5,
    kVQStateReverse = 6,
    kVQStateReverseFast = 7,
    kVQStateReverseSlow = 8,
    kVQStateStepBack = 9,
};
