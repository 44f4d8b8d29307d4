// VQPlayerStreamFile: a stream player that makes its feeder wait for room,
// so that no frame is lost; plays forwards at the requested speed.
#include "player/player_stream.h"

#include "source/frame_flat.h"

int32_t VQPlayerStreamFile::MakeRoom(const VQFrame& frame)
{
    const auto guard = LockRing();
    if (!FitStorage(frame)) {
        if (ring.usedBytes > 0)
            return 0; // larger than the ring: wait until the worker emptied it
        return DropFrame(frame, "no ring storage for it");
    }
    if (!ring.HasRoom(VQFrameFlatSize(frame)))
        return 0;
    if (!PutFrame(frame))
        return DropFrame(frame, "it cannot be flattened");
    return 1;
}

void VQPlayerStreamFile::ApplyState()
{
    auto guard = LockState();
    if (requestedState >= kVQStateIdle && requestedState < kVQStateReverse) {
        state = requestedState;
        speed = requestedSpeed;
    }
}

void VQPlayerStreamFile::OnTimerInterval(int32_t, void*, int32_t)
{
    framesPerTick = 1;
    int32_t c = FrameInterval();
    const int32_t s = speed.load() == 0 ? 1 : speed.load();
    if (state == kVQStateFast)
        c /= s;
    else if (state == kVQStateSlow)
        c *= s;
    ApplyTimerInterval(c);
}
