// The paced device model shared by the null and wav sinks.
#include "render/audio_render_paced.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Simulates a sound card by arithmetic on a clock: writtenFrames counts what was accepted,
// playedLocked derives from elapsed time what has been heard, and the difference is the queue.
// writeBytes holds the feeder back until a chunk fits in that queue, then applies the gain and
// hands it to ConsumeChunk. Open must succeed before playing, stopping or clearing has an effect,
// and chunks are accepted only while playing. The counters are shared under deviceLock, and state
// changes notify deviceChanged to wake a waiting feeder.
class RealClock : public VQAudioSinkClock {
public:
    int64_t NowUs() override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SleepUs(int64_t us) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    void WaitUs(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, int64_t us) override
    {
        cond.wait_for(lock, std::chrono::microseconds(us));
    }
};

// Longest single wait, so that a stop request is seen promptly.
constexpr int64_t kWaitSliceUs = 32000;

} // namespace

// The lock is released around the sleep so that other threads can change the device meanwhile.
// This default ignores the condition, so a notification does not shorten it.
void VQAudioSinkClock::WaitUs(std::unique_lock<std::mutex>& lock, std::condition_variable&, int64_t us)
{
    lock.unlock();
    SleepUs(us);
    lock.lock();
}

VQAudioSinkClock* VQAudioSinkRealClock()
{
    static RealClock clock;
    return &clock;
}

int32_t VQPlayerAudioRenderPaced::Open()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    if (bytesPerFrame <= 0 || chunkSize <= 0 || !scratch.Reserve(chunkSize))
        return 0;
    chunkFrames = chunkSize / bytesPerFrame;
    writtenFrames = 0;
    playedBase = 0;
    devicePlaying = false;
    if (!OpenSink())
        return 0;
    deviceOpen = true;
    return 1;
}

void VQPlayerAudioRenderPaced::Close()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    if (!deviceOpen)
        return;
    CloseSink();
    deviceOpen = false;
    devicePlaying = false;
    deviceChanged.notify_all();
}

// Needs deviceLock held. Elapsed time is converted to frames, so 10000 us at 48000 Hz adds 480 to
// playedBase. The result never passes writtenFrames, and a clock that steps back counts as no
// time.
int64_t VQPlayerAudioRenderPaced::playedLocked(int64_t nowUs)
{
    if (!devicePlaying)
        return playedBase;
    const int64_t elapsed = std::max<int64_t>(0, nowUs - playStartUs) * sampleRate / 1000000;
    if (playedBase + elapsed < writtenFrames)
        return playedBase + elapsed;
    // Ran dry: the device idles from here on.
    playedBase = writtenFrames;
    // Restarting the count here keeps idle time from being credited to the next chunk, which would
    // otherwise count as heard at once.
    playStartUs = nowUs;
    return playedBase;
}

int32_t VQPlayerAudioRenderPaced::DevicePlay()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    if (!deviceOpen)
        return 0;
    // A repeated call must not move playStartUs, or the frames played since the first one would be
    // lost.
    if (!devicePlaying) {
        devicePlaying = true;
        playStartUs = sinkClock->NowUs();
    }
    deviceChanged.notify_all();
    return 1;
}

int32_t VQPlayerAudioRenderPaced::DeviceStop()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    if (!deviceOpen)
        return 0;
    // The played time is folded into playedBase while devicePlaying is still true, since
    // playedLocked ignores the clock afterwards.
    playedBase = playedLocked(sinkClock->NowUs());
    devicePlaying = false;
    deviceChanged.notify_all();
    return 1;
}

int32_t VQPlayerAudioRenderPaced::ClearBuffer()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    if (!deviceOpen)
        return 0;
    const int64_t now = sinkClock->NowUs();
    // Unheard frames are dropped by pulling the written count back to the played one, so with 5000
    // written and 3000 played both become 3000.
    writtenFrames = playedLocked(now);
    playedBase = writtenFrames;
    playStartUs = now;
    deviceChanged.notify_all();
    return 1;
}

int32_t VQPlayerAudioRenderPaced::ApplyVolume(int32_t level)
{
    gainQ16 = VQAudioGainFromHundredthsDb(VQAudioVolumeToHundredthsDb(level));
    return 1;
}

int32_t VQPlayerAudioRenderPaced::WriteChunk(const uint8_t* chunk)
{
    return writeBytes(chunk, chunkSize);
}

int32_t VQPlayerAudioRenderPaced::WriteTail(const uint8_t* bytes, int32_t size)
{
    if (!bytes || size <= 0 || size > chunkSize || bytesPerFrame <= 0 || size % bytesPerFrame != 0)
        return 0;
    return writeBytes(bytes, size);
}

int64_t VQPlayerAudioRenderPaced::FramesUnheard()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    return writtenFrames - playedLocked(sinkClock->NowUs());
}

// A null chunk stands for size bytes of silence. Returns 0 if the chunk is abandoned or the device
// closes during the wait.
int32_t VQPlayerAudioRenderPaced::writeBytes(const uint8_t* chunk, int32_t size)
{
    const int64_t aheadFrames = kVQAudioChunksAhead * chunkFrames;
    const int64_t frames = size / bytesPerFrame;
    std::unique_lock<std::mutex> lock(deviceLock);
    while (!ChunkAbandoned()) {
        if (!deviceOpen)
            return 0;
        int64_t waitUs = kWaitSliceUs;
        const int64_t queued = writtenFrames - playedLocked(sinkClock->NowUs());
        if (devicePlaying && queued + frames <= aheadFrames) {
            writtenFrames += frames;
            if (chunk) {
                std::memcpy(scratch.data, chunk, static_cast<size_t>(size));
                VQAudioApplyGain(scratch.data, size, bitsPerSample, gainQ16);
            } else {
                // Unsigned 8-bit samples have their midpoint at 0x80; the other depths are silent
                // at zero.
                std::memset(scratch.data, bitsPerSample == 8 ? 0x80 : 0, static_cast<size_t>(size));
            }
            return ConsumeChunk(scratch.data, size);
        }
        if (devicePlaying) {
            const int64_t over = queued + frames - aheadFrames;
            // Rounds up so that the wait does not end a fraction of a frame early: 480 frames over
            // at 48000 Hz wait 10000 us, while 2400 would need 50000 and are cut to the slice.
            waitUs = std::min(waitUs, (over * 1000000 + sampleRate - 1) / sampleRate);
        }
        // The floor of 1000 us prevents a near-busy loop when only a few frames are missing.
        // Waking early is harmless because the loop tests everything again.
        sinkClock->WaitUs(lock, deviceChanged, std::max<int64_t>(waitUs, 1000));
    }
    return 0;
}

int64_t VQPlayerAudioRenderPaced::WrittenFrames()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    return writtenFrames;
}

int64_t VQPlayerAudioRenderPaced::PlayedFrames()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    return playedLocked(sinkClock->NowUs());
}
