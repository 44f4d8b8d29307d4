// Helpers shared by the audio renderer tests.
#pragma once

#include "render/audio_render_paced.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// A clock that jumps over every wait, so paced sinks run as fast as they
// are fed.
class FastClock : public VQAudioSinkClock {
public:
    int64_t NowUs() override { return now.load(); }
    void SleepUs(int64_t us) override
    {
        now += us;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::atomic<int64_t> now{1000000};
};

inline std::vector<uint8_t> testPattern(int32_t size, int32_t seed)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return bytes;
}

inline int32_t submitAt(VQPlayerAudioRenderBase& r, const std::vector<uint8_t>& bytes,
                        int64_t timestamp)
{
    VQFrame frame;
    frame.packet.timestamp = timestamp;
    frame.packet.type = kVQFrameAudio;
    return r.SubmitBlock(bytes.data(), static_cast<int32_t>(bytes.size()), frame);
}

// Submits, retrying while the queue is full (as the player does), up to
// about 10 s.
inline bool submitWaiting(VQPlayerAudioRenderBase& r, const std::vector<uint8_t>& bytes,
                          int64_t timestamp)
{
    for (int i = 0; i < 10000; ++i) {
        const int32_t result = submitAt(r, bytes, timestamp);
        if (result == 0)
            return true;
        if (result < 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

inline bool waitQueueDrained(VQPlayerAudioRenderBase& r)
{
    for (int i = 0; i < 10000; ++i) {
        if (r.blocks.ReadyCount() == 0 && r.blocks.FreeCount() == kVQAudioQueueBlocks)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
