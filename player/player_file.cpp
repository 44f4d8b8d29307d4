// The file player: its worker, request handling and trick play.
#include "player/player_file.h"

#include "codec/decoder_threads.h"
#include "codec/nal_units.h"
#include "codec/pixel_format.h"
#include "codec/video_decoder.h"
#include "foundation/codec_id.h"
#include "render/audio_render_base.h"
#include "source/splitter_base.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

namespace {

constexpr int32_t kIdleWaitMs = 16;
// Reverse play waits this long for the timer to free a picture node.
constexpr int32_t kReverseWaitMs = 4;
// Frames read back from the end for the largest presentation time: more
// than any decoder holds back for reordering.
constexpr int32_t kEndFrames = 40;
// Tries of a fill or seek, each from twice as many key frames further back,
// when a decoder gives no picture from a key frame.
constexpr int32_t kFillAttempts = 12;
// Frames the look-ahead is given past the first picture of the cache's run:
// more than any decoder holds back (reordering, and a frame-threaded
// decoder's delay), so that a picture at or after it comes.
constexpr int32_t kAheadFramesPast = 64;
// The longest wait for the sound of an audio-only file to be heard.
constexpr int64_t kSoundEndWaitMs = 3000;

// Fast play: how far the decoding may lag the shown position before it
// skips to the next key frame: 100 ms of wall time at the speed, and at
// least one second of stream (about a group of pictures).
constexpr int64_t kFastCatchUpMs = 100;
constexpr int64_t kFastCatchUpLeastMs = 1000;
// Reverse fast play passes over pictures to keep up with the clock only
// above this many pictures a second (what the fastest screens show): below
// it every picture is shown, however late.
constexpr int64_t kScreenPicturesPerSecond = 120;
// There, once its pictures are this much wall time behind the clock (less
// than the timer's own lag, kFastLagMs, after which the clock would start
// again from the picture on screen), reverse fast play goes over to the
// clock's position; until then the timer shows the late pictures faster
// than the speed asks.
constexpr int64_t kReverseBehindMs = 500;
// Far behind its clock, reverse fast play starts the runs decoded ahead
// where the clock will be this much wall time later.
constexpr int64_t kReverseLeadMs = 200;

// A picture no other picture refers to: a B picture, and for H.264 one whose
// slices say so (a B picture may be a reference there).
bool isDisposable(const VQFrame& frame, uint32_t codec)
{
    if (frame.packet.type != kVQFrameBidir)
        return false;
    if (codec != kVQCodecH264)
        return true;
    const VQData& bytes = frame.packet.payload;
    if (!bytes.data || bytes.len < 4)
        return false;
    VQNalWalker walker(bytes.data, bytes.len);
    VQNalUnit unit;
    while (walker.Next(&unit)) {
        if (unit.header >= bytes.len)
            break;
        const uint8_t header = bytes.data[unit.header];
        if (NalIsSlice(VQNalSyntax::H264, NalUnitType(VQNalSyntax::H264, header)))
            return (header & 0x60) == 0; // nal_ref_idc 0
    }
    return false; // not in start-code form: cannot tell
}

bool isReverseState(int32_t s)
{
    return s == kVQStateReverse || s == kVQStateReverseFast || s == kVQStateReverseSlow;
}

int32_t fileWorkerRoutine(void* argument)
{
    static_cast<VQPlayerFile*>(argument)->ThreadMain();
    return 0;
}

// For nodes that go back to the pool unseen: no end flag or old timestamp may stay with them.
void clearHeader(VQPicture* picture)
{
    picture->header.flags = 0;
    picture->header.position = 0;
    picture->header.storedSize = 0;
    picture->header.tag = 0;
    picture->header.type = 0;
    picture->header.timestamp = 0;
}

} // namespace

VQPlayerFile::VQPlayerFile()
    : VQPlayerBase(kVQPlayerFile)
{
    requestWorker_ = &worker;
}

VQPlayerFile::~VQPlayerFile()
{
    requestWorker_ = nullptr;
    worker.Stop(-1);
    lookAhead.reset();
    for (std::unique_ptr<VQPictureLookAhead>& ahead : moreAhead_)
        ahead.reset();
    cache.reset();
    Close();
}

int32_t VQPlayerFile::AttachSplitter(std::unique_ptr<VQPlayerSplitterBase> s)
{
    if (!s || !s->opened)
        return 0;
    CopyFormat(&format, s->mediaFormat);
    if (!CreateComponents() || !RegisterPlayer())
        return 0;
    splitter = std::move(s);
    MeasureEnd();
    return 1;
}

