// The transport-stream feeder.
#include "app/ts_feeder.h"

#include "foundation/vq_time.h"
#include "player/player_api.h"
#include "source/demuxer_ts.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int32_t kTSPacketBytes = 188;
constexpr int32_t kReadPackets = 4096;
constexpr int32_t kFrameIntervalMs = 40;
constexpr int32_t kDrainPollMs = 16;

// The stream player, created before the first frame is pushed.
VQPlayerHandle* openStreamPlayer(VQPlayerDemuxerTS& demuxer, VQWindow window)
{
    VQMediaFormat format;
    VQDemuxerStreamFormat(&demuxer, &format);
    VQPlayerHandle* player = VQPlayerCreate(kVQPlayerStreamFile);
    if (!player)
        return nullptr;
    player->object->SetWindow(window);
    if (!player->object->OpenFormat(format)) {
        VQPlayerDestroy(player);
        return nullptr;
    }
    player->object->SetPlayState(kVQStatePlay, 1);
    player->object->Start();
    return player;
}

// Holds video frames to one every 40 ms, like a live source; wakes early
// when the thread is asked to stop.
void paceVideoFrame(VQThread* thread, uint32_t* last)
{
    const uint32_t now = GetTickCountMs();
    const int32_t wait = kFrameIntervalMs - static_cast<int32_t>(now - *last);
    if (wait > 0)
        thread->WaitStop(wait);
    *last = now;
}

} // namespace

int32_t RunTransportStreamFeeder(void* argument)
{
    auto* job = static_cast<VQFeederJob*>(argument);
    if (!job || !job->thread)
        return -1;
    job->result = -1;
    FILE* file = std::fopen(job->path.c_str(), "rb");
    if (!file) {
        job->finished = true;
        return -1;
    }
    auto demuxer = std::unique_ptr<VQPlayerDemuxerTS>(new (std::nothrow) VQPlayerDemuxerTS());
    std::vector<uint8_t> buffer(static_cast<size_t>(kTSPacketBytes) * kReadPackets);
    VQPlayerHandle* player = nullptr;
    int32_t result = demuxer ? 0 : -1;
    uint32_t last = GetTickCountMs();
    bool atEnd = false;
    while (result == 0 && !atEnd && !job->thread->stop) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        // The last piece of the file is fed too, as far as it holds whole
        // packets, and the demuxer then gives out what it still holds.
        const size_t whole = got - got % kTSPacketBytes;
        if (whole > 0)
            demuxer->PutData(buffer.data(), static_cast<int32_t>(whole));
        if (got < buffer.size()) {
            atEnd = true;
            demuxer->Flush();
        }
        VQPacket packet;
        while (!job->thread->stop && demuxer->GetFrame(&packet)) {
            // Frames are timed by their presentation-order number.
            packet.timestamp = static_cast<int64_t>(packet.index) * kFrameIntervalMs;
            if (!player) {
                player = openStreamPlayer(*demuxer, job->window);
                if (!player) {
                    result = -1;
                    break;
                }
            }
            if (VQIsVideoFrameType(packet.type))
                paceVideoFrame(job->thread, &last);
            player->object->PushFrame(&packet, nullptr);
            ++job->framesPushed;
        }
    }
    std::fclose(file);
    // At the end of the file the frames already pushed are played out
    // before the player goes; a stop request ends the wait.
    if (atEnd && player) {
        while (!job->thread->stop && !player->object->IsDrained())
            job->thread->WaitStop(kDrainPollMs);
    }
    VQPlayerDestroy(player);
    demuxer.reset();
    job->result = result;
    job->finished = true;
    return result;
}
