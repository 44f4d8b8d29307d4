// The transport-stream feeder.
#include "app/ts_feeder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kReadPackets = 4096;
constexpr size_t kPutBytes = 4 * static_cast<size_t>(kVQTransportPacketSize);
constexpr int32_t kFrameIntervalMs = 40;
constexpr int32_t kDrainPollMs = 16;
// The end of a stream is waited for until this long passes without a
// picture shown (the sound's end, a player that cannot decode).
constexpr int32_t kEndIdleMs = 5000;

using Clock = VQStreamPacer::Clock;

struct ReaderDeleter {
    void operator()(VQTransportStreamReader* reader) const { VQTransportStreamReaderDestroy(reader); }
};

// The stream player's callbacks: the end of the stream and the pictures
// shown are noted (the feeder waits for the end), everything goes on to the
// job's own callbacks when it has them.
class FeederEvents : public VQPlayerCB {
public:
    explicit FeederEvents(VQPlayerCB* next) : next_(next) {}

    void OnDrawPicture(cairo_t* context, const VQPicture& picture, const VQRect& rect, int32_t user) override
    {
        if (next_)
            next_->OnDrawPicture(context, picture, rect, user);
    }
    void OnDrawWindow(cairo_t* context, const VQPicture& picture, const VQRect& rect, int32_t user) override
    {
        if (next_)
            next_->OnDrawWindow(context, picture, rect, user);
    }
    void OnDrawNavigation(cairo_t* context, const VQPicture& picture, const VQRect& rect, int32_t user) override
    {
        if (next_)
            next_->OnDrawNavigation(context, picture, rect, user);
    }
    void OnStateChanged(int32_t oldState, int32_t newState, int32_t oldSpeed, int32_t newSpeed,
                        int32_t user) override
    {
        if (next_)
            next_->OnStateChanged(oldState, newState, oldSpeed, newSpeed, user);
    }
    void OnAudioDecoded(const VQAudioBlock& block, int32_t user) override
    {
        if (next_)
            next_->OnAudioDecoded(block, user);
    }
    void OnPictureDecoded(const VQPicture& picture, int32_t user) override
    {
        if (next_)
            next_->OnPictureDecoded(picture, user);
    }
    void OnPicturePresent(const VQPicture& picture, int32_t user) override
    {
        presented.fetch_add(1);
        if (next_)
            next_->OnPicturePresent(picture, user);
    }
    void OnEndOfStream(int32_t user) override
    {
        ended.store(true);
        if (next_)
            next_->OnEndOfStream(user);
    }

    std::atomic<int64_t> presented{0};
    std::atomic<bool> ended{false};

private:
    VQPlayerCB* next_;
};

// The stream player, created before the first frame is pushed.
VQPlayerHandle* openStreamPlayer(VQTransportStreamReader* reader, VQWindow window, VQPlayerCB* events)
{
    VQPlayerHandle* player = VQPlayerCreate(kVQPlayerStreamFile);
    if (!player)
        return nullptr;
    VQPlayerSetCallback(player, events, 0);
    VQPlayerSetWindow(player, window);
    if (!VQPlayerOpenFormatOf(player, reader)) {
        VQPlayerDestroy(player);
        return nullptr;
    }
    VQPlayerSetPlayState(player, kVQStatePlay, 1);
    VQPlayerStart(player);
    return player;
}

// Holds video frames to one every 40 ms, like a live source; wakes early
// when the thread is asked to stop.
void paceVideoFrame(VQFeedThread* thread, VQStreamPacer* pacer)
{
    const Clock::time_point due = pacer->NextDue(Clock::now());
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    if (wait > 0)
        thread->WaitStop(static_cast<int32_t>(wait));
}

} // namespace

