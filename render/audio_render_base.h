// The audio renderer: a queue of 16 decoded blocks, a feeder thread that cuts
// them into chunks and writes them to a sound device, and the playback clock.
// The device itself sits behind the slot operations (ALSA, or our own paced
// null and wav sinks).
#pragma once

#include "foundation/window_id.h"

#include "foundation/handle.h"
#include "foundation/media_records.h"
#include "foundation/node_pool.h"
#include "foundation/thread.h"
#include "foundation/vq_data.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct VQMediaFormat;
struct VQAudioSamples;

enum VQAudioRenderKind : int32_t {
    kVQAudioRenderBase = -1,
    kVQAudioRenderAlsa = 2,
    kVQAudioRenderNull = 3,
    kVQAudioRenderWav = 4,
};

// Why a renderer could not be made or lost sound (VQPlayerAudioRenderBase::
// failure). A sound device that is missing or refuses the format is none of
// these: the player plays on without sound.
enum VQAudioRenderFailure : int32_t {
    kVQAudioRenderFine = 0,
    kVQAudioSinkUnknown = 1,  // VQ_AUDIO names no sink
    kVQAudioOutputFailed = 2, // the sound file could not be created or written
    kVQAudioNoMemory = 3,
};

constexpr int32_t kVQAudioQueueBlocks = 16;
constexpr int32_t kVQAudioChunkMs = 40;
// Chunks a device buffer holds, and how many of them may wait to be heard:
// the feeder writes the next chunk only when it fits within that lead.
constexpr int32_t kVQAudioDeviceChunks = 16;
constexpr int32_t kVQAudioChunksAhead = 3;

// Volume 0-100 to hundredths of a decibel: 0 mutes (-10000), 100 is 0 dB,
// each step 0.2 dB.
int32_t VQAudioVolumeToHundredthsDb(int32_t volume);
// The same level as a Q16 amplitude factor (65536 = unchanged, 0 = silent).
int32_t VQAudioGainFromHundredthsDb(int32_t hundredthsDb);
// Scales samples in place by a Q16 factor, with clamping; 8-bit samples are
// unsigned around 128, 16-bit signed little-endian.
void VQAudioApplyGain(uint8_t* samples, int32_t bytes, int32_t bitsPerSample, int32_t gainQ16);

// Threads: the player's thread calls Configure, Start, SubmitBlock, Play,
// Pause, Flush, DropUntil and Shutdown; the GUI thread SetVolume; the timer
// thread reads started, playing and clock without a lock; the feeder thread
// runs ThreadMain and is the only writer of clock.
// Locks, in the order they are taken: renderLock, then the queue's own lock
// (inside each blocks method) or accumulatorLock, never both at once.
// - renderLock serialises the state changes and the device operations they
//   make. It guards bitsPerSample, channels, sampleRate, bytesPerFrame,
//   chunkSize, chunkDuration, volume and opened. The format fields and
//   chunkSize change only while the feeder is not running (Configure
//   refuses once started), so the feeder and the device operations read
//   them without it.
// - blocks guards its own lists; its lock is never held while a chunk is
//   written.
// - accumulatorLock guards accumulator for the short moments it is
//   appended to, emptied or cleared.
// - started, playing, clock, gainQ16, flushGeneration, writingGeneration_
//   and failure are atomics.
class VQPlayerAudioRenderBase {
public:
    VQPlayerAudioRenderBase() = default;
    VQPlayerAudioRenderBase(const VQPlayerAudioRenderBase&) = delete;
    VQPlayerAudioRenderBase& operator=(const VQPlayerAudioRenderBase&) = delete;

    // Device operations.
    virtual int32_t Open() = 0;
    virtual int32_t DevicePlay() = 0;
    virtual int32_t DeviceStop() = 0;
    // Writes one chunk of chunkSize bytes, waiting until the device has room;
    // null writes silence. 0 when it failed or the chunk was abandoned
    // (ChunkAbandoned: checked with the device's lock held before writing,
    // so a chunk is never written after the ClearBuffer of a flush).
    virtual int32_t WriteChunk(const uint8_t* chunk) = 0;
    virtual int32_t ApplyVolume(int32_t volume) = 0;
    virtual int32_t ClearBuffer() = 0;
    virtual void Close() = 0;
    // Writes the last bytes of the sound, fewer than a chunk (feeder thread):
    // by default padded with silence to a whole chunk.
    virtual int32_t WriteTail(const uint8_t* bytes, int32_t size);
    // Sample frames written to the device and not yet heard (0 when the
    // device cannot tell).
    virtual int64_t FramesUnheard() { return 0; }
    // Derived destructors call Shutdown first, while their device still
    // exists.
    virtual ~VQPlayerAudioRenderBase();
    virtual void ThreadMain();