int32_t VQPlayerFile::OpenFile(const char* name)
{
    if (!name)
        return 0;
    std::unique_ptr<VQPlayerSplitterBase> s = VQPlayerSplitterCreateByFileName(name);
    if (!s)
        return 0;
    return AttachSplitter(std::move(s));
}

int32_t VQPlayerFile::Start()
{
    if (!splitter)
        return 0;
    if (!endMeasured_)
        MeasureEnd(); // a kind that attached its splitter its own way
    return worker.Start(fileWorkerRoutine, this);
}

int32_t VQPlayerFile::Seek(int64_t ms, int32_t mode)
{
    auto guard = LockState();
    pendingSeekMode = mode;
    pendingSeekTarget = ms;
    guard.unlock();
    worker.Wake();
    return 0;
}

int32_t VQPlayerFile::GetPosition(int64_t* out, int32_t)
{
    if (out)
        *out = position == -1 ? 0 : position.load();
    return 1;
}

int32_t VQPlayerFile::GetDuration(int64_t* out, int32_t)
{
    if (!splitter) {
        if (out)
            *out = 0;
        return 0;
    }
    if (indexGrowing_ && duration_ == 0) {
        const int64_t last = splitter->duration;
        if (last > 0) {
            const int64_t spacing = format.video.frameDuration > 0 ? format.video.frameDuration : kVQDefaultFrameInterval;
            duration_ = last + spacing;
        }
    }
    if (out)
        *out = duration_;
    return 1;
}

void VQPlayerFile::MeasureEnd()
{
    endMeasured_ = true;
    // A file still being indexed (its extent not yet known) is not waited
    // for: playing starts at once.
    if (splitter->duration == 0 && splitter->extent >= kVQExtentWhileIndexing) {
        indexGrowing_ = true;
        return;
    }
    duration_ = splitter->duration.load();
    std::vector<int64_t> times;
    splitter->SetPosition(splitter->extent);
    VQFrame frame;
    for (int32_t i = 0; i < kEndFrames; ++i) {
        VQFramePrepare(&frame);
        if (splitter->ReadPrevFrame(&frame) != 0)
            break;
        if (VQIsVideoFrameType(frame.packet.type))
            times.push_back(frame.packet.timestamp);
    }
    splitter->SeekTime(0);
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    lastPicture_ = times.back();
    // The spacing of the last pictures, else the declared one.
    int64_t spacing = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t d = times[i] - times[i - 1];
        if (d > 0 && (spacing == 0 || d < spacing))
            spacing = d;
    }
    if (spacing == 0 && format.video.rateMode == 2)
        spacing = format.video.frameDuration;
    if (spacing <= 0)
        spacing = kVQDefaultFrameInterval;
    duration_ = std::max(duration_.load(), lastPicture_ + spacing);
}

void VQPlayerFile::Close()
{
    worker.Stop(-1);
    lookAhead.reset();
    for (std::unique_ptr<VQPictureLookAhead>& ahead : moreAhead_)
        ahead.reset();
    cache.reset();
    VQPlayerBase::Close();
}

void VQPlayerFile::ReportEnd()
{
    {
        auto guard = LockState();
        if (requestCount == appliedRequestCount_)
            requestedState = kVQStatePause;
        endReported_ = true;
        endRequestCount_ = appliedRequestCount_;
    }
    endSent = 0;
    // With the lock released: the application may make a request from here.
    if (callback)
        callback->OnEndOfStream(callbackUser);
}

void VQPlayerFile::OnEndOfStream()
{
    // Timer thread with the timer's lock held, or the worker presenting with
    // the timer client suspended.
    ReportEnd();
}

void VQPlayerFile::SettleRequest()
{
    auto guard = LockState();
    if (requestCount == appliedRequestCount_)
        requestedState = kVQStatePause;
}

