// The stream players' common machinery: pushes of frames, packets and bytes,
// the acceptance rule, the ring's feeding side, the worker and teardown.
#include "player/player_stream.h"

#include "codec/video_decoder.h"
#include "foundation/log.h"
#include "render/audio_render_base.h"
#include "source/frame_flat.h"
#include "source/vqg_format.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace {

constexpr int32_t kIdleWaitMs = 16;
// PushBytes hands the scanner at most this much at a time, so that the
// scanner never holds more than one pending packet and one piece.
constexpr int32_t kPushPiece = 1 << 20;
// A pending packet longer than this could never be queued in the largest
// ring (a stored payload grows by at most a quarter through escaping).
constexpr int64_t kScannerMaxPending = int64_t{kVQRingMaxBytes} * 5 / 4 + kPushPiece;
// The ring's size when sound comes before the first key frame.
constexpr int32_t kSoundFirstRingBytes = 1 << 20;
// How long the end of a stream waits at most for its sound to be heard.
constexpr auto kSoundEndWait = std::chrono::seconds(10);

void sleepPoll()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWaitMs));
}

int32_t streamWorkerRoutine(void* argument)
{
    static_cast<VQPlayerStreamBase*>(argument)->ThreadMain();
    return 0;
}

bool isReference(int32_t type)
{
    return type == kVQFrameKey || type == kVQFramePredicted;
}

// The sum is formed in 64 bits, so it can be compared with ring sizes without overflowing.
int64_t recordBytes(const VQFrame& frame)
{
    return int64_t{VQFrameFlatSize(frame)} + kVQRingRecordOverhead;
}

// One whole packet and nothing else.
bool isOnePacket(const VQData& bytes)
{
    // The check comes first, so that the length is read only from bytes that hold a packet header.
    // Trailing bytes make the sizes differ and send the input through the scanner.
    return VQGCheckPacket(bytes.data, bytes.len) &&
           int64_t{VQGReadLength(bytes.data)} + kVqgHeaderSize == bytes.len;
}

// The ring's first size. Sound that comes ahead of the first key frame gets
// room for the pictures that follow it (unless the stream has no video).
int32_t initialRingSize(const VQFrame& frame, int32_t limit, bool soundAlone)
{
    const int32_t size = VQFrameRingSize(frame, limit);
    if (frame.packet.type != kVQFrameAudio || soundAlone)
        return size;
    int32_t room = kSoundFirstRingBytes;
    if (limit > 0 && limit < room)
        room = limit;
    return size > room ? size : room;
}

} // namespace

VQPlayerStreamBase::VQPlayerStreamBase(int32_t kind)
    : VQPlayerBase(kind)
{
}

VQPlayerStreamBase::~VQPlayerStreamBase()
{
    // The worker runs ThreadMain on this object, so it must have ended before any member is
    // destroyed.
    worker.Stop(-1);
    scanner.reset();
}

int32_t VQPlayerStreamBase::OpenFormat(const VQMediaFormat& description)
{
    return OpenFormat(&description);
}

int32_t VQPlayerStreamBase::OpenFormat(const VQMediaFormat* description)
{
    {
        std::lock_guard<std::mutex> feed(feedLock_);
        soundAlone = description && description->video.codec == 0 && description->audio.codec != 0;
        holdSound = !soundAlone;
    }
    if (description)
        HandleFormatChange(description);
    return RegisterPlayer();
}

void VQPlayerStreamBase::ExpectPictures()
{
    std::lock_guard<std::mutex> feed(feedLock_);
    soundAlone = false;
    holdSound = true;
}

bool VQPlayerStreamBase::soundHeld() const
{
    return holdSound.load() && position.load() == -1;
}

int32_t VQPlayerStreamBase::Start()
{
    if (!worker.stop)
        return 1; // already running
    return worker.Start(streamWorkerRoutine, this);
}

int32_t VQPlayerStreamBase::SetRingLimit(int32_t limit)
{
    // Read where the ring is sized, under the ring lock.
    const auto guard = LockRing();
    // A ring that is already allocated keeps its size; the limit counts the next time one is
    // allocated.
    ringLimit = limit;
    return 1;
}

int32_t VQPlayerStreamBase::IsDrained()
{
    int32_t records;
    {
        const auto guard = LockRing();
        records = ring.count;
    }
    // The ring lock is released before the picture pool is asked, so the two are not held
    // together.
    return records == 0 && pictures.ReadyCount() == 0;
}

void VQPlayerStreamBase::OnEndOfStream()
{
    // Timer thread, timer lock held: only the callback, no player lock.
    endSent = 0;
    if (callback)
        callback->OnEndOfStream(callbackUser);
}

// --- feeding ---

