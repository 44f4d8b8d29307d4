// The audio renderer's queue, chunking, feeder thread and clock, the volume
// mapping, and the factory that picks the sound device.
#include "render/audio_render_base.h"

#include "foundation/audio_samples.h"
#include "foundation/log.h"
#include "foundation/media_format.h"
#include "render/alsa/audio_render_alsa.h"
#include "render/audio_render_paced.h"
#include "render/audio_render_wav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// Turns decoded sound blocks into fixed-size chunks for a sound device and keeps a playback clock
// of what was handed over. SubmitBlock copies samples into a bounded queue; the feeder thread
// takes them out, joins leftovers through the accumulator and passes whole chunks to the device's
// WriteChunk. Configure must come before Start, and nothing is fed until Play. Flush cancels work
// in progress by raising a generation number that the feeder compares around its writes. The
// creation function picks the device from VQ_AUDIO, and the volume functions turn a 0-100 level
// into the factor that scales samples.
int32_t VQAudioVolumeToHundredthsDb(int32_t volume)
{
    if (volume == 0)
        return -10000;
    return (volume % 101) * 20 - 2000;
}

// Hundredths of a decibel become amplitude as 10^(x/2000), scaled by 65536. Volume 50 maps to
// -1000, which is -10 dB, and gives 65536 * 0.3162 = 20724.
int32_t VQAudioGainFromHundredthsDb(int32_t hundredthsDb)
{
    if (hundredthsDb <= -10000)
        return 0;
    if (hundredthsDb >= 0)
        return 65536;
    return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, hundredthsDb / 2000.0)));
}

void VQAudioApplyGain(uint8_t* samples, int32_t bytes, int32_t bitsPerSample, int32_t gainQ16)
{
    // A factor of 65536 leaves the samples as they are, so full volume costs no pass over the
    // data.
    if (!samples || bytes <= 0 || gainQ16 == 65536)
        return;
    if (bitsPerSample == 8) {
        for (int32_t i = 0; i < bytes; ++i) {
            const int32_t centred = samples[i] - 128;
            // Adding 32768, half of 65536, before the shift rounds to nearest. With a factor of
            // 32768, sample 228 is centred to 100, scaled to 50 and stored as 178.
            const int64_t scaled = (static_cast<int64_t>(centred) * gainQ16 + 32768) >> 16;
            samples[i] = static_cast<uint8_t>(std::clamp<int64_t>(scaled, -128, 127) + 128);
        }
        return;
    }
    // An odd last byte is not a whole sample and stays untouched.
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
        // The cast to int16_t restores the sign after the two bytes are joined, low byte first.
        const int32_t value = static_cast<int16_t>(samples[i] | (samples[i + 1] << 8));
        const int64_t scaled =
            std::clamp<int64_t>((static_cast<int64_t>(value) * gainQ16 + 32768) >> 16, -32768, 32767);
        samples[i] = static_cast<uint8_t>(scaled & 0xFF);
        samples[i + 1] = static_cast<uint8_t>((scaled >> 8) & 0xFF);
    }
}

VQPlayerAudioRenderBase::~VQPlayerAudioRenderBase()
{
    // The device is gone by now (derived destructors shut down first); only
    // the thread and the queue can be left.
    thread.Stop(-1);
    blocks.Release();
}

// Stores the format unchecked; Start is what rejects unsupported values.
int32_t VQPlayerAudioRenderBase::Configure(int32_t bits, int32_t channelCount, int32_t rate)
{
    std::lock_guard<std::mutex> guard(renderLock);
    if (started)
        return 0;
    bitsPerSample = bits;
    channels = channelCount;
    sampleRate = rate;
    return 1;
}