void VQPlayerFile::ThreadMain()
{
    VQFrame frame;
    splitter->SeekTime(0);
    int32_t wait = 0;
    for (;;) {
        worker.WaitStop(wait);
        if (worker.stop)
            break;
        worker.wake = 0;
        ApplySeek();
        ApplyState();
        if (state != kVQStatePlay && audioRender && audioRender->object->IsPlaying())
            audioRender->object->Pause();
        if (state <= kVQStatePause || endSent) {
            wait = kIdleWaitMs;
            continue;
        }
        if (reversing_) {
            wait = ReverseOne() ? 0 : kReverseWaitMs;
            continue;
        }
        VQFramePrepare(&frame);
        const int32_t result = splitter->ReadNextFrame(&frame);
        if (result == E_VQ_END) {
            while (DrainOne()) {
            }
            wait = kIdleWaitMs;
            endReached_ = true;
            if (pictures.NodeCount() == 0)
                FinishSound();
            else
                QueueEndMarker();
            continue;
        }
        if (result < 0)
            break; // a read error ends the worker; the last picture stays
        wait = 0;
        if (state != kVQStatePlay && !VQIsVideoFrameType(frame.packet.type))
            continue;
        if (state == kVQStateFast && SkipInFast(frame))
            continue;
        if (frame.packet.type == kVQFrameAudio && state == kVQStatePlay)
            lastSound_ = frame.packet.timestamp;
        DecodeFrame(frame);
    }
}

void VQPlayerFile::ResetFastSkipping()
{
    skippingToKey_ = false;
    skipLeadingBefore_ = INT64_MIN;
    paceTarget.store(INT64_MIN, std::memory_order_relaxed);
    ++paceEpoch;
}

bool VQPlayerFile::SkipInFast(const VQFrame& frame)
{
    const int64_t t = frame.packet.timestamp;
    if (VQIsKeyFrameType(frame.packet.type)) {
        skipLeadingBefore_ = skippingToKey_ ? t : INT64_MIN;
        skippingToKey_ = false;
        return false;
    }
    if (skippingToKey_ || t < skipLeadingBefore_)
        return true;
    const int64_t s = speed < 1 ? 1 : speed.load();
    const int64_t target = paceTarget.load(std::memory_order_relaxed);
    if (target != INT64_MIN && t < target - std::max(s * kFastCatchUpMs, kFastCatchUpLeastMs)) {
        skippingToKey_ = true;
        return true;
    }
    // A picture nothing refers to that is already late would be replaced
    // on the screen at once: not decoded, so the decoding catches up.
    return target != INT64_MIN && t < target && isDisposable(frame, format.video.codec);
}

bool VQPlayerFile::FinishSound()
{
    // Without pictures there is no end marker for the timer to present: the
    // worker reports the end itself once the renderer has played every
    // sample given to it, the last ones short of a chunk too (or stands
    // still, or there is no sound to wait for).
    int64_t clock = -1;
    const bool playing = AudioClock(&clock);
    VQPlayerAudioRenderBase* audio = audioRender ? audioRender->object : nullptr;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (soundWaitStart_ < 0) {
        soundWaitStart_ = now;
        if (playing && lastSound_ >= 0 && audio)
            audio->FinishInput();
    }
    if (playing && lastSound_ >= 0 && audio && !audio->InputPlayed() && now - soundWaitStart_ < kSoundEndWaitMs)
        return false;
    soundWaitStart_ = -1;
    lastSound_ = -1;
    ReportEnd();
    return true;
}

void VQPlayerFile::ApplySeek()
{
    int32_t mode;
    int64_t target;
    {
        auto guard = LockState();
        mode = pendingSeekMode;
        target = pendingSeekTarget;
        pendingSeekMode = 0;
    }
    if (mode == 0)
        return;
    CancelLookAhead();
    const int32_t saved = state;
    VQTimerSuspension suspended(this);
    ResetFastSkipping();
    Flush();
    ResetAudioPath();
    RestartVideoDecoder();
    state = kVQStatePause;
    endReached_ = false;
    needsResync = 0;
    if (mode == 1) {
        if (lastPicture_ >= 0 && target > lastPicture_)
            target = lastPicture_; // past the last picture: the last one
        splitter->SeekTime(target);
        VQFrame key;
        VQFramePrepare(&key);
        // The key frame the decoding starts at (a peek reads past it on some
        // splitters: the position is put back).
        if (splitter->PeekNextFrame(&key) == 0) {
            splitter->SetPosition(key.position);
        } else {
            key.packet.timestamp = INT64_MAX; // the search starts at the end
            key.position = splitter->extent;
        }
        int32_t outcome = DecodeUntil(target, 1);
        // A decoder that gives no picture from the key frame found (an intra
        // picture it cannot start at) decodes from the key frame before it.
        const int64_t keyTime = key.packet.timestamp;
        const int64_t keyPosition = key.position;
        int64_t lastStart = keyPosition;
        for (int32_t attempt = 0; attempt < kFillAttempts && !(outcome & kVQDecodeShown) &&
                                  !IsStopping();
             ++attempt) {
            if (!PositionBefore(keyTime, keyPosition, &key, (1 << attempt) - 1) ||
                key.position == lastStart)
                break;
            lastStart = key.position;
            Flush();
            RestartVideoDecoder();
            outcome = DecodeUntil(target, 1);
        }
        endReached_ = (outcome & kVQDecodeEnded) != 0;
        // Past the last picture the reader stands at the end: playing on
        // starts again from the beginning.
    }
    state = saved;
    if (reversing_)
        StartReverse();
}

