// Decoding ahead for steps back and reverse play: while the pictures of one
// run of the cache are shown, the run before it is decoded on a thread of its
// own, with a decoder of its own, into a second cache. The file player's
// worker reads the run's compressed frames (from the key frame before it to
// a little past its end), hands them over with a new decoder, and later
// takes the finished cache in exchange for the one it has shown.
#pragma once

#include "codec/video_decoder.h"
#include "foundation/media_format.h"
#include "foundation/vq_data.h"
#include "player/reverse_cache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Makes the look-ahead's decoder for the stream's format (the engine's
// factory; tests give a stand-in); null when there is none.
using VQLookAheadDecoderMaker = VQVideoDecoderHandle* (*)(const VQMediaFormat& format);

// Threads: one owner (the file player's worker) calls every member; the
// helper thread runs the job. Frames(), the job's decoder and the second
// cache are the owner's while no job runs (Idle, or Done) and the helper's
// while one runs; lock_ hands them over.
class VQPictureLookAhead {
public:
    enum Result : int32_t {
        kNone = 0,    // no job for that limit (none started, or another)
        kPending = 1, // the job still runs
        kReady = 2,   // the run is in the caller's cache now
        kFailed = 3,  // the job ended without the picture before the limit
    };

    // budgetBytes bounds the second cache.
    explicit VQPictureLookAhead(int64_t budgetBytes);
    ~VQPictureLookAhead();
    VQPictureLookAhead(const VQPictureLookAhead&) = delete;
    VQPictureLookAhead& operator=(const VQPictureLookAhead&) = delete;

    // Whether a job for limit was started and its outcome not yet taken.
    bool Has(int64_t limit);
    // Asks a running job to stop and forgets its outcome; returns at once.
    void Cancel();
    // Readies the frame list for a new job (waiting for a cancelled one to
    // stop); false when there is no thread.
    bool Prepare();
    // Copies a video frame into the job's list (after Prepare); false when
    // memory ran out.
    bool AddFrame(const VQFrame& frame);
    // Starts decoding the frames added with a decoder made for format into
    // the pictures before limit; toEnd says the frames reach the end of the
    // file (the decoder is drained after the last); threads, when above 0,
    // is the decoder's thread count (look-aheads sharing the cores). False
    // when nothing was started.
    bool Launch(VQLookAheadDecoderMaker maker, const VQMediaFormat& format, int64_t limit, bool toEnd,
                int32_t threads = 0);
    // The outcome of the job for limit: with wait, blocks until it ended. On
    // kReady the finished cache and *cache are exchanged.
    Result Take(int64_t limit, bool wait, std::unique_ptr<VQPictureCache>* cache);

private:
    struct Frame {
        VQBuffer payload;
        VQFrameHeader header;
        int32_t type = 0;
        int32_t editCut = 0; // an edit list's cut: decoded, not shown
    };
    enum State : int32_t { kIdle, kRunning, kDone };

    void ThreadMain();
    // Decodes the job; true when the run is complete.
    bool Decode();
    // Collects the decoder's picture into the cache; false once the run is
    // complete (a picture at or after the limit came).
    bool Deliver(const VQImage& decoded);

    int64_t budget_;
    std::mutex lock_;
    std::condition_variable changed_;
    State state_ = kIdle;
    bool quit_ = false;
    // The job: its limit (-1 none), whether its outcome is still wanted,
    // and whether its run came complete.
    int64_t limit_ = -1;
    bool wanted_ = false;
    bool complete_ = false;
    std::atomic<bool> cancel_{false};
    bool toEnd_ = false;
    int32_t threads_ = 0;
    VQLookAheadDecoderMaker maker_ = nullptr;
    VQMediaFormat format_;
    std::vector<std::unique_ptr<Frame>> frames_;
    size_t frameCount_ = 0;
    std::unique_ptr<VQPictureCache> cache_;
    // The helper's decoded-picture record, exchanged with a cache slot.
    VQNode<VQPicture> scratch_;
    bool lostPicture_ = false;
    std::thread thread_;
    bool started_ = false;
};