// Sizes the chunk, reserves the buffers, opens the device and starts the feeder, undoing the
// finished steps when a later one fails. A second call while started returns 1 and changes
// nothing.
int32_t VQPlayerAudioRenderBase::Start()
{
    std::lock_guard<std::mutex> guard(renderLock);
    if (started)
        return 1;
    if ((channels != 1 && channels != 2) || (bitsPerSample != 16 && bitsPerSample != 8) ||
        sampleRate <= 0)
        return 0;
    bytesPerFrame = channels * bitsPerSample / 8;
    if (chunkDuration <= 0)
        chunkDuration = kVQAudioChunkMs;
    const int64_t b = bytesPerFrame;
    // Dividing by b and multiplying again keeps the chunk a whole number of sample frames, so no
    // frame is split between chunks. At 44100 Hz, stereo, 16 bits: b is 4, 176 bytes per
    // millisecond times 40 gives 7040 bytes, or 1760 frames.
    const int64_t size = b * (((static_cast<int64_t>(sampleRate) * b / 1000) * chunkDuration) / b);
    // A rate too low for a whole frame per chunk would make chunking spin;
    // one far too high would overflow the chunk arithmetic.
    if (size <= 0 || size > (1 << 24))
        return 0;
    chunkSize = static_cast<int32_t>(size);
    if (!chunkBuffer.Reserve(chunkSize) || !accumulator.Reserve(chunkSize) ||
        !blocks.Build(kVQAudioQueueBlocks)) {
        failure = kVQAudioNoMemory;
        return 0;
    }
    // Bytes left from an earlier run would otherwise be joined to the first new block.
    accumulator.len = 0;
    if (!Open()) {
        blocks.Release();
        return 0;
    }
    opened = true;
    // Computed before the feeder exists, so the first chunk already has the right level.
    gainQ16 = VQAudioGainFromHundredthsDb(VQAudioVolumeToHundredthsDb(volume));
    started = 1;
    if (!thread.Start(&VQPlayerAudioRenderBase::feederRoutine, this)) {
        started = 0;
        Close();
        opened = false;
        blocks.Release();
        return 0;
    }
    return 1;
}

int32_t VQPlayerAudioRenderBase::Play()
{
    std::lock_guard<std::mutex> guard(renderLock);
    if (!started)
        return 0;
    playing = DevicePlay() ? 1 : 0;
    // stopEvent doubles as the feeder's wake-up; without it the feeder could sleep out its wait
    // before the first chunk.
    thread.stopEvent.Set();
    return playing;
}

int32_t VQPlayerAudioRenderBase::Pause()
{
    // Queued blocks and accumulated bytes are kept, so Play goes on where the sound stopped.
    std::lock_guard<std::mutex> guard(renderLock);
    if (!started)
        return 0;
    DeviceStop();
    playing = 0;
    return 1;
}

int32_t VQPlayerAudioRenderBase::SetVolume(int32_t level)
{
    std::lock_guard<std::mutex> guard(renderLock);
    if (!started)
        return 0;
    // The level is recorded only once the device took it, so volume never names a level that was
    // refused.
    if (!ApplyVolume(level))
        return 0;
    volume = level;
    return 1;
}

int32_t VQPlayerAudioRenderBase::SubmitBlock(const VQAudioSamples& samples, const VQFrame& frame)
{
    return SubmitBlock(samples.data, samples.size, frame);
}

int32_t VQPlayerAudioRenderBase::SubmitBlock(const uint8_t* samples, int32_t size,
                                             const VQFrame& frame)
{
    std::lock_guard<std::mutex> guard(renderLock);
    if (!started || stopRequested())
        return -1;
    if (size < 0 || (size > 0 && !samples))
        return -1;
    // No free node means the queue is full; the caller keeps the samples and can submit them again
    // later.
    auto* node = blocks.TakeFree();
    if (!node)
        return 1;
    VQAudioBlock* block = node->record;
    // Nodes are reused, so the previous block's bytes are dropped first.
    block->pcm.len = 0;
    block->pcm.offset = 0;
    if (size > 0 && !block->pcm.Append(samples, size)) {
        // The node has to go back: InputPlayed counts free nodes, and a lost one would keep it at
        // 0 for good.
        blocks.PutFree(node);
        return -1;
    }
    // The header must be complete before PutReady, because the feeder may take the block at once.
    // Its timestamp later drives the clock and its position serves DropUntil.
    VQCopyFrameHeader(&block->header, frame);
    blocks.PutReady(node);
    thread.stopEvent.Set();
    return 0;
}