void VQPlayerFile::RestartFromBeginning()
{
    VQTimerSuspension suspended(this);
    Flush();
    ResetAudioPath();
    RestartVideoDecoder();
    splitter->SeekTime(0);
    needsResync = 0;
    endReached_ = false;
    lastSound_ = -1;
    soundWaitStart_ = -1;
}

void VQPlayerFile::ApplyState()
{
    int32_t wanted, wantedSpeed;
    // A request made after the end was reported but before the worker
    // paused (the state still Play) is a new one.
    bool renewed = false;
    {
        auto guard = LockState();
        wanted = requestedState;
        wantedSpeed = requestedSpeed;
        appliedRequestCount_ = requestCount;
        if (endReported_ && requestCount != endRequestCount_) {
            renewed = true;
            endReported_ = false;
        }
    }
    const int32_t oldState = state;
    const int32_t oldSpeed = speed;
    bool changed = false;
    if (state != wanted || (renewed && !isReverseState(wanted))) {
        lastShown = prevShown = -1;
        ResetFastSkipping();
        int32_t next = wanted;
        const bool wasReversing = reversing_;
        if (!isReverseState(wanted))
            reversing_ = false;
        switch (wanted) {
        case kVQStatePlay:
        case kVQStateFast:
        case kVQStateSlow:
            CancelLookAhead();
            // Reading may have reached the end with pictures still to show
            // (paused after fast play): only the last picture on screen
            // means the end.
            if (endReached_ && !wasReversing &&
                (lastPicture_ < 0 || current.header.timestamp >= lastPicture_))
                RestartFromBeginning();
            else
                Resync();
            if (wanted != kVQStatePlay)
                ResetAudioPath();
            break;
        case kVQStateStepForward: {
            state = kVQStatePause;
            // The timer presents nothing while the step reads the picture on
            // screen (fast play may still be presenting one).
            VQTimerSuspension suspended(this);
            // After steps back the next picture is usually in the cache:
            // shown from there, the decoder is resynced only when needed.
            if (!(needsResync && cache && PresentCached(cache->After(current.header.timestamp)))) {
                Resync();
                StepForward();
            }
            SettleRequest();
            next = kVQStatePause;
            break;
        }
        case kVQStateStepBack:
            state = kVQStatePause;
            StepBack();
            SettleRequest();
            next = kVQStatePause;
            break;
        case kVQStateReverse:
        case kVQStateReverseFast:
        case kVQStateReverseSlow:
            if (!reversing_)
                StartReverse();
            break;
        default:
            break;
        }
        auto guard = LockState();
        state = next;
        changed = true;
    }
    if (speed != wantedSpeed) {
        speed = wantedSpeed;
        changed = true;
    }
    if (changed && callback)
        callback->OnStateChanged(oldState, state, oldSpeed, speed, callbackUser);
}

bool VQPlayerFile::PositionBefore(int64_t t, int64_t p, VQFrame* key, int32_t skip)
{
    splitter->SetPosition(p);
    for (;;) {
        VQFramePrepare(key);
        if (splitter->FindPrevKeyFrame(key) != 0)
            return false;
        if (key->packet.timestamp < t)
            break;
    }
    for (int32_t i = 0; i < skip; ++i) {
        VQFrame earlier;
        VQFramePrepare(&earlier);
        if (splitter->FindPrevKeyFrame(&earlier) != 0) {
            splitter->SetPosition(key->position); // the first key frame
            break;
        }
        key->packet.timestamp = earlier.packet.timestamp;
        key->position = earlier.position;
    }
    return true;
}

// A result of 0 does not promise a new picture: sound is skipped and the decoder may hold a
// picture back. Callers check the ready queue after each call.
int32_t VQPlayerFile::ReadAndDecode(VQFrame* frame)
{
    VQFramePrepare(frame);
    const int32_t result = splitter->ReadNextFrame(frame);
    if (result < 0)
        return result;
    if (VQIsVideoFrameType(frame->packet.type))
        DecodeFrame(*frame);
    return 0;
}

