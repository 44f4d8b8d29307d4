// The player base: requests, registration with the timer and the manager,
// and the base behaviour of every slot.
#include "player/player_base.h"

#include "codec/audio_decoder.h"
#include "codec/video_decoder.h"
#include "foundation/thread.h"
#include "foundation/timer.h"
#include "player/player_manager.h"
#include "render/audio_render_base.h"
#include "source/splitter_base.h"

// Holds what the player kinds share: default answers for operations a kind leaves alone, the
// hand-over of requests, the showing of pictures and the ties to timer and manager. SetPlayState
// only records a request; the timer callback acts on the applied state instead. Close and the
// destructor both unregister first, so that neither the timer nor the manager reaches components
// being released.
VQPlayerBase::VQPlayerBase(int32_t kind)
    : typeCode(kind)
{
}

VQPlayerBase::~VQPlayerBase()
{
    UnregisterPlayer();
    splitter.reset();
    ReleaseComponents();
    // The player owns these nodes and their records apart from the pool, so both are deleted by
    // hand; unused entries are null.
    for (VQPictureNode*& holder : holders) {
        if (holder) {
            delete holder->record;
            delete holder;
            holder = nullptr;
        }
    }
    pictures.Release();
}

int32_t VQPlayerBase::OpenFormat(const VQMediaFormat&)
{
    return 0;
}

int32_t VQPlayerBase::AttachSplitter(std::unique_ptr<VQPlayerSplitterBase>)
{
    return 0;
}

int32_t VQPlayerBase::OpenFile(const char*)
{
    return 0;
}

int32_t VQPlayerBase::Seek(int64_t, int32_t)
{
    return 0;
}

int32_t VQPlayerBase::GetPosition(int64_t* out, int32_t)
{
    if (out)
        *out = 0;
    return 0;
}

int32_t VQPlayerBase::GetDuration(int64_t* out, int32_t)
{
    if (out)
        *out = 0;
    return 0;
}

int32_t VQPlayerBase::SetRingLimit(int32_t)
{
    return 1;
}

int32_t VQPlayerBase::PushBytes(const VQData&)
{
    return 0;
}

int32_t VQPlayerBase::PushPacket(const VQData&)
{
    return 0;
}

int32_t VQPlayerBase::PushFrame(const VQPacket*, const VQMediaFormat*)
{
    return 0;
}

int32_t VQPlayerBase::QueueFrame(const VQFrame&)
{
    return 0;
}

void VQPlayerBase::PresentPicture(VQPictureNode* node)
{
    VQPicture* picture = node ? node->record : nullptr;
    if (!picture)
        return;
    if (picture->header.flags & kVQHeaderEndOfStream) {
        OnEndOfStream();
    } else {
        if (callback)
            callback->OnPicturePresent(*picture, callbackUser);
        // Across a gap the previous picture gives no spacing.
        prevShown = (picture->header.flags & kVQHeaderAfterGap) ? -1 : lastShown.load();
        // prevShown took the old lastShown just above, so the order matters: after pictures at 40
        // and 80 they hold 40 and 80, a spacing of 40; across a gap prevShown is -1.
        lastShown = position = picture->header.timestamp;
        current.header = picture->header;
        if (videoRender && videoRender->object)
            videoRender->object->SubmitPicture(picture);
    }
    // The record is used again, and a left-over end flag could make a later picture count as the
    // end of the stream.
    VQFrameHeader& h = picture->header;
    h.flags = 0;
    h.position = 0;
    h.storedSize = 0;
    h.tag = 0;
    h.type = 0;
    h.timestamp = 0;
}

// On false *clock is left as it was, so callers must test the result before using it.
bool VQPlayerBase::AudioClock(int64_t* clock)
{
    std::lock_guard<std::mutex> guard(audioRenderLock_);
    if (!audioRender || !audioRender->object || !audioRender->object->IsPlaying())
        return false;
    *clock = audioRender->object->clock.load();
    return true;
}