// A block exactly at position is kept. Bytes already in the accumulator, or in a block the feeder
// has taken, are not affected.
void VQPlayerAudioRenderBase::DropUntil(int64_t position)
{
    std::lock_guard<std::mutex> guard(renderLock);
    if (!started || stopRequested())
        return;
    // The front block is looked at before it is taken, so the first block to
    // keep never leaves its place.
    blocks.DropReadyWhile([&](const VQAudioBlock& block) { return block.header.position < position; });
}

int32_t VQPlayerAudioRenderBase::Flush()
{
    std::lock_guard<std::mutex> guard(renderLock);
    // Raised before the accumulator is cleared: a feeder in the middle of a block then sees the
    // new number under accumulatorLock and cannot append old bytes after the clearing.
    ++flushGeneration;
    {
        std::lock_guard<std::mutex> accumulatorGuard(accumulatorLock);
        accumulator.len = 0;
        accumulator.offset = 0;
    }
    blocks.FlushReady();
    return ClearBuffer(); // also ends a device wait of the feeder's
}

void VQPlayerAudioRenderBase::FinishInput()
{
    std::lock_guard<std::mutex> guard(renderLock);
    if (!started || stopRequested())
        return;
    // Only sets a flag; the feeder writes the tail once it finds the ready queue empty, so the
    // tail stays behind the queued blocks.
    finishing_ = 1;
    thread.stopEvent.Set();
}

int32_t VQPlayerAudioRenderBase::InputPlayed()
{
    if (!started)
        return 1;
    // A block the feeder is still writing is not free either, so it counts as unplayed. The feeder
    // frees a block only after storing its remainder, which is why the accumulator is looked at
    // after the queue.
    if (finishing_.load() || blocks.FreeCount() != blocks.NodeCount())
        return 0;
    {
        std::lock_guard<std::mutex> guard(accumulatorLock);
        if (accumulator.len > 0)
            return 0;
    }
    return FramesUnheard() <= 0;
}

int32_t VQPlayerAudioRenderBase::WriteTail(const uint8_t* bytes, int32_t size)
{
    if (size <= 0 || size > chunkSize)
        return 0;
    // writeTail passes chunkBuffer itself as the source, so the ranges may overlap and memcpy
    // would not be allowed.
    std::memmove(chunkBuffer.data, bytes, static_cast<size_t>(size));
    // Silence is 0x80 for unsigned 8-bit samples and 0 for 16-bit ones. A 1000-byte tail in a
    // 7040-byte chunk gets 6040 bytes of it.
    std::memset(chunkBuffer.data + size, bitsPerSample == 8 ? 0x80 : 0, static_cast<size_t>(chunkSize - size));
    return WriteChunk(chunkBuffer.data);
}

void VQPlayerAudioRenderBase::Shutdown()
{
    // The feeder uses the queue and the device without renderLock, so it has to end before either
    // is released.
    thread.Stop(-1);
    std::lock_guard<std::mutex> guard(renderLock);
    blocks.Release();
    if (opened) {
        Close();
        opened = false;
    }
    started = 0;
    playing = 0;
}

int32_t VQPlayerAudioRenderBase::feederRoutine(void* self)
{
    static_cast<VQPlayerAudioRenderBase*>(self)->ThreadMain();
    return 0;
}

void VQPlayerAudioRenderBase::ThreadMain()
{
    int32_t waitMs = kVQAudioChunkMs;
    while (!stopRequested()) {
        thread.stopEvent.Wait(waitMs);
        waitMs = kVQAudioChunkMs;
        // The event also signals new blocks and Play, so only the stop flag tells whether to
        // leave.
        if (stopRequested())
            break;
        // While paused, blocks stay queued in their order.
        if (!IsPlaying())
            continue;
        auto* node = blocks.TakeReady();
        if (!node) {
            if (finishing_.load())
                writeTail();
            continue;
        }
        feedBlock(*node->record);
        blocks.PutFree(node);
        // After a block the next one is looked for without a pause, and the full wait returns once
        // the queue runs dry.
        waitMs = 0;
    }
}

