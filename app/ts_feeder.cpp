// The transport-stream feeder.
#include "app/ts_feeder.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kReadPackets = 4096;
constexpr int32_t kFrameIntervalMs = 40;
constexpr int32_t kDrainPollMs = 16;

using Clock = VQStreamPacer::Clock;

struct ReaderDeleter {
    void operator()(VQTransportStreamReader* reader) const { VQTransportStreamReaderDestroy(reader); }
};

// The stream player, created before the first frame is pushed.
VQPlayerHandle* openStreamPlayer(VQTransportStreamReader* reader, VQWindow window)
{
    VQPlayerHandle* player = VQPlayerCreate(kVQPlayerStreamFile);
    if (!player)
        return nullptr;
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
    // Opened without waiting for a FIFO's writer; a device or noise is fed
    // only until the reader gives up on input that yields no frame.
    VQMediaInputFile file = VQMediaOpenInput(job->path.c_str(), nullptr);
    if (!file) {
        job->finished = true;
        return -1;
    }
    std::unique_ptr<VQTransportStreamReader, ReaderDeleter> reader(VQTransportStreamReaderCreate());
    std::vector<uint8_t> buffer(static_cast<size_t>(kVQTransportPacketSize) * kReadPackets);
    VQPlayerHandle* player = nullptr;
    int32_t result = reader ? 0 : -1;
    VQStreamPacer pacer(kFrameIntervalMs);
    bool atEnd = false;
    while (result == 0 && !atEnd && !job->thread->StopRequested()) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        // Any cut: the reader finds the packet size and grid; at the end of
        // the file it gives out what it still holds.
        if (got > 0)
            VQTransportStreamReaderPut(reader.get(), buffer.data(), static_cast<int32_t>(got));
        if (VQTransportStreamReaderGaveUp(reader.get())) {
            result = -1;
            break;
        }
        if (got < buffer.size()) {
            atEnd = true;
            VQTransportStreamReaderFlush(reader.get());
        }
        VQStreamFrame frame;
        while (!job->thread->StopRequested() && VQTransportStreamReaderNext(reader.get(), &frame)) {
            // Frames are timed by their presentation-order number.
            frame.timestamp = static_cast<int64_t>(frame.index) * kFrameIntervalMs;
            if (!player) {
                player = openStreamPlayer(reader.get(), job->window);
                if (!player) {
                    result = -1;
                    break;
                }
            }
            if (VQStreamFrameIsVideo(frame))
                paceVideoFrame(job->thread, &pacer);
            VQPlayerPushFrame(player, frame);
            ++job->framesPushed;
        }
    }
    file.reset();
    // At the end of the file the frames already pushed are played out
    // before the player goes; a stop request ends the wait.
    if (atEnd && player) {
        while (!job->thread->StopRequested() && !VQPlayerIsDrained(player))
            job->thread->WaitStop(kDrainPollMs);
    }
    VQPlayerDestroy(player);
    reader.reset();
    job->result = result;
    job->finished = true;
    return result;
}
