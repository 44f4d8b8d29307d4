// The cache of decoded pictures that reverse play shows backwards: pictures
// of the group being collected (in decoding order, at the front) and the
// pictures waiting to be shown (at the back, the next to show first).
#pragma once

#include "player/player_base.h"

#include <cstdint>

constexpr int32_t kVQReverseSlots = 1024;

struct VQReverseCache {
    VQReverseCache() = default;
    ~VQReverseCache();
    VQReverseCache(const VQReverseCache&) = delete;
    VQReverseCache& operator=(const VQReverseCache&) = delete;

    // Takes the node's picture into the next collect slot (exchanging it
    // with the slot's); drops it when the cache is full.
    void Collect(VQPictureNode* node);
    // Makes the collected pictures ready, newest first after the ready ones.
    void Publish();
    // The next ready slot's holder (taken off the ready count), or null.
    VQPictureNode* TakeNextReady();

    int64_t segmentStart = -1;
    int64_t segmentStartPosition = -1;
    int64_t segmentEnd = -1;
    int64_t segmentEndPosition = -1;
    int32_t collected = 0;
    int32_t ready = 0;
    VQPictureNode* slots[kVQReverseSlots] = {};
};
