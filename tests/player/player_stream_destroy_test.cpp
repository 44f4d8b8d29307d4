// A file-kind stream player destroyed through the player API while its
// feeding thread waits inside a push for room in the full ring (the player
// is paused, so the worker takes nothing): the push must come back with 0
// and the destruction must finish, for frames and for VQG bytes.
#include "foundation/timer.h"
#include "player/player_api.h"
#include "player/player_manager.h"
#include "player/play_state.h"
#include "source/vqg_packet.h"

#include "running_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {


class StreamDestroy : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.Start();
    }
    void TearDown() override
    {
        if (feeder.joinable())
            feeder.join();
        engine.Stop();
    }

    VQPlayerHandle* open(int32_t kind, int32_t state)
    {
        VQPlayerHandle* handle = VQPlayerCreate(kind);
        if (!handle)
            return nullptr;
        VQMediaFormat format;
        format.flags = 1 | kVQFormatHasVideo;
        format.video.codec = 0x48323634; // 'H264'; paused, nothing is decoded
        format.video.width = 64;
        format.video.height = 48;
        if (!handle->object->OpenFormat(format)) {
            VQPlayerDestroy(handle);
            return nullptr;
        }
        handle->object->SetPlayState(state, 1);
        handle->object->Start();
        return handle;
    }

    // Pushes frames (or VQG packets) until a push returns 0.
    void feed(VQPlayerHandle* handle, bool bytes)
    {
        feeder = std::thread([this, handle, bytes] {
            for (int32_t i = 0; i < 100000; ++i) {
                VQGPacket packet;
                packet.type = i % 10 == 0 ? kVQFrameKey : kVQFramePredicted;
                packet.timestamp = int64_t{i} * 40;
                std::vector<uint8_t> payload(2000, static_cast<uint8_t>(i));
                packet.payload.Assign(payload.data(), static_cast<int32_t>(payload.size()));
                int32_t result = 0;
                if (bytes) {
                    if (VQGBuildPacket(&packet))
                        result = handle->object->PushBytes(packet.bytes.View());
                } else {
                    VQPacket frame;
                    frame.type = packet.type;
                    frame.timestamp = packet.timestamp;
                    frame.payload = packet.payload.View();
                    result = handle->object->PushFrame(&frame, nullptr);
                }
                if (result == 0)
                    break;
                ++accepted;
            }
            done = true;
        });
    }

    // True once the feeder has been inside one push for a while.
    bool feederBlocked()
    {
        int32_t last = -1;
        for (int round = 0; round < 2000; ++round) {
            const int32_t now = accepted.load();
            if (now == last && !done)
                return true;
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    RunningEngine engine;
    std::thread feeder;
    std::atomic<int32_t> accepted{0};
    std::atomic<bool> done{false};
};

TEST_F(StreamDestroy, FileKindDestroyedWhileItsFeederWaitsForRoom)
{
    for (bool bytes : {false, true}) {
        accepted = 0;
        done = false;
        VQPlayerHandle* handle = open(kVQPlayerStreamFile, kVQStatePause);
        ASSERT_NE(handle, nullptr);
        feed(handle, bytes);
        ASSERT_TRUE(feederBlocked()) << "the paused player's ring never filled; bytes " << bytes;
        EXPECT_GT(accepted.load(), 1);
        VQPlayerDestroy(handle);
        ASSERT_TRUE(waitUntil([&] { return done.load(); })) << "the feeder stayed blocked; bytes " << bytes;
        feeder.join();
    }
}

} // namespace
