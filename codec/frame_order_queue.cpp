// Presentation-order numbering of frames in decoding order.
#include "codec/frame_order_queue.h"

// Numbers frames by display position while handing them out in decoding order. Put holds a
// reference frame and queues the non-reference frames behind it; the next reference, or Flush,
// releases the group into output, and Take must empty it before Put accepts more. With I P B B P,
// the first P is numbered 1 when held and 1 + 2 = 3 on release, and its B frames get 1 and 2.
void VQFrameOrderQueue::releaseHeldReference()
{
    VQBuffer& held = heldBuffer();
    output[0].payload = held.View();
    output[0].reserved = heldReference.reserved;
    output[0].type = heldReference.type;
    output[0].timestamp = heldReference.timestamp;
    output[0].index = heldReference.index + queuedCount;
    readyCount = queuedCount + 1;
    nextOut = 0;
    heldReference.type = 0;
}

int32_t VQFrameOrderQueue::Put(const VQPacket& frame, const VQFrameOrder* order)
{
    if (order && order->valid && (countMode_ || !typeRuleHolds())) {
        countMode_ = true;
        return putByCount(frame, *order);
    }
    if (countMode_) {
        // A frame whose order count could not be read: shown after every
        // frame seen so far.
        VQFrameOrder after;
        after.count = highestCount_ + 1;
        return putByCount(frame, after);
    }
    return putByType(frame);
}

int32_t VQFrameOrderQueue::putByType(const VQPacket& frame)
{
    if (readyCount > 0)
        return 0;

    if (VQIsReferenceFrameType(frame.type)) {
        const bool held = holdsReference();
        VQBuffer& target = selectedReference();
        if (!target.Assign(frame.payload.data, frame.payload.len))
            return 0;
        if (held) {
            releaseHeldReference();
        } else if (queuedCount > 0) {
            // Frames queued with no reference in front of them (the stream
            // began with them): hand them out now rather than mix them with
            // the frames that follow the new reference.
            readyCount = queuedCount + 1;
            nextOut = 1;
        }
        heldReference = frame;
        heldReference.payload = target.View();
        heldReference.index = frameCounter;
        referenceToggle ^= 1;
        ++frameCounter;
        return 1;
    }

    if (queuedCount >= kQueuedSlots)
        return 0;
    VQBuffer& slot = queued[queuedCount];
    if (!slot.Assign(frame.payload.data, frame.payload.len))
        return 0;
    VQPacket& out = output[queuedCount + 1];
    out = frame;
    out.payload = slot.View();
    out.index = frameCounter - 1;
    ++queuedCount;
    ++frameCounter;
    return 1;
}

bool VQFrameOrderQueue::numberNext()
{
    Entry* lowest = nullptr;
    for (int32_t i = 0; i < windowCount; ++i) {
        Entry& entry = window[(windowHead + i) % kWindowSlots];
        if (!entry.numbered && (!lowest || entry.count < lowest->count))
            lowest = &entry;
    }
    if (!lowest)
        return false;
    lowest->numbered = true;
    lowest->packet.index = nextDisplay_++;
    --unnumbered_;
    return true;
}

int32_t VQFrameOrderQueue::putByCount(const VQPacket& frame, const VQFrameOrder& order)
{
    if (order.newEpoch)
        while (numberNext()) {
        }
    // A window about to fill whose oldest frame still waits: number frames
    // until it can leave, so that the window never stalls (the last slot
    // takes this frame).
    while (windowCount >= kWindowSlots - 1 && !window[windowHead].numbered && numberNext()) {
    }
    if (windowCount >= kWindowSlots)
        return 0; // the caller takes the ready frames first
    const int32_t at = (windowHead + windowCount) % kWindowSlots;
    VQBuffer& bytes = windowBytes[at];
    if (!bytes.Assign(frame.payload.data, frame.payload.len))
        return 0;
    Entry& entry = window[at];
    entry.packet = frame;
    entry.packet.payload = bytes.View();
    entry.count = order.count;
    entry.numbered = false;
    if (order.newEpoch || order.count > highestCount_ || windowCount == 0)
        highestCount_ = order.count;
    ++windowCount;
    ++unnumbered_;
    ++frameCounter;
    const int32_t depth = order.reorderDepth < 0 ? 0 : order.reorderDepth;
    while (unnumbered_ > depth || unnumbered_ > kMaxUnnumbered)
        numberNext();
    return 1;
}

int32_t VQFrameOrderQueue::Flush()
{
    if (countMode_) {
        while (numberNext()) {
        }
        if (windowCount > 0)
            return 1;
    }
    if (readyCount > 0)
        return 1;
    if (holdsReference()) {
        releaseHeldReference();
        return 1;
    }
    if (queuedCount > 0) {
        readyCount = queuedCount + 1;
        nextOut = 1;
        return 1;
    }
    return 0;
}

int32_t VQFrameOrderQueue::Take(VQPacket* frame)
{
    if (!frame)
        return 0;
    if (readyCount <= 0) {
        if (windowCount <= 0 || !window[windowHead].numbered)
            return 0;
        *frame = window[windowHead].packet;
        windowHead = (windowHead + 1) % kWindowSlots;
        --windowCount;
        return 1;
    }
    *frame = output[nextOut];
    ++nextOut;
    if (nextOut >= readyCount) {
        queuedCount = 0;
        readyCount = 0;
        nextOut = 0;
    }
    return 1;
}
