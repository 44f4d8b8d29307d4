// Gives every frame of a video stream its presentation-order number. Frames
// arrive in decoding order and leave in decoding order, each numbered with
// its place in display order. Without display-order facts from the parser a
// reference frame is held back until the next one arrives, because only then
// is it known how many frames it precedes; with them (H.264 picture order
// counts) the frames are numbered as a decoder of the stream's reorder depth
// would output them, so B pyramids are numbered right too.
#pragma once

#include "foundation/media_records.h"
#include "foundation/vq_data.h"

#include <cstdint>

// What a parser knows of a frame's display order.
struct VQFrameOrder {
    int32_t valid = 0;
    // The frame restarts the order counts (an IDR picture): every frame
    // before it is displayed before it.
    int32_t newEpoch = 0;
    int64_t count = 0; // display order within the epoch (picture order count)
    int32_t reorderDepth = 0; // frames a decoder may hold back for display
};

class VQFrameOrderQueue {
public:
    static constexpr int32_t kQueuedSlots = 4;
    // Frames of the order-count path held at most; frames waiting for their
    // number beyond kMaxUnnumbered are numbered at once.
    static constexpr int32_t kWindowSlots = 48;
    static constexpr int32_t kMaxUnnumbered = 32;

    VQFrameOrderQueue() = default;
    VQFrameOrderQueue(const VQFrameOrderQueue&) = delete;
    VQFrameOrderQueue& operator=(const VQFrameOrderQueue&) = delete;

    // Takes in the next frame in decoding order, copying its bytes, with the
    // parser's display-order facts when it has them (null or not valid: the
    // frame-type rule). 0 when it was refused (type rule: records still ready
    // to be handed out) or dropped (type rule: a fifth non-reference frame
    // behind one reference frame; either: out of memory).
    int32_t Put(const VQPacket& frame, const VQFrameOrder* order = nullptr);
    // Makes every frame still held ready, for the end of the input. 1 when
    // something is ready.
    int32_t Flush();
    // Copies the next ready record to *frame; 0 when none is ready.
    int32_t Take(VQPacket* frame);
    bool HasReady() const
    {
        return readyCount > 0 || (windowCount > 0 && window[windowHead].numbered);
    }

    int32_t queuedCount = 0;
    int32_t referenceToggle = 0;
    int32_t readyCount = 0;
    int32_t nextOut = 0;
    int32_t frameCounter = 0;
    VQPacket heldReference;
    VQBuffer referenceA;
    VQBuffer referenceB;
    VQPacket output[1 + kQueuedSlots];
    VQBuffer queued[kQueuedSlots];

private:
    struct Entry {
        VQPacket packet;
        int64_t count = 0;
        bool numbered = false;
    };

    VQBuffer& selectedReference() { return referenceToggle == 0 ? referenceA : referenceB; }
    VQBuffer& heldBuffer() { return referenceToggle == 0 ? referenceB : referenceA; }
    bool holdsReference() { return heldBuffer().len > 0 && heldReference.type != 0; }
    bool typeRuleHolds() { return queuedCount > 0 || readyCount > 0 || holdsReference(); }
    void releaseHeldReference();
    int32_t putByType(const VQPacket& frame);
    int32_t putByCount(const VQPacket& frame, const VQFrameOrder& order);
    // Numbers the waiting frame with the lowest order count; false when none waits.
    bool numberNext();

    bool countMode_ = false;
    int32_t windowHead = 0;
    int32_t windowCount = 0;
    int32_t unnumbered_ = 0;
    int32_t nextDisplay_ = 0;
    int64_t highestCount_ = 0;
    Entry window[kWindowSlots];
    VQBuffer windowBytes[kWindowSlots];
};

inline bool VQIsReferenceFrameType(int32_t type)
{
    return type == kVQFrameKey || type == kVQFramePredicted;
}
