// Sound devices of our own that play nothing to a sound card but consume
// chunks at the pace a card would, so that the playback clock advances in
// real time: the paced device model and the null sink that discards.
#pragma once

#include "render/audio_render_base.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The time source of the paced sinks; tests replace it to run faster than
// real time.
class VQAudioSinkClock {
public:
    virtual ~VQAudioSinkClock() = default;
    virtual int64_t NowUs() = 0;
    virtual void SleepUs(int64_t us) = 0;
    // Waits up to us on cond, lock released meanwhile, or until cond is
    // notified; by default it sleeps through SleepUs.
    virtual void WaitUs(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, int64_t us);
};

// The monotonic system clock.
VQAudioSinkClock* VQAudioSinkRealClock();

// A device buffer drained in real time while playing: a chunk is accepted
// once it fits within kVQAudioChunksAhead chunks waiting to be heard, as a
// card would take it at its next period boundary. An emptied buffer plays
// silence without banking time.
//
// Threads: deviceLock guards the playback counters; DevicePlay, DeviceStop,
// ClearBuffer and ApplyVolume come from the player's and GUI threads under
// the render lock, WriteChunk from the feeder without it. The feeder waits
// for room on deviceChanged, which playing, stopping, clearing and closing
// notify, so that a flush ends the wait at once.
class VQPlayerAudioRenderPaced : public VQPlayerAudioRenderBase {
public:
    int32_t Open() override;
    int32_t DevicePlay() override;
    int32_t DeviceStop() override;
    int32_t WriteChunk(const uint8_t* chunk) override;
    // Takes the tail as it is, without padding.
    int32_t WriteTail(const uint8_t* bytes, int32_t size) override;
    int64_t FramesUnheard() override;
    int32_t ApplyVolume(int32_t level) override;
    int32_t ClearBuffer() override;
    void Close() override;

    // Sample frames written to the device and those played so far.
    int64_t WrittenFrames();
    int64_t PlayedFrames();

    VQAudioSinkClock* sinkClock = VQAudioSinkRealClock();

protected:
    virtual int32_t OpenSink() { return 1; }
    // Takes size bytes (a chunk, or the shorter tail), gain applied (zeros
    // for silence).
    virtual int32_t ConsumeChunk(const uint8_t* chunk, int32_t size) = 0;
    virtual void CloseSink() {}

private:
    int64_t playedLocked(int64_t nowUs);
    // WriteChunk for size bytes.
    int32_t writeBytes(const uint8_t* chunk, int32_t size);

    std::mutex deviceLock;
    std::condition_variable deviceChanged;
    bool deviceOpen = false;
    bool devicePlaying = false;
    int64_t chunkFrames = 0;
    int64_t writtenFrames = 0;
    // Frames played up to playStartUs; time after it counts while playing.
    int64_t playedBase = 0;
    int64_t playStartUs = 0;
    VQBuffer scratch;
};

// Discards what it is given.
class VQPlayerAudioRenderNull : public VQPlayerAudioRenderPaced {
public:
    VQPlayerAudioRenderNull() { rendererKind = kVQAudioRenderNull; }
    ~VQPlayerAudioRenderNull() override { Shutdown(); }

protected:
    int32_t ConsumeChunk(const uint8_t*, int32_t) override { return 1; }
};