void VQPlayerFile::Resync()
{
    if (!needsResync)
        return;
    VQTimerSuspension suspended(this);
    Flush();
    ResetAudioPath();
    RestartVideoDecoder();
    needsResync = 0;
    const int64_t t = current.header.timestamp;
    const int64_t p = current.header.position;
    if (lastPicture_ >= 0 && t >= lastPicture_) {
        splitter->SetPosition(splitter->extent);
        endReached_ = true;
        return;
    }
    VQFrame frame;
    int64_t lastStart = -1;
    for (int32_t attempt = 0; attempt < kFillAttempts && !IsStopping(); ++attempt) {
        if (!PositionBefore(t, p, &frame, (1 << attempt) - 1)) {
            // The picture on screen is the first: play on from the start.
            splitter->SeekTime(0);
            return;
        }
        if (frame.position == lastStart)
            return;
        lastStart = frame.position;
        if (attempt > 0) {
            Flush();
            RestartVideoDecoder();
        }
        bool came = false; // the decoder gave a picture from this key frame
        for (bool reached = false; !reached && !IsStopping();) {
            const int32_t result = ReadAndDecode(&frame);
            if (result != 0 && result != E_VQ_END) {
                needsResync = 1; // a read error: stays to be resynced
                return;
            }
            if (result == E_VQ_END && !DrainOne())
                reached = true;
            // Pictures up to the one on screen are decoded and dropped unseen.
            while (VQPictureNode* node = pictures.TakeReady()) {
                came = true;
                const int64_t shown = node->record->header.timestamp;
                if (shown > t) {
                    pictures.PutReady(node); // the picture on screen never came: show the next
                    reached = true;
                    break;
                }
                clearHeader(node->record);
                pictures.PutFree(node);
                if (shown == t) {
                    reached = true;
                    break;
                }
            }
        }
        if (came)
            return;
    }
}

void VQPlayerFile::StepForward()
{
    VQTimerSuspension suspended(this);
    if (lastPicture_ >= 0 && current.header.timestamp >= lastPicture_ && position != -1) {
        endReached_ = true;
        FinishAtEnd();
        return;
    }
    VQFrame frame;
    while (pictures.NodeCount() > 0 && pictures.ReadyCount() == 0) {
        if (IsStopping())
            return;
        const int32_t result = ReadAndDecode(&frame);
        if (result == E_VQ_END) {
            if (!DrainOne()) {
                QueueEndMarker();
                if (pictures.ReadyCount() == 0)
                    return; // nothing to show and no marker could be queued
            }
        } else if (result < 0) {
            return;
        }
    }
    VQPictureNode* node = pictures.TakeReady();
    if (!node)
        return;
    if (node->record->header.flags & kVQHeaderEndOfStream) {
        clearHeader(node->record);
        endReached_ = true;
        ReportEnd();
    } else {
        const int64_t shownPosition = node->record->header.position;
        PresentPicture(node);
        if (audioRender)
            audioRender->object->DropUntil(shownPosition);
    }
    pictures.PutFree(node);
}

bool VQPlayerFile::FillBefore(int64_t t, int64_t p)
{
    if (!cache) {
        // The bound is shared with the look-ahead's cache.
        cache.reset(new (std::nothrow) VQPictureCache(VQPictureCacheBudget() / 2));
        if (!cache) {
            RecordFailure(kVQPlayerNoMemory);
            return false;
        }
    }
    // The fill decodes on a decoder of its own making: whatever the player
    // decoded before must be decoded again once it is done.
    needsResync = 1;
    int64_t lastStart = -1;
    VQFrame key;
    VQFrame frame;
    for (int32_t attempt = 0; attempt < kFillAttempts && !IsStopping(); ++attempt) {
        // A decoder gives no picture from a key frame it cannot start at (an
        // intra picture without the parameter sets before it): each retry
        // starts twice as many key frames further back.
        if (!PositionBefore(t, p, &key, (1 << attempt) - 1))
            return false;
        if (key.position == lastStart)
            return false; // already the first key frame
        lastStart = key.position;
        RestartVideoDecoder();
        cache->BeginFill(t);
        filling_ = true;
        fillDone_ = false;
        bool complete = false;
        while (!fillDone_ && !IsStopping()) {
            const int32_t result = ReadAndDecode(&frame);
            if (result == E_VQ_END) {
                while (!fillDone_ && DrainOne()) {
                }
                complete = true;
                break;
            }
            if (result < 0)
                break;
        }
        filling_ = false;
        cache->EndFill(complete || fillDone_);
        if (cache->Before(t))
            return true;
        if (!complete && !fillDone_)
            return false; // a read error
    }
    return false;
}

