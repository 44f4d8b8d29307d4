// The abstract player: stream description, components, picture pool, and the
// state shared by every player kind.
#pragma once

#include "codec/decoder_threads.h"
#include "foundation/frame_interval.h"
#include "foundation/handle.h"
#include "foundation/media_format.h"
#include "foundation/media_records.h"
#include "foundation/node_pool.h"
#include "player/play_state.h"
#include "player/player_cb.h"
#include "render/video_render_base.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class VQThread;
class VQTimer;
class VQPlayerSplitterBase;
class VQPlayerVideoDecoderBase;
class VQPlayerAudioDecoderBase;
class VQPlayerAudioRenderBase;

using VQPictureNode = VQNode<VQPicture>;

// Why part of a player's work was lost (VQPlayerBase::failure, the first one
// is kept): the embedding header's kVQPlayerFail* codes.
enum VQPlayerFailure : int32_t {
    kVQPlayerFine = 0,
    kVQPlayerNoMemory = 1,         // an allocation failed: pictures or sound were lost
    kVQPlayerNoDecoder = 2,        // neither the video nor the sound of a stream can be decoded
    kVQPlayerSoundOutputFailed = 3, // the sound file could not be created or written
    kVQPlayerSoundSinkUnknown = 4, // VQ_AUDIO names no sound sink
    kVQPlayerNoPicture = 5,        // a stream's video came to its end without one decoded picture
};
constexpr int32_t kVQPicturePoolSize = 15;
// Frames in flight in the video decoder: kVQHolderCount for its reordering
// (an H.264 decoder may hold back up to 16 pictures for display order, and
// one more is decoding), plus the decoder's outputDelay (its frame threads),
// at most kVQHolderSpare.
constexpr int32_t kVQHolderCount = 17;
constexpr int32_t kVQHolderSpare = kVQMaxDecoderThreads - 1;
constexpr int32_t kVQDecodeEnded = 1;
constexpr int32_t kVQDecodeShown = 2;

// Destroy players through VQPlayerDestroy (or call Close first): Close takes
// the player off the timer and the manager before any destructor runs.
//
// Threads and locks (order: README "Locks"):
// - stateLock_ (through LockState) guards requestedState, requestedSpeed and
//   a kind's own requests (the file player's pending seek). The application
//   writes them; the worker copies them under the lock and applies them with
//   it released. Nothing is called while it is held: no callback, no timer.
// - the manager's lock guards videoRender as a pointer: the manager's thread
//   reads it in every draw pass, so creating and releasing it go through
//   VQPlayerManagerWithLock.
// - pictures carries its own lock; the timer thread takes ready pictures
//   (OnTimerPresent) while the worker fills it.
// - state, speed, position, lastShown, prevShown and endSent are atomic:
//   the worker writes state and speed, the timer thread reads them and
//   presents; the application reads position.
// - the timer thread's pacing (OnTimerPresent, OnTimerInterval) owns
//   framesPerTick, audioClock, syncCount, the interval statistics,
//   timerInterval and fast presentation's anchor (the pace*_ fields); the
//   atomic paceTarget is written by the timer and read by the worker, the
//   atomic paceEpoch moved by the worker (state changes, seeks, flushes).
//   Other threads touch the timer's fields, or present, only while the
//   timer does not call the player: suspended (VQTimerSuspension), not
//   registered, or in a state below Play.
// - current is written by whoever presents (the rule above); the worker
//   reads it with the timer client suspended.
// - the components, splitter, holders and inFlight belong to the worker
//   while it runs, to the application before Start and after Close; players
//   without a worker (seeker, direct) use the caller's thread. format is
//   written there too and read, without a lock, by the timer's pacing
//   (FrameInterval). callback and window are set by the application before
//   playing starts.
// - failure is atomic: whoever loses work records it, the application reads
//   it.
// - audioRenderLock_ guards audioRender as a pointer against the threads
//   that do not own it: its owner replaces it only through SwapAudioRender,
//   and the timer's AudioClock and the application's SetVolume reach the
//   renderer with the lock held, so neither touches one being destroyed
//   (destruction happens after the swap, with the lock released).
class VQPlayerBase {
public:
    explicit VQPlayerBase(int32_t kind);
    virtual ~VQPlayerBase();
    VQPlayerBase(const VQPlayerBase&) = delete;
    VQPlayerBase& operator=(const VQPlayerBase&) = delete;