int32_t VQPlayerStreamBase::PushFrame(const VQPacket* packet, const VQMediaFormat* description)
{
    if (!packet)
        return 0;
    VQFrame frame;
    GetLocalTime(&frame.captureTime);
    frame.packet = *packet;
    frame.format = const_cast<VQMediaFormat*>(description); // only read
    return QueueFrame(frame);
}

int32_t VQPlayerStreamBase::PushPacket(const VQData& bytes)
{
    // The feed lock keeps packets of different callers in order. It is not recursive, so code that
    // already holds it calls the Locked variants.
    std::lock_guard<std::mutex> feed(feedLock_);
    return pushPacketLocked(bytes);
}

int32_t VQPlayerStreamBase::pushPacketLocked(const VQData& bytes)
{
    if (!bytes.data || bytes.len <= 0 || !VQGParsePacket(&packet_, bytes.data, bytes.len))
        return 1; // not a packet: ignored
    // The first packet's time is the base for all later ones, until ResetStream sets it back to
    // -1.
    if (firstTimestamp == -1)
        firstTimestamp = packet_.timestamp;
    VQFrame frame;
    VQGPacketToFrame(&frame, &packet_, streamOffset, bytes.len, firstTimestamp);
    // The offset advances before the frame is queued, so refused frames count as well. Packets of
    // 100 and 250 bytes get offsets 0 and 100, and the next one gets 350.
    streamOffset += bytes.len;
    return queueFrameLocked(frame);
}

int32_t VQPlayerStreamBase::PushBytes(const VQData& bytes)
{
    std::lock_guard<std::mutex> feed(feedLock_);
    if (!bytes.data || bytes.len <= 0)
        return 1;
    // A whole packet skips the scanner only while the scanner holds nothing; otherwise it would
    // overtake the bytes pushed before it.
    if ((!scanner || scanner->Length() == 0) && isOnePacket(bytes))
        return pushPacketLocked(bytes);
    if (!scanner) {
        scanner.reset(new (std::nothrow) VQGScanner());
        if (!scanner)
            return 0;
        scanner->Reset(VQGScanner::kForward);
    }
    for (int32_t at = 0; at < bytes.len;) {
        const int32_t piece = bytes.len - at < kPushPiece ? bytes.len - at : kPushPiece;
        // Bytes that never form a packet are discarded before the new piece is added, and the scan
        // starts over with that piece.
        if (int64_t{scanner->Length()} + piece > kScannerMaxPending) {
            LogError("PushBytes drops %d bytes without a packet boundary", scanner->Length());
            scanner->Reset(VQGScanner::kForward);
        }
        if (!scanner->AddChunk(bytes.data + at, piece))
            return 0;
        at += piece;
        if (IsStopping())
            return 0;
        const uint8_t* packet = nullptr;
        int32_t size = 0;
        // One piece may complete several packets, or none. All that are complete are queued before
        // more bytes are added.
        while (scanner->NextPacket(&packet, &size)) {
            if (!pushPacketLocked(VQData{const_cast<uint8_t*>(packet), size}))
                return 0;
            if (IsStopping())
                return 0;
        }
    }
    return 1;
}

bool VQPlayerStreamBase::Accepts(int32_t type) const
{
    // Sound depends on no picture: taken from the first frame on, so that
    // what comes before the first key frame plays and the sound decoder
    // starts where the stream does.
    if (type == kVQFrameAudio)
        return true;
    if (keyCount == 0)
        return VQIsKeyFrameType(type); // a stream starts with a key frame
    if (keyCount == 1)
        return isReference(type); // the rest waits for a second reference
    return true;
}

int32_t VQPlayerStreamBase::DropFrame(const VQFrame& frame, const char* why)
{
    const int32_t type = frame.packet.type;
    LogError("stream player drops a frame of type %d (%d bytes): %s", type,
             frame.packet.payload.len, why);
    // Later frames build on a lost reference, so the stream has to start over with a key frame.
    if (isReference(type))
        keyCount = 0;
    NoteLost(type);
    return 1;
}

void VQPlayerStreamBase::NoteLost(int32_t type)
{
    if (VQIsVideoFrameType(type))
        lostVideo = true;
}

int32_t VQPlayerStreamBase::PutFrame(const VQFrame& frame)
{
    const bool video = VQIsVideoFrameType(frame.packet.type);
    // Only a video frame can carry the gap mark, so sound passes unchanged and leaves lostVideo
    // set for the next picture.
    if (!video || !lostVideo)
        return ring.Put(frame);
    VQFrame marked = frame;
    marked.flags |= kVQHeaderAfterGap;
    if (!ring.Put(marked))
        return 0;
    // Cleared only once the marked frame is in the ring. When Put fails, the next attempt marks
    // the frame again.
    lostVideo = false;
    return 1;
}

