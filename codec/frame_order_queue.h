// Gives every frame of a video stream its presentation-order number. Frames
// arrive in decoding order; a reference frame is held back until the next one
// arrives, because only then is it known how many frames it precedes.
#pragma once

#include "foundation/media_records.h"
#include "foundation/vq_data.h"

#include <cstdint>

class VQFrameOrderQueue {
public:
    static constexpr int32_t kQueuedSlots = 4;

    VQFrameOrderQueue() = default;
    VQFrameOrderQueue(const VQFrameOrderQueue&) = delete;
    VQFrameOrderQueue& operator=(const VQFrameOrderQueue&) = delete;

    // Takes in the next frame in decoding order, copying its bytes. 0 when it
    // was refused (records still ready to be handed out) or dropped (a fifth
    // non-reference frame behind one reference frame, or out of memory).
    int32_t Put(const VQPacket& frame);
    // Makes the held reference frame and the frames queued behind it ready,
    // for the end of the input. 1 when something became ready.
    int32_t Flush();
    // Copies the next ready record to *frame; 0 when none is ready.
    int32_t Take(VQPacket* frame);
    bool HasReady() const { return readyCount > 0; }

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
    VQBuffer& selectedReference() { return referenceToggle == 0 ? referenceA : referenceB; }
    VQBuffer& heldBuffer() { return referenceToggle == 0 ? referenceB : referenceA; }
    bool holdsReference() { return heldBuffer().len > 0 && heldReference.type != 0; }
    void releaseHeldReference();
};

inline bool VQIsReferenceFrameType(int32_t type)
{
    return type == kVQFrameKey || type == kVQFramePredicted;
}
