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

// Appends a record (its length, then its flat bytes with flags added),
// growing the buffer geometrically; it never holds more than the ring did.
bool keepRecord(VQBuffer* kept, const VQData& flat, uint32_t flags)
{
    const int64_t need = int64_t{kept->len} + sizeof flat.len + flat.len;
    if (need > INT32_MAX)
        return false;
    if (kept->capacity < need) {
        const int64_t grown = int64_t{kept->capacity} * 2;
        if (!kept->Reserve(static_cast<int32_t>(grown > need && grown <= INT32_MAX ? grown : need)))
            return false;
    }
    if (!kept->Append(reinterpret_cast<const uint8_t*>(&flat.len), sizeof flat.len))
        return false;
    const int32_t at = kept->len;
    return kept->Append(flat.data, flat.len) &&
           (flags == 0 || VQFrameFlatAddFlags(kept->data + at, flat.len, flags));
}

} // namespace

int32_t VQPlayerStreamRealTime::MakeRoom(const VQFrame& frame)
{
    const auto guard = LockRing();
    const int32_t need = VQFrameFlatSize(frame);
    const int32_t type = frame.packet.type;

    // Take every record; copy out the ones to keep, since they are written
    // back into the same storage.
    kept_.len = 0;
    int64_t freed = 0;
    int32_t droppedReferences = 0;
    int32_t keptReferences = 0;
    int32_t keptVideo = 0;
    // A video record was dropped since the last one kept: the next video
    // frame kept or queued follows a gap.
    bool gap = false;
    VQFrame taken;
    VQData flat;
    while (ring.Take(&taken, &flat)) {
        const int32_t t = taken.packet.type;
        const bool video = VQIsVideoFrameType(t);
        const bool keep = taken.formatBytes.len > 0 || t == kVQFrameAudio;
        if (keep && keepRecord(&kept_, flat, video && gap ? kVQHeaderAfterGap : 0)) {
            keptReferences += isReference(t) ? 1 : 0;
            keptVideo += video ? 1 : 0;
            gap = gap && !video;
            continue;
        }
        freed += flat.len;
        droppedReferences += isReference(t) ? 1 : 0;
        gap = gap || video;
    }
    // Everything has been taken (a corrupt rest is dropped with it): the
    // kept records go back from offset 0.
    ring.Clear();
    if (gap)
        lostVideo = true;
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
        if (!accepted || !PutFrame(frame))
            NoteLost(type);
        else if (droppedReferences > 0)
            keyCount = 1; // the new key frame starts the stream again
        return 1;
    }
    // Not enough to free: the ring stays empty, the kept frames go too.
    if (keptReferences > 0)
        keyCount = 0;
    if (keptVideo > 0)
        lostVideo = true;
    if (!VQIsKeyFrameType(type)) {
        NoteLost(type);
        return 1;
    }
    FitStorage(frame);
    keyCount = PutFrame(frame) ? 1 : 0;
    if (keyCount == 0)
        NoteLost(type);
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
