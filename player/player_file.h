// VQPlayerFile: plays a local file through a splitter. Its worker thread
// reads and decodes ahead, applies the application's requests and carries
// out the trick play: steps both ways, fast and slow play, and reverse play,
// which decodes each group forwards from its key frame and shows it
// backwards.
#pragma once

#include "foundation/thread.h"
#include "player/player_base.h"
#include "player/reverse_ahead.h"
#include "player/reverse_cache.h"

#include <atomic>
#include <memory>

// Threads and locks (order: README "Locks"; the base's comment lists the
// shared fields): the application writes requests (state, speed, and
// pendingSeekMode with pendingSeekTarget) under the base's state lock; the
// worker copies them under it and applies them with it released. The timer
// thread reports the end (OnEndOfStream) with the timer's lock held; it
// takes the state lock only to set the request and calls the application
// after releasing it. Steps, seeks, resyncs and the reverse build suspend
// the player's timer client while the worker presents on its own; needsResync,
// the cache and the reverse cursor are the worker's. The look-ahead decodes
// the run before the cache's on a thread of its own, from frames the worker
// reads for it; its cache is exchanged with the worker's (reverse_ahead.h).
class VQPlayerFile : public VQPlayerBase {
public:
    VQPlayerFile();
    ~VQPlayerFile() override;

    void DeliverPicture(VQPictureNode* holder) override;
    void OnEndOfStream() override;
    int32_t IsStopping() override { return worker.stop.load(); }
    int32_t AttachSplitter(std::unique_ptr<VQPlayerSplitterBase> splitter) override;
    int32_t OpenFile(const char* name) override;
    int32_t Start() override;
    int32_t Seek(int64_t ms, int32_t mode) override;
    int32_t GetPosition(int64_t* out, int32_t ignored) override;
    int32_t GetDuration(int64_t* out, int32_t ignored) override;
    void Close() override;
    // The worker's body.
    virtual void ThreadMain();

    int32_t needsResync = 0;
    int32_t pendingSeekMode = 0;
    int64_t pendingSeekTarget = 0;
    std::unique_ptr<VQPictureCache> cache;
    std::unique_ptr<VQPictureLookAhead> lookAhead;
    // Makes the look-ahead's decoders; null turns decoding ahead off.
    VQLookAheadDecoderMaker lookAheadDecoders = VQPlayerVideoDecoderCreate;
    VQThread worker;

protected:
    void ApplySeek();
    void ApplyState();
    // Leaves the splitter just before the last key frame whose time is before
    // t, searching back from the stored position p; the key frame found is
    // described in *key; with skip, that many key frames further back (or
    // the first). False when there is none.
    bool PositionBefore(int64_t t, int64_t p, VQFrame* key, int32_t skip = 0);
    void Resync();
    void StepForward();
    void StepBack();
    void FinishAtEnd();
    // Fills the cache with the latest pictures before the picture at (t, p);
    // false when no picture comes before it (the start of the file) or the
    // file cannot be read.
    bool FillBefore(int64_t t, int64_t p);
    // Presents a copy of a cached picture (the worker, the timer client
    // suspended or not presenting); false when there is none or no memory
    // for the copy.
    bool PresentCached(const VQPicture* picture);
    // Starts decoding the run before the cache's first picture in the
    // background, unless that was tried already; in reverse fast play, as
    // many runs before it as the cores and the memory bound allow, each on
    // a look-ahead of its own.
    void StartLookAhead();
    // The same for the runs before the picture at (limit, p).
    void StartLookAheadFrom(int64_t limit, int64_t p);
    // How many runs are decoded ahead at once now.
    int32_t AheadRunCount() const;
    // The look-ahead i (0: lookAhead), made when missing; null without memory.
    VQPictureLookAhead* AheadAt(int32_t i);
    // Reads the frames of the run before (limit, p) into look-ahead i and
    // starts it; *keyTime and *keyPosition get the key frame it starts at.
    // False when nothing was started.
    bool LaunchAhead(int32_t i, int64_t limit, int64_t p, int32_t threads, int64_t* keyTime,
                     int64_t* keyPosition);
    // The look-ahead's run ending at t, exchanged into the cache when ready.
    VQPictureLookAhead::Result TakeLookAhead(int64_t t, bool wait);
    // Stops decoding ahead (a seek, or playing forwards).
    void CancelLookAhead();
    // Starts reverse play at the picture on screen.
    void StartReverse();
    // Queues the next picture of reverse play; false when nothing was queued
    // (no free node, or the start was reached and the end marker queued).
    bool ReverseOne();
    // Reverse fast play at a picture rate above a screen's: the position
    // its clock has reached, where pictures fallen behind it (decoding
    // cannot keep up) are passed over; INT64_MIN elsewhere (every picture
    // is shown).
    int64_t ReverseClockTarget() const;
    // Fast play (worker): true when a frame read need not be decoded: a
    // picture nothing refers to that is already behind the presentation,
    // or any picture so far behind it that the decoding skips to the next
    // key frame.
    bool SkipInFast(const VQFrame& frame);
    void ResetFastSkipping();
    // Play from the start again once the end was reached.
    void RestartFromBeginning();
    // Reads the last frames of the file for the largest presentation time and
    // the spacing of pictures: the duration is one picture past the last.
    void MeasureEnd();
    // At the end of an audio-only file: reports the end once the sound has
    // been heard; true when reported.
    bool FinishSound();
    // Reports the end: requests Pause (unless a newer request waits), clears
    // endSent, tells the callback.
    void ReportEnd();
    // Sets requestedState to Pause unless the application asked for
    // something new since the applied request was taken.
    void SettleRequest();
    // Reads and decodes one frame for the trick-play loops: 0 decoded or
    // skipped, E_VQ_END at the end, another negative value on an error.
    int32_t ReadAndDecode(VQFrame* frame);