    // Virtual operations in slot order.
    virtual void DeliverPicture(VQPictureNode* holder);
    virtual void OnEndOfStream() {}
    virtual int32_t IsStopping() { return 1; }
    virtual void OnTimerInterval(int32_t slot, void* client, int32_t elapsedMs);
    virtual void OnTimerPresent(int32_t slot, void* client, int32_t elapsedMs);
    virtual int32_t OpenFormat(const VQMediaFormat& format);
    // Takes the splitter on success; on failure it is destroyed.
    virtual int32_t AttachSplitter(std::unique_ptr<VQPlayerSplitterBase> splitter);
    virtual int32_t OpenFile(const char* name);
    virtual int32_t Start() { return 1; }
    virtual int32_t Seek(int64_t ms, int32_t mode);
    virtual int32_t GetPosition(int64_t* out, int32_t ignored);
    virtual int32_t GetDuration(int64_t* out, int32_t ignored);
    virtual int32_t SetRingLimit(int32_t limit);
    virtual int32_t IsDrained() { return 1; }
    virtual int32_t PushBytes(const VQData& bytes);
    virtual int32_t PushPacket(const VQData& packet);
    virtual int32_t PushFrame(const VQPacket* packet, const VQMediaFormat* format);
    virtual int32_t QueueFrame(const VQFrame& frame);
    virtual void ResetStream() {}
    virtual void Close();

    // Application requests and reads (Part of the player API).
    void SetCallback(VQPlayerCB* cb, int32_t user);
    void SetWindow(VQWindow window);
    void SetPlayState(int32_t state, int32_t speed);
    int32_t GetPlayState();
    // Borrowed: valid until the player releases its components.
    VQHandle<VQPlayerVideoRenderBase>* GetVideoRender() const { return videoRender.get(); }
    VQHandle<VQPlayerAudioRenderBase>* GetAudioRender() const { return audioRender.get(); }
    // The audio renderer's volume (any thread); 0 without a renderer.
    int32_t SetVolume(int32_t volume);

    // Pacing (timer thread): the spacing of the stream's pictures in ms.
    int32_t FrameInterval();
    // Fast and ReverseFast (timer thread): presents the ready pictures the
    // clock has reached at the asked speed, so the position runs at the
    // speed whatever the decoding gives.
    void PresentDue();
    // Normal play: false while a new run waits for pictures decoded ahead
    // (timer thread).
    bool Prerolled();
    // Shows one ready picture (timer thread, or the worker in steps/seeks).
    void PresentPicture(VQPictureNode* node);

    // The shared pipeline (worker thread, or the caller for pushed frames).
    int32_t CreateComponents();
    int32_t HandleFormatChange(const VQMediaFormat* incoming);
    // Decodes one video or audio frame; always 1 (failures drop the frame).
    // The frame's packet timestamp is replaced by the holder's token.
    int32_t DecodeFrame(VQFrame& frame);
    // Takes one held-back picture out of the video decoder; 1 when queued.
    int32_t DrainOne();
    // A free pool node, waiting while none is free; null when stopping.
    VQPictureNode* TakeFreeNode();
    void QueuePicture(VQPictureNode* node);
    void Flush();
    void ResetAudioPath();
    void QueueEndMarker();
    // Decodes forward until a picture at or after t (any picture when exact
    // is 0) and presents it; past the last picture it presents the last one.
    // kVQDecodeShown when a picture was presented, with kVQDecodeEnded when
    // the end of the file was reached.
    int32_t DecodeUntil(int64_t t, int32_t exact);
    // Replaces the video decoder by a new one, for decoding from a key frame.
    virtual void RestartVideoDecoder();
    void ReleaseComponents();

    // Suspends the player's timer client (nested calls count; the outermost
    // resume resumes it). Never called with stateLock_ held.
    void SuspendTimer();
    void ResumeTimer();

    // Keeps the first failure; kVQPlayerFine changes nothing.
    void RecordFailure(int32_t code);

    // Timer and manager registration; 1 on success.
    int32_t RegisterPlayer();
    // Leaves the manager and the timer (safe when not registered).
    void UnregisterPlayer();