int32_t VQPlayerStreamBase::FitStorage(const VQFrame& frame)
{
    if (recordBytes(frame) <= ring.capacity)
        return 1;
    // A ring with records in it is not reallocated, since the records would be lost. The 0 tells
    // the caller to wait until the worker has emptied it. No lock is taken here, so the caller
    // must hold the ring lock.
    if (ring.usedBytes > 0)
        return 0;
    return ring.Allocate(VQFrameRingSize(frame, ringLimit));
}

int32_t VQPlayerStreamBase::QueueFrame(const VQFrame& frame)
{
    std::lock_guard<std::mutex> feed(feedLock_);
    return queueFrameLocked(frame);
}

int32_t VQPlayerStreamBase::queueFrameLocked(const VQFrame& frame)
{
    const int32_t type = frame.packet.type;
    if (VQIsVideoFrameType(type))
        videoPushed = true;
    if (!Accepts(type)) {
        NoteLost(type);
        return 1;
    }
    if (recordBytes(frame) > kVQRingMaxBytes)
        return DropFrame(frame, "larger than the largest ring");
    {
        const auto guard = LockRing();
        if (!ring.data && (VQIsKeyFrameType(type) || type == kVQFrameAudio) &&
            !ring.Allocate(initialRingSize(frame, ringLimit, soundAlone)))
            return 0;
    }
    if (isReference(type) && keyCount < INT32_MAX)
        ++keyCount;
    {
        const auto guard = LockRing();
        if (PutFrame(frame))
            return 1;
    }
    if (IsStopping())
        return 0;
    for (;;) {
        if (MakeRoom(frame))
            return 1;
        sleepPoll();
        if (IsStopping())
            return 0;
    }
}

int32_t VQPlayerStreamBase::FinishStream()
{
    std::lock_guard<std::mutex> feed(feedLock_);
    if (scanner) {
        const uint8_t* last = nullptr;
        int32_t size = 0;
        if (scanner->Flush(&last, &size) && !pushPacketLocked(VQData{const_cast<uint8_t*>(last), size}))
            return 0;
        scanner->Reset(VQGScanner::kForward);
    }
    keyCount = 0;
    VQFrame marker;
    marker.flags = kVQFrameEndOfStream;
    marker.packet.type = kVQFrameUnclassified;
    for (;;) {
        {
            const auto guard = LockRing();
            // Nothing was ever queued (no frame, or none the player could
            // start on): the marker still ends the stream.
            if (!ring.data && !ring.Allocate(VQFrameRingSize(marker, ringLimit)))
                return 0;
            if (ring.Put(marker))
                return 1;
        }
        if (IsStopping())
            return 0;
        sleepPoll();
    }
}

void VQPlayerStreamBase::ResetStream()
{
    std::lock_guard<std::mutex> feed(feedLock_);
    if (scanner)
        scanner->Reset(VQGScanner::kForward);
    firstTimestamp = -1;
    streamOffset = 0;
    keyCount = 0;
    lostVideo = false;
    videoPushed = false;
    const auto guard = LockRing();
    ring.Clear();
}

void VQPlayerStreamBase::Close()
{
    // The worker goes first, since it uses the ring and the decoders. A feeder waiting for room
    // sees IsStopping and returns, which frees the feed lock for ResetStream.
    worker.Stop(-1);
    ResetStream(); // waits for a feeder that is inside a push to return
    lastShown = prevShown = audioClock = -1;
    format.userData.len = 0;
    format.audio.config.len = 0;
    format.video.config.len = 0;
    format.flags = 0;
    for (uint8_t& v : format.version)
        v = 0;
    // Codec 0 stands for a part that is absent, so CreateComponents and CheckDecoders ask for no
    // decoder until a new description arrives.
    format.audio.codec = 0;
    format.video.codec = 0;
    VQPlayerBase::Close();
}

// --- the worker ---

int32_t VQPlayerStreamBase::takeFrame(VQFrame* frame, VQBuffer* payload, VQBuffer* raw,
                                      VQBuffer* formatBytes)
{
    // The bytes are copied out before the lock is released, so the feeder
    // may overwrite the record at once.
    const auto guard = LockRing();
    if (!ring.Take(frame))
        return 0;
    // The record has already left the ring, so when memory runs out the frame is lost. The -1 lets
    // the worker go on with the next one, whereas 0 means that the ring is empty.
    if (!payload->Assign(frame->packet.payload) || !raw->Assign(frame->raw) ||
        !formatBytes->Assign(frame->formatBytes))
        return -1;
    // The frame pointed into the ring; from here it points into the worker's own buffers and stays
    // valid until the next call reuses them.
    frame->packet.payload = payload->View();
    frame->raw = raw->View();
    frame->formatBytes = formatBytes->View();
    return 1;
}