bool VQPlayerFile::PresentCached(const VQPicture* picture)
{
    if (!picture)
        return false;
    // The copy goes to a record of its own, which the renderer gives its
    // previous picture back in: after the first steps its buffer is one
    // already in memory, where a pool node's may not have been made yet.
    VQPictureNode node;
    node.record = &stepPicture_;
    stepPicture_.header = picture->header;
    const bool copied = CopyImage(&stepPicture_.image, &picture->image, 0) != 0;
    if (copied) {
        PresentPicture(&node);
    } else {
        RecordFailure(kVQPlayerNoMemory);
        clearHeader(&stepPicture_);
    }
    return copied;
}

void VQPlayerFile::StepBack()
{
    VQTimerSuspension suspended(this);
    Flush();
    ResetAudioPath();
    const int64_t t = current.header.timestamp;
    const int64_t p = current.header.position;
    const VQPicture* before = position == -1 ? nullptr : (cache ? cache->Before(t) : nullptr);
    // Across the run's start: the run before, decoded ahead (waited for),
    // else decoded now.
    if (!before && position != -1 && TakeLookAhead(t, true) == VQPictureLookAhead::kReady)
        before = cache->Before(t);
    if (!before && position != -1 && FillBefore(t, p))
        before = cache->Before(t);
    needsResync = 1;
    if (!PresentCached(before)) {
        FinishAtEnd();
        return;
    }
    endReached_ = false;
    endSent = 0;
    StartLookAhead();
}

// Both callers keep the timer suspended, so nothing is presented while the queue is emptied; the
// end is reported directly instead of through the marker.
void VQPlayerFile::FinishAtEnd()
{
    QueueEndMarker();
    while (VQPictureNode* node = pictures.TakeReady()) {
        clearHeader(node->record);
        pictures.PutFree(node);
    }
    ReportEnd();
}

void VQPlayerFile::StartReverse()
{
    VQTimerSuspension suspended(this);
    Flush();
    ResetAudioPath();
    reversing_ = true;
    endReached_ = false;
    needsResync = 1;
    // The clock of reverse fast play starts again from the first picture.
    ResetFastSkipping();
    reverseNoCatchUp_ = false;
    reverseAt_ = position == -1 ? 0 : current.header.timestamp;
    reverseAtPosition_ = position == -1 ? 0 : current.header.position;
}

int64_t VQPlayerFile::ReverseClockTarget() const
{
    const int64_t target = paceTarget.load(std::memory_order_relaxed);
    const VQPicture* first = cache ? cache->First() : nullptr;
    if (state.load() != kVQStateReverseFast || target == INT64_MIN || !first || cache->Count() < 2)
        return INT64_MIN;
    const int64_t spacing = (cache->Last()->header.timestamp - first->header.timestamp) / (cache->Count() - 1);
    if (spacing <= 0 || int64_t{speed.load()} * 1000 <= kScreenPicturesPerSecond * spacing)
        return INT64_MIN;
    return target;
}

