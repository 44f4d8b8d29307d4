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

int32_t VQFrameOrderQueue::Put(const VQPacket& frame)
{
    if (readyCount > 0)
        return 0;

    if (VQIsReferenceFrameType(frame.type)) {
        // Both buffer choices follow referenceToggle, so the held frame must be released before
        // the toggle flips below.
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
    // The held reference took a number but is shown after this frame, hence one less than the
    // counter. A dropped frame uses up no number.
    out.index = frameCounter - 1;
    ++queuedCount;
    ++frameCounter;
    return 1;
}

int32_t VQFrameOrderQueue::Flush()
{
    // Records already waiting go first; a reference still held needs another Flush once Take has
    // emptied them.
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
    if (readyCount <= 0 || !frame)
        return 0;
    *frame = output[nextOut];
    ++nextOut;
    // readyCount is the end position in output, not the number left, so it also holds when nextOut
    // began at 1.
    if (nextOut >= readyCount) {
        queuedCount = 0;
        readyCount = 0;
        nextOut = 0;
    }
    return 1;
}