int32_t VQPlayerAudioRenderBase::writeFedChunk(const uint8_t* chunk, uint32_t generation)
{
    // Stored before WriteChunk runs, since ChunkAbandoned compares this number with the current
    // flush generation.
    writingGeneration_ = generation;
    if (generation != flushGeneration.load() || stopRequested())
        return -1;
    const int32_t written = WriteChunk(chunk);
    // A flush during the write turns its result into -1, which ends the block. A plain device
    // failure stays 0, and feedBlock carries on with the next chunk.
    return generation != flushGeneration.load() ? -1 : written;
}

// Writes whole chunks of the block, completing the accumulator first, keeps
// the rest for the next block, and moves the clock to the block when any of
// its bytes went to the device. A flush meanwhile abandons the block.
void VQPlayerAudioRenderBase::feedBlock(const VQAudioBlock& block)
{
    const uint32_t generation = flushGeneration.load();
    const uint8_t* bytes = block.pcm.data;
    int32_t left = block.pcm.len > 0 && bytes ? block.pcm.len : 0;
    const int32_t c = chunkSize;
    bool completed = false;
    {
        std::lock_guard<std::mutex> guard(accumulatorLock);
        // Checked under the lock Flush clears the accumulator with, so a stale block adds nothing
        // afterwards.
        if (generation != flushGeneration.load())
            return;
        const int32_t n = accumulator.len;
        if (n + left < c) {
            // Too little for a chunk: nothing reaches the device yet.
            accumulator.Append(bytes, left);
            return;
        }
        // With a 7040-byte chunk, 3000 bytes held and a 10000-byte block, 4040 bytes complete the
        // chunk and 5960 are left for the accumulator. The copy into chunkBuffer lets the device
        // write happen after the lock is released.
        if (n > 0) {
            std::memcpy(chunkBuffer.data, accumulator.data, static_cast<size_t>(n));
            std::memcpy(chunkBuffer.data + n, bytes, static_cast<size_t>(c - n));
            accumulator.len = 0;
            bytes += c - n;
            left -= c - n;
            completed = true;
        }
    }
    if (completed && writeFedChunk(chunkBuffer.data, generation) < 0)
        return;
    while (left >= c) {
        if (writeFedChunk(bytes, generation) < 0)
            return;
        bytes += c;
        left -= c;
    }
    {
        std::lock_guard<std::mutex> guard(accumulatorLock);
        if (generation != flushGeneration.load())
            return;
        // The accumulator is empty here and left is below chunkSize, so the rest fits the space
        // Start reserved.
        if (left > 0 && !accumulator.Append(bytes, left))
            return;
    }
    clock = block.header.timestamp;
}

// The accumulated bytes short of a chunk, after the last block; the tail is
// written from the chunk buffer, which the feeder alone uses.
void VQPlayerAudioRenderBase::writeTail()
{
    const uint32_t generation = flushGeneration.load();
    int32_t n = 0;
    {
        std::lock_guard<std::mutex> guard(accumulatorLock);
        n = accumulator.len;
        if (n > 0)
            std::memcpy(chunkBuffer.data, accumulator.data, static_cast<size_t>(n));
        accumulator.len = 0;
        accumulator.offset = 0;
    }
    if (n > 0 && generation == flushGeneration.load() && !stopRequested()) {
        writingGeneration_ = generation;
        WriteTail(chunkBuffer.data, n);
    }
    // Cleared last, so InputPlayed does not report the end while the tail is still being written.
    finishing_ = 0;
}