bool VQPlayerFile::ReverseOne()
{
    if (pictures.FreeCount() == 0)
        return false;
    const int64_t s = speed.load();
    const int64_t target = ReverseClockTarget();
    const int64_t from = reverseAt_;
    bool caughtUp = false;
    if (target != INT64_MIN && !reverseNoCatchUp_ &&
        reverseAt_ - target > std::max(s * kReverseBehindMs, kFastCatchUpLeastMs)) {
        // Far behind the clock: the next picture is the latest at or before
        // its position, from a run decoded ahead that holds it; without one,
        // the runs from where the clock will be once they are decoded are
        // decoded ahead, and the timer shows what is queued meanwhile.
        reverseAt_ = target + 1;
        caughtUp = true;
        if (!(cache && cache->Before(reverseAt_)) && TakeLookAhead(reverseAt_, false) == VQPictureLookAhead::kNone &&
            reverseAt_ - s * kReverseLeadMs > 0) {
            reverseAt_ -= s * kReverseLeadMs;
            if (cache)
                cache->Clear();
            StartLookAheadFrom(reverseAt_, reverseAtPosition_);
            if (TakeLookAhead(reverseAt_, false) == VQPictureLookAhead::kPending)
                return false;
        }
    }
    const VQPicture* next = cache ? cache->Before(reverseAt_) : nullptr;
    if (!next) {
        // The run before, decoded ahead: while it is still decoded the timer
        // shows the pictures already queued.
        const VQPictureLookAhead::Result ahead = TakeLookAhead(reverseAt_, false);
        if (ahead == VQPictureLookAhead::kPending)
            return false;
        if (ahead == VQPictureLookAhead::kReady)
            next = cache->Before(reverseAt_);
    }
    // Without it, decoded here.
    if (!next && FillBefore(reverseAt_, reverseAtPosition_))
        next = cache->Before(reverseAt_);
    if (!next && caughtUp) {
        // The clock is before the first picture: the pictures before the
        // last one queued are shown down to the first, every one.
        reverseNoCatchUp_ = true;
        reverseAt_ = from;
        if (FillBefore(reverseAt_, reverseAtPosition_))
            next = cache->Before(reverseAt_);
    }
    if (!next) {
        QueueEndMarker(); // the start is reached
        return false;
    }
    VQPictureNode* node = pictures.TakeFree();
    if (!node)
        return false;
    node->record->header = next->header;
    if (!CopyImage(&node->record->image, &next->image, 0)) {
        RecordFailure(kVQPlayerNoMemory);
        clearHeader(node->record);
        pictures.PutFree(node);
        return false;
    }
    reverseAt_ = next->header.timestamp;
    reverseAtPosition_ = next->header.position;
    QueuePicture(node);
    StartLookAhead();
    return true;
}

void VQPlayerFile::CancelLookAhead()
{
    aheadLimit_ = -1;
    for (int32_t i = 0; i < kMaxAheadRuns; ++i) {
        aheadJobs_[i].limit = -1;
        VQPictureLookAhead* ahead = i == 0 ? lookAhead.get() : moreAhead_[i - 1].get();
        if (ahead)
            ahead->Cancel();
    }
}

VQPictureLookAhead::Result VQPlayerFile::TakeLookAhead(int64_t t, bool wait)
{
    // The run ending at t, else (reverse fast play catching up) one from a
    // key frame before t to past it.
    int32_t at = -1;
    for (int32_t i = 0; i < kMaxAheadRuns && at < 0; ++i)
        if (aheadJobs_[i].limit == t)
            at = i;
    for (int32_t i = 0; i < kMaxAheadRuns && at < 0; ++i)
        if (aheadJobs_[i].limit > t && aheadJobs_[i].keyTime < t)
            at = i;
    VQPictureLookAhead* ahead = at < 0 ? nullptr : (at == 0 ? lookAhead.get() : moreAhead_[at - 1].get());
    if (!ahead)
        return VQPictureLookAhead::kNone;
    const VQPictureLookAhead::Result result = ahead->Take(aheadJobs_[at].limit, wait, &cache);
    if (result != VQPictureLookAhead::kPending)
        aheadJobs_[at].limit = -1;
    return result;
}

int32_t VQPlayerFile::AheadRunCount() const
{
    // Reverse fast play from 4x shows pictures faster than one decoder
    // makes them at large sizes.
    const VQPicture* first = cache ? cache->First() : nullptr;
    if (state.load() != kVQStateReverseFast || speed.load() < 4)
        return 1;
    if (!first)
        return aheadCount_; // between runs: as many as before
    // Every run decoded ahead holds about as many pictures as the one shown:
    // all of them together within the bound.
    const int64_t run = ImageSize(first->image.width, first->image.height, first->image.format) *
                        int64_t{cache->Count()};
    const int64_t fit = run > 0 ? VQPictureCacheBudget() / run - 1 : 1;
    const int64_t cores = VQGetDecoderThreads();
    return static_cast<int32_t>(std::clamp<int64_t>(std::min(fit, cores), 1, kMaxAheadRuns));
}

VQPictureLookAhead* VQPlayerFile::AheadAt(int32_t i)
{
    std::unique_ptr<VQPictureLookAhead>& slot = i == 0 ? lookAhead : moreAhead_[i - 1];
    if (!slot)
        slot.reset(new (std::nothrow) VQPictureLookAhead(VQPictureCacheBudget() / 2));
    return slot.get();
}

