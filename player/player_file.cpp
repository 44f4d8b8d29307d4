// The file player: its worker, request handling and trick play.
#include "player/player_file.h"

#include "codec/video_decoder.h"
#include "render/audio_render_base.h"
#include "source/splitter_base.h"

namespace {

constexpr int32_t kIdleWaitMs = 16;

bool isReverseState(int32_t s)
{
    return s == kVQStateReverse || s == kVQStateReverseFast || s == kVQStateReverseSlow;
}

int32_t fileWorkerRoutine(void* argument)
{
    static_cast<VQPlayerFile*>(argument)->ThreadMain();
    return 0;
}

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
}

VQPlayerFile::~VQPlayerFile()
{
    worker.Stop(-1);
    reverse.reset();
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
    return worker.Start(fileWorkerRoutine, this);
}

int32_t VQPlayerFile::Seek(int64_t ms, int32_t mode)
{
    auto guard = LockState();
    pendingSeekMode = mode;
    pendingSeekTarget = ms;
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
    if (out)
        *out = splitter->duration;
    return 1;
}

void VQPlayerFile::Close()
{
    worker.Stop(-1);
    reverse.reset();
    VQPlayerBase::Close();
}

void VQPlayerFile::ReportEnd()
{
    {
        auto guard = LockState();
        requestedState = kVQStatePause;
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

void VQPlayerFile::SettleRequest(int32_t applied)
{
    auto guard = LockState();
    if (requestedState == applied)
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
        VQFramePrepare(&frame);
        const int32_t result = splitter->ReadNextFrame(&frame);
        if (result == E_VQ_END) {
            while (DrainOne()) {
            }
            wait = kIdleWaitMs;
            QueueEndMarker();
            continue;
        }
        if (result < 0)
            break; // a read error ends the worker; the last picture stays
        wait = 0;
        if (state != kVQStatePlay && !VQIsVideoFrameType(frame.packet.type))
            continue;
        DecodeFrame(frame);
    }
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
    const int32_t saved = state;
    VQTimerSuspension suspended(this);
    Flush();
    ResetAudioPath();
    state = kVQStatePause;
    if (mode == 1) {
        splitter->SeekTime(target);
        DecodeUntil(target, 1);
    }
    state = saved;
    if (reverse) {
        reverse.reset();
        BuildReverse();
    }
}

void VQPlayerFile::ApplyState()
{
    int32_t wanted, wantedSpeed;
    {
        auto guard = LockState();
        wanted = requestedState;
        wantedSpeed = requestedSpeed;
    }
    const int32_t oldState = state;
    const int32_t oldSpeed = speed;
    bool changed = false;
    if (state != wanted) {
        lastShown = prevShown = -1;
        int32_t next = wanted;
        switch (wanted) {
        case kVQStatePlay:
            reverse.reset();
            Resync();
            break;
        case kVQStateStepForward:
            reverse.reset();
            state = kVQStatePause;
            Resync();
            StepForward();
            SettleRequest(wanted);
            next = kVQStatePause;
            break;
        case kVQStateStepBack:
            reverse.reset();
            state = kVQStatePause;
            StepBack();
            SettleRequest(wanted);
            next = kVQStatePause;
            break;
        case kVQStateReverse:
        case kVQStateReverseFast:
        case kVQStateReverseSlow:
            if (!reverse && BuildReverse() == 1)
                needsResync = 1;
            break;
        case kVQStateFast:
        case kVQStateSlow:
            reverse.reset();
            Resync();
            ResetAudioPath();
            break;
        default:
            reverse.reset();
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

void VQPlayerFile::PositionBefore(int64_t t, int64_t p, VQFrame* key)
{
    splitter->SetPosition(p);
    VQFramePrepare(key);
    if (splitter->FindPrevKeyFrame(key) == 0 && key->packet.timestamp >= t) {
        VQFramePrepare(key);
        splitter->FindPrevKeyFrame(key);
    }
}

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
    const int64_t t = current.header.timestamp;
    const int64_t p = current.header.position;
    if (t >= splitter->duration)
        return;
    VQFrame frame;
    PositionBefore(t, p, &frame);
    for (bool reached = false; !reached && !IsStopping();) {
        const int32_t result = ReadAndDecode(&frame);
        if (result != 0 && result != E_VQ_END)
            return; // a read error: stays to be resynced
        if (result == E_VQ_END && !DrainOne())
            reached = true; // nothing more comes: the one on screen was the last
        // Pictures up to the one on screen are decoded and dropped unseen.
        while (VQPictureNode* node = pictures.TakeReady()) {
            const bool atScreen = node->record->header.timestamp >= t;
            clearHeader(node->record);
            pictures.PutFree(node);
            if (atScreen) {
                reached = true;
                break;
            }
        }
    }
    needsResync = 0;
}

void VQPlayerFile::StepForward()
{
    VQTimerSuspension suspended(this);
    if (splitter->duration != 0 && current.header.timestamp >= splitter->duration) {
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
        ReportEnd();
    } else {
        const int64_t shownPosition = node->record->header.position;
        PresentPicture(node);
        if (audioRender)
            audioRender->object->DropUntil(shownPosition);
    }
    pictures.PutFree(node);
}

void VQPlayerFile::StepBack()
{
    VQTimerSuspension suspended(this);
    Flush();
    ResetAudioPath();
    const int64_t t = current.header.timestamp;
    const int64_t p = current.header.position;
    if (t == 0 || p == 0) {
        FinishAtEnd();
        return;
    }
    VQFrame frame;
    PositionBefore(t, p, &frame);
    VQPictureNode* before = nullptr; // the latest picture before the one on screen
    bool reached = false;
    bool atEnd = false;
    bool drained = false;
    while (!reached && !IsStopping()) {
        // At the end the decoder gives the pictures it holds back, one a turn.
        const int32_t result = atEnd ? E_VQ_END : ReadAndDecode(&frame);
        if (result == E_VQ_END) {
            atEnd = true;
            if (!DrainOne()) {
                if (!drained)
                    QueueEndMarker();
                break;
            }
            drained = true;
        } else if (result < 0) {
            if (before)
                pictures.PutFree(before);
            return;
        }
        while (VQPictureNode* node = pictures.TakeReady()) {
            if (node->record->header.flags & kVQHeaderEndOfStream ||
                node->record->header.timestamp >= t) {
                // Back at the picture on screen (or past the last picture).
                pictures.PutReady(node);
                reached = true;
                break;
            }
            if (before)
                pictures.PutFree(before);
            before = node;
        }
    }
    if (before) {
        PresentPicture(before);
        pictures.PutFree(before);
    } else {
        FinishAtEnd();
    }
    pictures.FlushReady();
    endSent = 0;
    needsResync = 1;
}

void VQPlayerFile::FinishAtEnd()
{
    QueueEndMarker();
    while (VQPictureNode* node = pictures.TakeReady()) {
        clearHeader(node->record);
        pictures.PutFree(node);
    }
    ReportEnd();
}

int32_t VQPlayerFile::BuildReverse()
{
    if (reverse)
        return 1;
    reverse.reset(new (std::nothrow) VQReverseCache());
    if (!reverse)
        return 0;
    VQTimerSuspension suspended(this);
    Flush();
    const int64_t t = current.header.timestamp;
    const int64_t p = current.header.position;
    VQReverseCache& cache = *reverse;
    if (t == 0 || p == 0) {
        cache.segmentStart = cache.segmentEnd = t;
        cache.segmentStartPosition = cache.segmentEndPosition = p;
        return 1;
    }
    VQFrame key;
    PositionBefore(t, p, &key);
    const int32_t saved = state;
    state = kVQStateIdle; // pictures take the normal path; the timer shows none
    cache.segmentStart = cache.segmentEnd = key.packet.timestamp;
    cache.segmentStartPosition = cache.segmentEndPosition = key.position;

    VQFrame frame;
    for (bool done = false; !done && !IsStopping();) {
        const int32_t result = ReadAndDecode(&frame);
        if (result != 0 && result != E_VQ_END)
            return 1; // read error: nothing published, state stays Idle
        if (result == E_VQ_END) {
            DrainOne();
            done = true;
        }
        while (VQPictureNode* node = pictures.TakeReady()) {
            if (node->record->header.timestamp >= t || node->record->header.flags) {
                clearHeader(node->record);
                pictures.PutFree(node);
                done = true;
                break;
            }
            cache.Collect(node);
            pictures.PutFree(node);
        }
    }
    splitter->SetPosition(cache.segmentStartPosition);
    cache.Publish();
    state = saved;
    Flush();
    return 1;
}

void VQPlayerFile::DeliverPicture(VQPictureNode* holder)
{
    if (!reverse || !isReverseState(state)) {
        VQPlayerBase::DeliverPicture(holder);
        return;
    }
    VQReverseCache& cache = *reverse;
    bool startReached = false;
    if (holder->record->header.timestamp < cache.segmentEnd) {
        cache.Collect(holder);
    } else {
        // The decoder has come back to the group collected before: that
        // group is complete. Go one group further back.
        prevShown = -1;
        if (videoDecoder)
            videoDecoder->object->Reset();
        inFlight = 0;
        splitter->SetPosition(cache.segmentStartPosition);
        VQFrame key;
        VQFramePrepare(&key);
        const int32_t found = splitter->FindPrevKeyFrame(&key);
        if (found < 0 && cache.segmentEndPosition == cache.segmentStartPosition) {
            startReached = true;
        } else {
            cache.segmentEnd = cache.segmentStart;
            cache.segmentEndPosition = cache.segmentStartPosition;
            cache.segmentStart = key.packet.timestamp;
            cache.segmentStartPosition = key.position;
            cache.Publish();
        }
    }
    if (VQPictureNode* next = cache.TakeNextReady()) {
        if (VQPictureNode* node = TakeFreeNode()) {
            std::swap(next->record, node->record);
            QueuePicture(node);
        }
        return;
    }
    if (startReached)
        QueueEndMarker();
}