int32_t RunTransportStreamFeeder(void* argument)
{
    auto* job = static_cast<VQFeederJob*>(argument);
    if (!job || !job->thread)
        return -1;
    job->result = -1;
    job->why.clear();
    // Opened without waiting for a FIFO's writer; a device or noise is fed
    // only until the reader gives up on input that yields no frame.
    VQMediaInputFile file = VQMediaOpenInput(job->path.c_str(), nullptr);
    if (!file) {
        job->why = "the file cannot be opened";
        job->finished = true;
        return -1;
    }
    std::unique_ptr<VQTransportStreamReader, ReaderDeleter> reader(VQTransportStreamReaderCreate());
    std::vector<uint8_t> buffer(static_cast<size_t>(kVQTransportPacketSize) * kReadPackets);
    FeederEvents events(job->events);
    VQPlayerHandle* player = nullptr;
    int32_t result = reader ? 0 : -1;
    VQStreamPacer pacer(kFrameIntervalMs);
    // Pushes the frames the reader has; false when the player cannot be
    // opened.
    const auto pushFrames = [&]() {
        VQStreamFrame frame;
        while (!job->thread->StopRequested() && VQTransportStreamReaderNext(reader.get(), &frame)) {
            // Pictures are timed by their presentation-order number; sound
            // keeps the time of its PTS, which the player's clock follows.
            if (VQStreamFrameIsVideo(frame))
                frame.timestamp = static_cast<int64_t>(frame.index) * kFrameIntervalMs;
            if (!player) {
                player = openStreamPlayer(reader.get(), job->window, &events);
                if (!player) {
                    job->why = "no player could be opened for its streams";
                    return false;
                }
            }
            if (VQStreamFrameIsVideo(frame))
                paceVideoFrame(job->thread, &pacer);
            VQPlayerPushFrame(player, frame);
            if (job->pushed)
                job->pushed(frame);
            ++job->framesPushed;
        }
        return true;
    };
    bool atEnd = false;
    while (result == 0 && !atEnd && !job->thread->StopRequested()) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        // A few packets at a time, their frames taken out after each: the
        // reader holds the times of a bounded number of sound packets. Any
        // cut will do (the reader finds the packet size and grid).
        for (size_t at = 0; at < got && result == 0 && !job->thread->StopRequested(); at += kPutBytes) {
            const size_t piece = std::min(kPutBytes, got - at);
            VQTransportStreamReaderPut(reader.get(), buffer.data() + at, static_cast<int32_t>(piece));
            if (VQTransportStreamReaderGaveUp(reader.get())) {
                job->why = job->framesPushed > 0 ? "no frame found after the last one" : "no frame found in it";
                result = -1;
            }
            else if (!pushFrames())
                result = -1;
        }
        if (result == 0 && got < buffer.size()) {
            // At the end of the file the reader gives out what it still holds.
            atEnd = true;
            VQTransportStreamReaderFlush(reader.get());
            if (!pushFrames())
                result = -1;
        }
    }
    file.reset();
    // At the end of the file the frames already pushed are played out
    // before the player goes, the pictures its decoder still holds and the
    // sound to its end too: the end of the stream is marked and waited for.
    // A stop request ends the wait, and so does a player that shows nothing
    // more for a while.
    if (atEnd && player && VQPlayerFinishStream(player)) {
        int64_t presented = events.presented.load();
        int32_t idleMs = 0;
        while (!job->thread->StopRequested() && !events.ended.load() && idleMs < kEndIdleMs) {
            job->thread->WaitStop(kDrainPollMs);
            const int64_t now = events.presented.load();
            idleMs = now != presented ? 0 : idleMs + kDrainPollMs;
            presented = now;
        }
    }
    if (player && job->why.empty() && VQPlayerGetFailure(player) != kVQPlayerFailNone)
        job->why = VQPlayerFailureText(VQPlayerGetFailure(player));
    if (!reader)
        job->why = "out of memory";
    if (job->thread->StopRequested())
        job->why.clear(); // stopped, not failed
    VQPlayerDestroy(player);
    reader.reset();
    job->result = result;
    job->finished = true;
    return result;
}