void VQPlayerFile::StartLookAhead()
{
    const VQPicture* first = cache ? cache->First() : nullptr;
    if (first)
        StartLookAheadFrom(first->header.timestamp, first->header.position);
}

void VQPlayerFile::StartLookAheadFrom(int64_t limit, int64_t p)
{
    if (!lookAheadDecoders)
        return;
    const int64_t shown = limit;
    const int32_t count = AheadRunCount();
    if (aheadLimit_ == limit && aheadCount_ == count)
        return;
    aheadLimit_ = limit;
    aheadCount_ = count;
    // Look-aheads sharing the cores share the decoder threads.
    const int32_t threads = count > 1 ? std::max<int32_t>(1, VQGetDecoderThreads() / count) : 0;
    // The chain of runs: each ends where the key frame of the one after it
    // (in display order) starts. A run already being decoded is kept.
    bool used[kMaxAheadRuns] = {};
    for (int32_t k = 0; k < count && limit > 0; ++k) {
        int32_t at = -1;
        for (int32_t i = 0; i < kMaxAheadRuns && at < 0; ++i) {
            VQPictureLookAhead* ahead = i == 0 ? lookAhead.get() : moreAhead_[i - 1].get();
            if (!used[i] && ahead && aheadJobs_[i].limit == limit && ahead->Has(limit))
                at = i;
        }
        if (at < 0) {
            // A look-ahead without a job (or with a passed one), else the
            // one whose run is the furthest back (needed last).
            for (int32_t i = 0; i < count && at < 0; ++i)
                if (!used[i] && (aheadJobs_[i].limit < 0 || aheadJobs_[i].limit > shown))
                    at = i;
            if (at < 0) {
                for (int32_t i = 0; i < count; ++i)
                    if (!used[i] && (at < 0 || aheadJobs_[i].limit < aheadJobs_[at].limit))
                        at = i;
            }
            if (at < 0)
                break;
            aheadJobs_[at].limit = -1;
            int64_t keyTime = -1;
            int64_t keyPosition = -1;
            if (!LaunchAhead(at, limit, p, threads, &keyTime, &keyPosition))
                break; // the start of the file, or a run decoded here when needed
            aheadJobs_[at] = {limit, keyTime, keyPosition};
        }
        used[at] = true;
        limit = aheadJobs_[at].keyTime;
        p = aheadJobs_[at].keyPosition;
    }
    // Runs off the chain (passed, or from before a seek) are dropped.
    for (int32_t i = 0; i < kMaxAheadRuns; ++i) {
        VQPictureLookAhead* ahead = i == 0 ? lookAhead.get() : moreAhead_[i - 1].get();
        if (!used[i] && aheadJobs_[i].limit >= 0 && ahead) {
            ahead->Cancel();
            aheadJobs_[i].limit = -1;
        }
    }
}

bool VQPlayerFile::LaunchAhead(int32_t i, int64_t limit, int64_t p, int32_t threads, int64_t* keyTime,
                               int64_t* keyPosition)
{
    VQPictureLookAhead* ahead = AheadAt(i);
    if (!ahead || !ahead->Prepare())
        return false;
    // The reading moves the splitter: what the player decodes next starts
    // again from a key frame.
    needsResync = 1;
    VQFrame frame;
    if (!PositionBefore(limit, p, &frame))
        return false; // the run starts the file
    *keyTime = frame.packet.timestamp;
    *keyPosition = frame.position;
    bool toEnd = false;
    for (int32_t past = 0; past < kAheadFramesPast && !IsStopping();) {
        VQFramePrepare(&frame);
        const int32_t result = splitter->ReadNextFrame(&frame);
        if (result == E_VQ_END) {
            toEnd = true;
            break;
        }
        if (result < 0)
            return false; // a read error: the run is decoded here when needed
        if (!VQIsVideoFrameType(frame.packet.type))
            continue;
        if (frame.format && (CompareFormat(&format, *frame.format) & kVQFormatChangeVideo))
            return false; // a new format: decoded here, where the decoder follows it
        if (!ahead->AddFrame(frame))
            return false;
        if (frame.position > p)
            ++past;
    }
    return ahead->Launch(lookAheadDecoders, format, limit, toEnd, threads);
}

void VQPlayerFile::DeliverPicture(VQPictureNode* holder)
{
    if (!filling_) {
        VQPlayerBase::DeliverPicture(holder);
        return;
    }
    if (!fillDone_ && !cache->Collect(holder))
        fillDone_ = true;
    clearHeader(holder->record);
}