namespace {

// Shared by the log line and the message of VQAudioSinkIsValid; keep it in step with parseSink.
constexpr char kSinkForms[] = "null, wav:PATH, wav-replace:PATH, alsa or alsa:DEVICE";

enum class SinkKind { Unknown, Alsa, Null, Wav, WavReplace };

// The sink a VQ_AUDIO value names, and its argument (device or path).
SinkKind parseSink(const char* choice, std::string* argument)
{
    const std::string value = choice && *choice ? choice : "alsa:default";
    const struct {
        const char* prefix;
        SinkKind kind;
    } forms[] = {{"alsa:", SinkKind::Alsa}, {"wav:", SinkKind::Wav}, {"wav-replace:", SinkKind::WavReplace}};
    if (value == "alsa") {
        *argument = "default";
        return SinkKind::Alsa;
    }
    if (value == "null")
        return SinkKind::Null;
    for (const auto& form : forms) {
        const size_t n = std::strlen(form.prefix);
        // The value must be longer than the prefix, so "wav:" without a path is Unknown.
        // "wav-replace:x" does not match "wav:", as its fourth character differs.
        if (value.size() > n && value.compare(0, n, form.prefix) == 0) {
            *argument = value.substr(n);
            return form.kind;
        }
    }
    return SinkKind::Unknown;
}

VQPlayerAudioRenderBase* makeRenderer(const char* choice, int32_t* failure)
{
    std::string argument;
    VQPlayerAudioRenderBase* renderer = nullptr;
    const SinkKind kind = parseSink(choice, &argument);
    switch (kind) {
    case SinkKind::Alsa:
        renderer = new (std::nothrow) VQPlayerAudioRenderAlsa(argument);
        break;
    case SinkKind::Null:
        renderer = new (std::nothrow) VQPlayerAudioRenderNull();
        break;
    case SinkKind::Wav:
    case SinkKind::WavReplace:
        renderer = new (std::nothrow) VQPlayerAudioRenderWav(argument, kind == SinkKind::WavReplace);
        break;
    case SinkKind::Unknown:
        LogError("audio: unknown VQ_AUDIO \"%s\" (expected %s)", choice, kSinkForms);
        *failure = kVQAudioSinkUnknown;
        return nullptr;
    }
    if (!renderer)
        *failure = kVQAudioNoMemory;
    return renderer;
}

} // namespace

// Only parses the text and creates no renderer, so checking a choice opens no device and no file.
int32_t VQAudioSinkIsValid(const char* choice, std::string* why)
{
    std::string argument;
    if (parseSink(choice, &argument) != SinkKind::Unknown)
        return 1;
    if (why)
        *why = std::string("unknown sound sink \"") + (choice ? choice : "") + "\" (expected " + kSinkForms + ")";
    return 0;
}

VQAudioRenderHandle* VQPlayerAudioRenderCreate(const VQMediaFormat& format, VQWindow window,
                                               int32_t* failure)
{
    int32_t local = kVQAudioRenderFine;
    // Binds to the caller's slot or to the local one, so the code below can set a reason without
    // testing for null.
    int32_t& why = failure ? *failure : local;
    why = kVQAudioRenderFine;
    VQPlayerAudioRenderBase* renderer = makeRenderer(std::getenv("VQ_AUDIO"), &why);
    if (!renderer)
        return nullptr;
    const VQAudioFormat& audio = format.audio;
    // An unsupported sample format becomes 0 bits, which Start refuses.
    const int32_t bits = audio.sampleFormat == 0 ? 8 : audio.sampleFormat == 1 ? 16 : 0;
    // The layout is an FFmpeg channel mask; the decoders give one channel for
    // a mono stream and stereo for every other (more channels down-mixed).
    const int32_t channels = std::popcount(static_cast<uint32_t>(audio.channelLayout)) == 1 ? 1 : 2;
    renderer->window = window;
    if (!renderer->Configure(bits, channels, audio.sampleRate) || !renderer->Start()) {
        LogError("audio: cannot start a %d Hz %d-channel %d-bit renderer", audio.sampleRate,
                 channels, bits);
        // Read before the renderer is deleted. It stays kVQAudioRenderFine when no listed failure
        // was recorded, so a null result alone does not mean an error of that kind.
        why = renderer->failure.load();
        delete renderer;
        return nullptr;
    }
    VQAudioRenderHandle* handle = VQMakeHandle(renderer); // destroys the renderer on failure
    if (!handle)
        why = kVQAudioNoMemory;
    return handle;
}

int32_t VQPlayerAudioRenderDestroy(VQAudioRenderHandle* handle)
{
    if (!handle)
        return kVQAudioRenderFine;
    int32_t failure = kVQAudioRenderFine;
    if (handle->object) {
        handle->object->Shutdown();
        // Read after Shutdown, because completing a sound file can itself fail, and before the
        // handle goes away.
        failure = handle->object->failure.load();
    }
    delete handle;
    return failure;
}
