// Decoding the run before the one shown, on a helper thread.
#include "player/reverse_ahead.h"

#include "codec/decoder_threads.h"
#include "codec/pixel_format.h"

#include <new>
#include <utility>

// Decodes one run of pictures on a helper thread while its owner goes on with another. The owner
// calls Prepare, AddFrame for each compressed frame and Launch, then collects the result with Take
// under the same limit, or drops it with Cancel. state_, changed under lock_ and signalled through
// changed_, decides who may touch the frame list, the cache and the job's settings: the helper in
// kRunning, the owner otherwise. Decode feeds the copied frames to a new decoder, and Deliver puts
// each picture into cache_, which Take exchanges with the caller's.
VQPictureLookAhead::VQPictureLookAhead(int64_t budgetBytes)
    : budget_(budgetBytes)
{
}

VQPictureLookAhead::~VQPictureLookAhead()
{
    {
        // The flags change under the lock, so the helper cannot test quit_ and then sleep past the
        // notification; cancel_ lets a running Decode stop before its next frame.
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
        cancel_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    delete scratch_.record;
}

bool VQPictureLookAhead::Has(int64_t limit)
{
    std::lock_guard<std::mutex> guard(lock_);
    return wanted_ && limit_ == limit && state_ != kIdle;
}

void VQPictureLookAhead::Cancel()
{
    std::lock_guard<std::mutex> guard(lock_);
    wanted_ = false;
    // A running job keeps its state until the helper notices cancel_; with wanted_ cleared it then
    // ends in kIdle, not kDone.
    if (state_ == kRunning)
        cancel_ = true;
    else
        state_ = kIdle;
}

bool VQPictureLookAhead::Prepare()
{
    std::unique_lock<std::mutex> guard(lock_);
    if (!started_) {
        if (!scratch_.record)
            scratch_.record = new (std::nothrow) VQPicture();
        if (!scratch_.record)
            return false;
        cache_.reset(new (std::nothrow) VQPictureCache(budget_));
        if (!cache_)
            return false;
        try {
            thread_ = std::thread([this] { ThreadMain(); });
        } catch (...) {
            return false;
        }
        started_ = true;
    }
    wanted_ = false;
    if (state_ == kRunning) {
        cancel_ = true;
        // The wait gives up lock_, which the helper needs to publish its end.
        changed_.wait(guard, [this] { return state_ != kRunning; });
    }
    state_ = kIdle;
    frameCount_ = 0;
    return true;
}

bool VQPictureLookAhead::AddFrame(const VQFrame& frame)
{
    // Idle: the list is the owner's. Records are kept from job to job, so a
    // steady reverse play allocates only when a frame outgrows its buffer.
    if (frameCount_ == frames_.size()) {
        std::unique_ptr<Frame> fresh(new (std::nothrow) Frame());
        if (!fresh)
            return false;
        try {
            frames_.push_back(std::move(fresh));
        } catch (...) {
            return false;
        }
    }
    Frame* f = frames_[frameCount_].get();
    if (!f->payload.Assign(frame.packet.payload))
        return false;
    VQCopyFrameHeader(&f->header, frame);
    // Deliver copies this header onto the picture, so the gap mark is the only flag the picture
    // carries.
    f->header.flags &= kVQHeaderAfterGap;
    f->type = frame.packet.type;
    f->editCut = frame.packet.editCut;
    ++frameCount_;
    return true;
}

bool VQPictureLookAhead::Launch(VQLookAheadDecoderMaker maker, const VQMediaFormat& format, int64_t limit,
                                bool toEnd, int32_t threads)
{
    if (!started_ || !maker || frameCount_ == 0)
        return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (state_ != kIdle)
            return false;
        maker_ = maker;
        CopyFormat(&format_, format);
        limit_ = limit;
        toEnd_ = toEnd;
        threads_ = threads;
        wanted_ = true;
        complete_ = false;
        cancel_ = false;
        state_ = kRunning;
    }
    changed_.notify_all();
    return true;
}