// After the swap the parameter holds the old renderer and carries it out to the caller, so its
// destructor runs there, after the guard is gone. Passing null just removes the renderer.
std::unique_ptr<VQHandle<VQPlayerAudioRenderBase>> VQPlayerBase::SwapAudioRender(
    std::unique_ptr<VQHandle<VQPlayerAudioRenderBase>> render)
{
    std::lock_guard<std::mutex> guard(audioRenderLock_);
    audioRender.swap(render);
    return render;
}

int32_t VQPlayerBase::SetVolume(int32_t volume)
{
    std::lock_guard<std::mutex> guard(audioRenderLock_);
    if (!audioRender || !audioRender->object)
        return 0;
    audioRender->object->SetVolume(volume);
    return 1;
}

void VQPlayerBase::Close()
{
    UnregisterPlayer();
    ReleaseComponents();
    pictures.Release();
    splitter.reset();
}

void VQPlayerBase::SetCallback(VQPlayerCB* cb, int32_t user)
{
    callback = cb;
    callbackUser = user;
    if (videoRender && videoRender->object)
        videoRender->object->SetRenderCallback(cb, user);
}

void VQPlayerBase::SetWindow(VQWindow w)
{
    window = w;
    if (videoRender && videoRender->object)
        videoRender->object->SetWindow(w);
}

// A speed of 0 or -4 is stored as 1. The lock is dropped before Wake, since nothing may be called
// under it.
void VQPlayerBase::SetPlayState(int32_t newState, int32_t newSpeed)
{
    auto guard = LockState();
    requestedState = newState;
    requestedSpeed = newSpeed < 1 ? 1 : newSpeed;
    ++requestCount;
    guard.unlock();
    if (requestWorker_)
        requestWorker_->Wake();
}

int32_t VQPlayerBase::GetPlayState()
{
    auto guard = LockState();
    return state;
}

// The exchange succeeds only while failure is still kVQPlayerFine: code 2 followed by 1 leaves 2,
// even when two threads record at once.
void VQPlayerBase::RecordFailure(int32_t code)
{
    int32_t fine = kVQPlayerFine;
    if (code != kVQPlayerFine)
        failure.compare_exchange_strong(fine, code);
}

// When the manager refuses, the timer slot stays taken; UnregisterPlayer, reached through Close,
// gives it back.
int32_t VQPlayerBase::RegisterPlayer()
{
    timer = VQTimerGet();
    if (!timer)
        return 0;
    timerSlot = timer->Register(this, this, VQPlayerTimerCallback);
    timerInterval = kVQDefaultFrameInterval;
    if (timerSlot < 0)
        return 0;
    if (!VQPlayerManagerGet() || !VQPlayerManagerRegister(this))
        return 0;
    managerRegistered_ = true;
    return 1;
}

// Clearing the flag and the slot makes a second call do nothing, as when the destructor follows
// Close.
void VQPlayerBase::UnregisterPlayer()
{
    if (managerRegistered_) {
        VQPlayerManagerUnregister(this);
        managerRegistered_ = false;
    }
    if (timer && timerSlot >= 0)
        timer->Unregister(timerSlot, this);
    timerSlot = -1;
}

// Only the step from depth 0 to 1 reaches the timer: after two suspensions, one resume leaves the
// client suspended.
void VQPlayerBase::SuspendTimer()
{
    if (suspendDepth_++ == 0 && timer && timerSlot >= 0)
        timer->Suspend(timerSlot, this);
}

void VQPlayerBase::ResumeTimer()
{
    // The depth test comes first, so a resume without a matching suspension cannot take the count
    // below 0.
    if (suspendDepth_ > 0 && --suspendDepth_ == 0 && timer && timerSlot >= 0)
        timer->Resume(timerSlot, this);
}

void VQPlayerTimerCallback(int32_t slot, void* client, void* user, int32_t elapsedMs)
{
    auto* player = static_cast<VQPlayerBase*>(user);
    if (!player)
        return;
    // Read once, so both bounds test the same value while the worker may be changing the state.
    const int32_t current = player->state.load();
    if (current < kVQStatePlay || current > kVQStateStepBack)
        return;
    player->OnTimerPresent(slot, client, elapsedMs);
    player->OnTimerInterval(slot, client, elapsedMs);
}
