// VQPlayerStreamRealTime: a stream player for live sources. When the ring is
// full it throws frames away instead of making the feeder wait, and it always
// plays at normal speed.
#include "player/player_stream.h"

#include "source/frame_flat.h"

#include <climits>
#include <cstring>

namespace {

bool isReference(int32_t type)
{
    return type == kVQFrameKey || type == kVQFramePredicted;
}

// Appends a record (its length, then its flat bytes), growing the buffer
// geometrically; it never holds more than the ring did.
bool keepRecord(VQBuffer* kept, const VQData& flat)
{
    const int64_t need = int64_t{kept->len} + sizeof flat.len + flat.len;
    if (need > INT32_MAX)
        return false;
    if (kept->capacity < need) {
        const int64_t grown = int64_t{kept->capacity} * 2;
        if (!kept->Reserve(static_cast<int32_t>(grown > need && grown <= INT32_MAX ? grown : need)))
            return false;
    }
    return kept->Append(reinterpret_cast<const uint8_t*>(&flat.len), sizeof flat.len) &&
           kept->Append(flat.data, flat.len);
}

} // namespace

int32_t VQPlayerStreamRealTime::MakeRoom(const VQFrame& frame)
{
    std::lock_guard<std::mutex> guard(ring.lock);
    const int32_t need = VQFrameFlatSize(frame);
    const int32_t type = frame.packet.type;

    // Take every record; copy out the ones to keep, since they are written
    // back into the same storage.
    kept_.len = 0;
    int64_t freed = 0;
    int32_t droppedReferences = 0;
    int32_t keptReferences = 0;
    VQFrame taken;
    VQData flat;
    while (ring.Take(&taken, &flat)) {
        const int32_t t = taken.packet.type;
        const bool keep = taken.formatBytes.len > 0 || t == kVQFrameAudio;
        if (keep && keepRecord(&kept_, flat)) {
            keptReferences += isReference(t) ? 1 : 0;
            continue;
        }
        freed += flat.len;
        droppedReferences += isReference(t) ? 1 : 0;
    }
    // Everything has been taken (a corrupt rest is dropped with it): the
    // kept records go back from offset 0.
    ring.Clear();
    if (droppedReferences > 0)
        keyCount = 0; // the stream restarts at the next key frame

    if (freed > need) {
        for (int32_t at = 0; at + static_cast<int32_t>(sizeof(int32_t)) <= kept_.len;) {
            int32_t length;
            std::memcpy(&length, kept_.data + at, sizeof length);
            at += sizeof length;
            ring.PutRecord(kept_.data + at, length);
            at += length;
        }
        const bool accepted = VQIsKeyFrameType(type) || (type == kVQFramePredicted && droppedReferences == 0);
        if (accepted && ring.Put(frame) && droppedReferences > 0)
            keyCount = 1; // the new key frame starts the stream again
        return 1;
    }
    // Not enough to free: the ring stays empty, the kept frames go too.
    if (keptReferences > 0)
        keyCount = 0;
    if (VQIsKeyFrameType(type)) {
        FitStorage(frame);
        keyCount = ring.Put(frame) ? 1 : 0;
    }
    return 1;
}

void VQPlayerStreamRealTime::ApplyState()
{
    auto guard = LockState();
    state = requestedState = kVQStatePlay;
    speed = requestedSpeed = 1;
}

void VQPlayerStreamRealTime::OnTimerInterval(int32_t, void*, int32_t)
{
    framesPerTick = 1;
    ApplyTimerInterval(FrameInterval());
}