void VQPlayerStreamBase::finishDecoding()
{
    while (DrainOne()) {
    }
    if (videoDecoder && videoDecoder->object)
        videoDecoder->object->Reset(); // ready for a stream that starts anew
    inFlight = 0;
    // Video that gave no picture (no description, so no decoder; no key
    // frame; a decoder that refused every frame) is a failure the embedder
    // is told of, and the stream still ends.
    if (videoPushed.exchange(false) && picturesDelivered == deliveredAtEnd)
        RecordFailure(kVQPlayerNoPicture);
    deliveredAtEnd = picturesDelivered;
    if (pictures.NodeCount() == 0 && !pictures.Build(kVQPicturePoolSize))
        RecordFailure(kVQPlayerNoMemory);
    finishSound();
    QueueEndMarker();
}

void VQPlayerStreamBase::finishSound()
{
    // The end is reported once the sound has been heard, its last samples
    // short of a chunk too; playing stops waiting (a pause, a stop).
    VQPlayerAudioRenderBase* audio = audioRender ? audioRender->object : nullptr;
    if (!audio || state != kVQStatePlay)
        return;
    if (!audio->IsPlaying() && !audio->Play()) // sound still held for a picture that never came
        return;
    audio->FinishInput();
    const auto deadline = std::chrono::steady_clock::now() + kSoundEndWait;
    while (!audio->InputPlayed() && !IsStopping() && std::chrono::steady_clock::now() < deadline) {
        sleepPoll();
        ApplyState();
        if (state != kVQStatePlay || !audio->IsPlaying())
            return;
    }
}

void VQPlayerStreamBase::decodeTaken(VQFrame& frame, const VQBuffer& formatBytes,
                                     VQMediaFormat* description)
{
    const int32_t type = frame.packet.type;
    if (type == kVQFrameUnclassified && (frame.flags & kVQFrameEndOfStream)) {
        finishDecoding();
        return;
    }
    if (VQIsVideoFrameType(type)) {
        frame.format = nullptr;
        if (formatBytes.len > 0 && VQGReadMediaFormat(formatBytes.data, formatBytes.len, description))
            frame.format = description;
        // A description that replaces the video decoder: the pictures the old
        // one still holds are shown first.
        const bool replacesVideo = frame.format && videoDecoder &&
                                   (CompareFormat(&format, *frame.format) & kVQFormatChangeVideo);
        while (replacesVideo && DrainOne()) {
        }
        DecodeFrame(frame);
    } else if (type == kVQFrameAudio) {
        // A description on a sound frame brings the sound that was not
        // described when the stream opened: its sound part is taken, the
        // video part stays the player's.
        if (formatBytes.len > 0 && VQGReadMediaFormat(formatBytes.data, formatBytes.len, description) &&
            (description->flags & kVQFormatHasAudio) && description->audio.codec != 0 &&
            (CompareFormat(&format, *description) & kVQFormatChangeAudio)) {
            CopyVideoPart(&description->video, format.video);
            description->flags = (description->flags & ~kVQFormatHasVideo) | (format.flags & kVQFormatHasVideo);
            std::memcpy(description->version, format.version, sizeof format.version);
            description->userData.len = 0;
            if (format.userData.len > 0)
                description->userData.Assign(format.userData.View());
            HandleFormatChange(description);
        }
        // Decodes only in Play, with a decoder and a renderer; held sound
        // queues up until the first picture is shown.
        if (audioDecoder && audioRender && state == kVQStatePlay) {
            if (!soundHeld() && !audioRender->object->IsPlaying())
                audioRender->object->Play();
            DecodeAudio(frame);
        }
    }
}

void VQPlayerStreamBase::ThreadMain()
{
    VQMediaFormat description;
    VQFrame frame;
    VQBuffer payload, raw, formatBytes;
    int32_t wait = kIdleWaitMs;
    for (;;) {
        worker.WaitStop(wait);
        if (worker.stop)
            break;
        worker.wake = 0;
        ApplyState();
        VQPlayerAudioRenderBase* audio = audioRender ? audioRender->object : nullptr;
        const int32_t now = state;
        if (now <= kVQStatePause) {
            if (audio && audio->IsPlaying())
                audio->Pause();
            wait = kIdleWaitMs;
            continue;
        }
        if (now == kVQStatePlay) {
            if (audio && !audio->IsPlaying() && !soundHeld())
                audio->Play();
        } else if (audio && audio->IsPlaying()) {
            ResetAudioPath();
            audio->Pause();
        }
        const int32_t taken = takeFrame(&frame, &payload, &raw, &formatBytes);
        if (taken == 0) {
            wait = kIdleWaitMs;
            continue;
        }
        wait = 0;
        if (taken > 0)
            decodeTaken(frame, formatBytes, &description);
    }
}