    const int32_t typeCode;
    VQPlayerCB* callback = nullptr;
    int32_t callbackUser = 0;
    std::atomic<int32_t> state{kVQStateIdle};
    std::atomic<int32_t> speed{0};
    int32_t requestedState = 0;
    int32_t requestedSpeed = 0;
    // Counts the application's SetPlayState calls (under the state lock): a
    // request equal to the state still counts once the end was reported.
    uint32_t requestCount = 0;
    int32_t framesPerTick = 1;
    // Written by the timer thread's presentation and by the worker (which
    // resets them, or presents itself with the timer client suspended), read
    // by the application: atomic.
    std::atomic<int64_t> position{-1};
    std::atomic<int64_t> lastShown{-1};
    std::atomic<int64_t> prevShown{-1};
    int64_t audioClock = -1;
    int32_t syncCount = 0;
    int32_t meanInterval = kVQDefaultFrameInterval;
    int32_t intervalCount = 0;
    int64_t intervalSum = 0;
    VQPicture current;
    VQWindow window = 0;
    std::unique_ptr<VQHandle<VQPlayerVideoRenderBase>> videoRender;
    std::unique_ptr<VQHandle<VQPlayerAudioRenderBase>> audioRender;
    std::unique_ptr<VQHandle<VQPlayerVideoDecoderBase>> videoDecoder;
    std::unique_ptr<VQHandle<VQPlayerAudioDecoderBase>> audioDecoder;
    VQMediaFormat format;
    VQNodePool<VQPicture> pictures;
    std::atomic<int32_t> endSent{0};
    // Pictures the decoders delivered for presentation (worker thread).
    int64_t picturesDelivered = 0;
    std::atomic<int32_t> failure{kVQPlayerFine};
    std::unique_ptr<VQPlayerSplitterBase> splitter;
    int32_t inFlight = 0;
    VQPictureNode* holders[kVQHolderCount + kVQHolderSpare] = {};
    int32_t timerSlot = -1;
    VQTimer* timer = nullptr;
    int32_t timerInterval = kVQDefaultFrameInterval;
    // The clock of fast presentation in ms (steady clock when null); tests
    // replace it.
    int64_t (*paceClock)() = nullptr;
    // Where fast presentation stands in the stream (timer thread writes,
    // the worker reads to skip what would never be shown); INT64_MIN when
    // not in a fast state.
    std::atomic<int64_t> paceTarget{INT64_MIN};
    // Moved by whatever makes the pictures to come start a new run (a state
    // change, a seek, a flush): fast presentation takes a new anchor.
    std::atomic<uint32_t> paceEpoch{0};

protected:
    // Holds stateLock_ for the guard's scope; call nothing while it is held.
    std::unique_lock<std::mutex> LockState() { return std::unique_lock<std::mutex>(stateLock_); }

    // The interval for the current state from the frame interval c; may set
    // framesPerTick.
    int32_t PaceInterval(int32_t c);
    // Audio/video correction of c in Play and Reverse.
    int32_t SyncInterval(int32_t c);
    // Gives the timer a changed interval.
    void ApplyTimerInterval(int32_t c);
    // The audio renderer's clock when it exists, is open and is playing.
    bool AudioClock(int64_t* clock);
    // Puts render in audioRender's place and returns the renderer it held.
    std::unique_ptr<VQHandle<VQPlayerAudioRenderBase>> SwapAudioRender(
        std::unique_ptr<VQHandle<VQPlayerAudioRenderBase>> render);

    int32_t CreateVideoSide();
    int32_t CreateAudioSide();
    // A new audio renderer for the current format, its failure recorded.
    void CreateAudioRender();
    // Records a failure when the description names a stream but neither its
    // video nor its sound got a decoder.
    void CheckDecoders();
    void DecodeAudio(const VQFrame& frame);
    VQPictureNode* Holder(int32_t i);
    // How many frames may be in flight in the current video decoder.
    int32_t HolderLimit() const;
    int32_t FindHolder(int64_t token);
    VQPictureNode* TakeDecodedPicture(const VQImage& decoded);
    void ReleaseVideoDecoder();
    void ReleaseAudioDecoder();
    void ReleaseVideoRender();
    void ReleaseAudioRender();

    bool managerRegistered_ = false;
    int32_t suspendDepth_ = 0;
    // The worker that applies the requests, woken by SetPlayState (null: the
    // kind has none, or its requests wait for the worker's next turn).
    VQThread* requestWorker_ = nullptr;

    // Fast presentation's anchor (timer thread): the wall time and stream
    // time of the picture it started from, for the state and speed it was
    // taken in; paceShown_ is the picture it showed last (a presentation by
    // anyone else, or a new paceEpoch, moves the anchor).
    int64_t paceWall_ = 0;
    int64_t paceAt_ = 0;
    int32_t paceState_ = 0;
    int32_t paceSpeed_ = 0;
    uint32_t paceEpoch_ = 0;
    int64_t paceShown_ = -1;
    // Normal play's pre-roll (timer thread): the paceEpoch whose run it
    // waited for, since when, and whether it still waits.
    uint32_t prerollEpoch_ = UINT32_MAX;
    int64_t prerollSince_ = 0;
    bool prerolling_ = false;

private:
    std::mutex stateLock_;
    std::mutex audioRenderLock_;
};

// Suspends a player's timer client for its scope: resumed on every way out.
class VQTimerSuspension {
public:
    explicit VQTimerSuspension(VQPlayerBase* player) : player_(player) { player_->SuspendTimer(); }
    ~VQTimerSuspension() { player_->ResumeTimer(); }
    VQTimerSuspension(const VQTimerSuspension&) = delete;
    VQTimerSuspension& operator=(const VQTimerSuspension&) = delete;

private:
    VQPlayerBase* player_;
};

// The callback of every player's timer slot: presents and paces players whose
// state is above Pause.
void VQPlayerTimerCallback(int32_t slot, void* client, void* user, int32_t elapsedMs);