    int32_t Configure(int32_t bits, int32_t channels, int32_t rate);
    int32_t Start();
    int32_t Play();
    int32_t Pause();
    int32_t SetVolume(int32_t volume);
    // Queues a copy of the decoded samples with the description of the
    // frame they came from. -1 not started or stopping; 1 queue full
    // (nothing taken); 0 queued.
    int32_t SubmitBlock(const VQAudioSamples& samples, const VQFrame& frame);
    int32_t SubmitBlock(const uint8_t* samples, int32_t size, const VQFrame& frame);
    // Returns queued blocks whose source position lies below position.
    void DropUntil(int64_t position);
    int32_t Flush();
    // The sound ends: once every queued block is written, the samples short
    // of a whole chunk are written too.
    void FinishInput();
    // 1 when every sample submitted (with the tail after FinishInput) has
    // been written and heard.
    int32_t InputPlayed();
    bool IsPlaying() const { return started.load() && playing.load(); }

    // Stops the feeder, frees the queue, closes the device and clears
    // started and playing. Safe to call more than once.
    void Shutdown();

    VQWindow window = 0;
    int32_t bytesPerFrame = 0;
    int32_t rendererKind = kVQAudioRenderBase;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t channels = 0;
    int32_t volume = 100;
    std::atomic<int32_t> started{0};
    std::atomic<int32_t> playing{0};
    std::atomic<int64_t> clock{0};
    // The first VQAudioRenderFailure, set by Start and by a sink writing a
    // file (from the feeder too).
    std::atomic<int32_t> failure{kVQAudioRenderFine};
    VQNodePool<VQAudioBlock> blocks;
    VQBuffer accumulator;
    int32_t chunkSize = 0;
    int32_t chunkDuration = 0;
    VQThread thread;

protected:
    bool stopRequested() const { return thread.stop.load() != 0; }
    // The feeder is asked to stop, or a flush came after it began the chunk
    // it is writing: WriteChunk gives the chunk up.
    bool ChunkAbandoned() const
    {
        return stopRequested() || writingGeneration_.load() != flushGeneration.load();
    }
    // Q16 amplitude factor for the current volume, read by the devices.
    std::atomic<int32_t> gainQ16{65536};

private:
    static int32_t feederRoutine(void* self);
    void feedBlock(const VQAudioBlock& block);
    void writeTail();
    int32_t writeFedChunk(const uint8_t* chunk, uint32_t generation);

    std::mutex renderLock;
    std::mutex accumulatorLock;
    // Raised by Flush: the feeder abandons the block it is writing.
    std::atomic<uint32_t> flushGeneration{0};
    // The flush generation of the block the feeder is writing.
    std::atomic<uint32_t> writingGeneration_{0};
    // Set by FinishInput until the feeder has written the tail.
    std::atomic<int32_t> finishing_{0};
    // The chunk completed from the accumulator, owned by the feeder.
    VQBuffer chunkBuffer;
    bool opened = false;
};

using VQAudioRenderHandle = VQHandle<VQPlayerAudioRenderBase>;

// 1 when choice (a VQ_AUDIO value; null or empty: the default) names a sound
// sink: "alsa", "alsa:DEVICE", "null", "wav:PATH" (a new file; an existing
// one is refused) or "wav-replace:PATH" (replaces an existing file). 0
// otherwise, with a message naming the valid forms in *why.
int32_t VQAudioSinkIsValid(const char* choice, std::string* why);
// Creates the renderer chosen by the environment variable VQ_AUDIO
// ("alsa:default" when unset), configured from the stream's audio format, and
// starts it. Null when it cannot play, with the VQAudioRenderFailure in
// *failure when one applies (else kVQAudioRenderFine).
VQAudioRenderHandle* VQPlayerAudioRenderCreate(const VQMediaFormat& format, VQWindow window,
                                               int32_t* failure = nullptr);
// Shuts the renderer down (a sound file is completed) and destroys it: its
// VQAudioRenderFailure, kVQAudioRenderFine for null.
int32_t VQPlayerAudioRenderDestroy(VQAudioRenderHandle* handle);