    // Decoded pictures go to the cache while a fill runs; fillDone_ is set
    // once a picture at or after the fill's limit came.
    bool filling_ = false;
    bool fillDone_ = false;
    bool reversing_ = false;
    // The limit of the last run the look-ahead was started for (-1 none).
    int64_t aheadLimit_ = -1;
    // Runs decoded ahead at once: the look-aheads beside lookAhead, and each
    // one's job (index 0: lookAhead's): the limit of its run (-1 none) and
    // the key frame it starts at, where the run before it ends.
    static constexpr int32_t kMaxAheadRuns = 8;
    struct AheadJob {
        int64_t limit = -1;
        int64_t keyTime = -1;
        int64_t keyPosition = -1;
    };
    std::unique_ptr<VQPictureLookAhead> moreAhead_[kMaxAheadRuns - 1];
    AheadJob aheadJobs_[kMaxAheadRuns];
    int32_t aheadCount_ = 1;
    // The record cached pictures are copied into to be shown by steps.
    VQPicture stepPicture_;
    // The last picture reverse play queued: the next is the one before it.
    int64_t reverseAt_ = -1;
    int64_t reverseAtPosition_ = -1;
    // Reverse fast play caught up with a clock before the first picture: it
    // shows every picture from there on.
    bool reverseNoCatchUp_ = false;
    // Fast play's skipping: every frame up to the next key frame, then the
    // pictures that come before that key frame in display order.
    bool skippingToKey_ = false;
    int64_t skipLeadingBefore_ = INT64_MIN;
    // The reading reached the end of the file (or a step or seek showed the
    // last picture): play starts again from the beginning.
    bool endReached_ = false;
    // The largest presentation time of a picture (-1 unknown) and the
    // duration (one picture past it, or the splitter's).
    // Under the state lock: the end was reported at requestCount
    // endRequestCount_.
    bool endReported_ = false;
    uint32_t endRequestCount_ = 0;
    // Under the state lock: requestCount when ApplyState last read the
    // request; a larger count is a request not yet applied.
    uint32_t appliedRequestCount_ = 0;
    bool endMeasured_ = false;
    int64_t lastPicture_ = -1;
    std::atomic<int64_t> duration_{0};
    // The splitter was still indexing the file when it was attached: the
    // duration is its own once it is known (read from any thread), and the
    // last picture stays unknown.
    bool indexGrowing_ = false;
    // Audio-only files: the time of the last sound block given to the
    // renderer, and when the wait for it to be heard began.
    int64_t lastSound_ = -1;
    int64_t soundWaitStart_ = -1;
};