VQPictureLookAhead::Result VQPictureLookAhead::Take(int64_t limit, bool wait,
                                                    std::unique_ptr<VQPictureCache>* cache)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (!wanted_ || limit_ != limit || state_ == kIdle)
        return kNone;
    if (state_ == kRunning) {
        if (!wait)
            return kPending;
        changed_.wait(guard, [this] { return state_ != kRunning; });
        if (!wanted_)
            return kNone;
    }
    state_ = kIdle;
    wanted_ = false;
    if (!complete_ || !cache_->Before(limit))
        return kFailed;
    // The caller's old cache becomes the next job's, and its picture records are filled again
    // instead of allocated.
    std::swap(*cache, cache_);
    if (!cache_) {
        // The caller had no cache yet: the next job gets one of its own.
        cache_.reset(new (std::nothrow) VQPictureCache(budget_));
        // Prepare makes a cache only until the thread has started, so cache_ must not stay null:
        // the finished run is taken back and lost to the caller.
        if (!cache_) {
            std::swap(*cache, cache_);
            return kFailed;
        }
    }
    return kReady;
}

void VQPictureLookAhead::ThreadMain()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return quit_ || state_ == kRunning; });
        if (quit_)
            return;
        // Decoding runs unlocked, so Has, Cancel and a Take without wait can return meanwhile.
        guard.unlock();
        // The decoder may open again on its first frames: the count holds
        // for the whole job.
        VQSetThreadDecoderThreads(threads_);
        const bool complete = Decode();
        VQSetThreadDecoderThreads(0);
        guard.lock();
        complete_ = complete && !cancel_;
        state_ = wanted_ ? kDone : kIdle;
        changed_.notify_all();
    }
}

bool VQPictureLookAhead::Deliver(const VQImage& decoded)
{
    // The decoder was given the frame's index as its timestamp, so a picture that comes out
    // reordered still finds its header: token 3 takes the times of frames_[3].
    const int64_t token = decoded.timestamp;
    if (token < 0 || token >= static_cast<int64_t>(frameCount_))
        return true;
    VQPicture* picture = scratch_.record;
    if (!CopyImage(&picture->image, &decoded, 0)) {
        lostPicture_ = true; // to memory: the run is not complete
        return true;
    }
    picture->header = frames_[static_cast<size_t>(token)]->header;
    picture->image.timestamp = picture->header.timestamp;
    // Collect may put the record into a slot and leave another in scratch_, so picture must not be
    // used after this.
    return cache_->Collect(&scratch_);
}

bool VQPictureLookAhead::Decode()
{
    std::unique_ptr<VQVideoDecoderHandle> decoder(maker_(format_));
    if (!decoder || !decoder->object)
        return false;
    // Declared after decoder, so it is destroyed first: the object is closed on each return before
    // its handle goes.
    struct Closer {
        std::unique_ptr<VQVideoDecoderHandle>& d;
        ~Closer() { d->object->Close(); }
    } closer{decoder};
    VQPlayerVideoDecoderBase* object = decoder->object;
    cache_->BeginFill(limit_);
    bool done = false;
    lostPicture_ = false;
    for (size_t i = 0; i < frameCount_ && !done && !cancel_; ++i) {
        // The frame's index in the job names it to the decoder.
        VQPacket packet;
        packet.payload.data = frames_[i]->payload.data;
        packet.payload.len = frames_[i]->payload.len;
        packet.type = frames_[i]->type;
        packet.editCut = frames_[i]->editCut;
        packet.timestamp = static_cast<int64_t>(i);
        const int32_t ready = object->Decode(&packet);
        if (object->frameSkipped || ready != 1)
            continue;
        VQImage decoded;
        decoded.owns = false;
        if (object->GetPicture(&decoded) && !Deliver(decoded))
            done = true;
    }
    if (!done && toEnd_ && !cancel_) {
        // The last frames of the file: the pictures held back come out.
        for (;;) {
            VQImage decoded;
            decoded.owns = false;
            if (!object->DrainPicture(&decoded))
                break;
            if (!Deliver(decoded)) {
                done = true;
                break;
            }
        }
        // No picture can follow the end of the file, so the run is complete without one that
        // reached the limit; elsewhere, running out of frames leaves it incomplete.
        done = done || !cancel_;
    }
    // One lost picture would leave a hole that a step back jumps over, so EndFill then drops the
    // whole run.
    const bool complete = done && !cancel_ && !object->outOfMemory && !lostPicture_;
    cache_->EndFill(complete);
    return complete;
}
