// The wav sink: a canonical 44-byte PCM header whose sizes are completed when
// the file is closed.
#include "render/audio_render_wav.h"

#include "foundation/log.h"

#include <cstring>

namespace {

// Stores the paced audio stream in a PCM WAV file. OpenSink writes a provisional header with a
// data size of zero, ConsumeChunk appends samples and counts them in dataBytes, and CloseSink
// rewrites the header with the final count before committing the file. The paced base class makes
// these calls under its device lock. Write errors go through fail, which records them for the
// renderer.
constexpr uint32_t kWavHeaderBytes = 44;
// The RIFF size field counts everything after its own eight bytes.
constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - (kWavHeaderBytes - 8);

// WAV fields are little-endian whatever the host, so the bytes are stored one by one: 0x1234
// becomes 34 12.
void put16(uint8_t* at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* at, uint32_t v)
{
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
}

} // namespace

bool VQPlayerAudioRenderWav::writeHeader()
{
    uint8_t header[kWavHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    // With 1000 data bytes this field holds 1036, the data plus the 36 header bytes that follow
    // it.
    put32(header + 4, dataBytes + kWavHeaderBytes - 8);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1); // PCM
    put16(header + 22, static_cast<uint32_t>(channels));
    put32(header + 24, static_cast<uint32_t>(sampleRate));
    put32(header + 28, static_cast<uint32_t>(sampleRate * bytesPerFrame));
    put16(header + 32, static_cast<uint32_t>(bytesPerFrame));
    put16(header + 34, static_cast<uint32_t>(bitsPerSample));
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, dataBytes);
    // The first call appends the header to the empty file; later calls overwrite it in place,
    // leaving the samples behind it untouched.
    return file.Written() == 0 ? file.Write(header, sizeof header) : file.WriteAt(0, header, sizeof header);
}

void VQPlayerAudioRenderWav::fail()
{
    int32_t fine = kVQAudioRenderFine;
    // Only the change from fine to failed logs, so repeated errors give one message and an earlier
    // failure code is kept.
    if (failure.compare_exchange_strong(fine, kVQAudioOutputFailed))
        LogError("audio: writing \"%s\" failed", path.c_str());
}

int32_t VQPlayerAudioRenderWav::OpenSink()
{
    const int32_t opened = file.Open(path, replace);
    if (opened != kVQOutputOk) {
        LogError("audio: cannot create \"%s\"%s", path.c_str(), opened == kVQOutputExists ? ": it exists" : "");
        failure = kVQAudioOutputFailed;
        return 0;
    }
    dataBytes = 0;
    if (!writeHeader()) {
        fail();
        file.Abandon();
        return 0;
    }
    return 1;
}

int32_t VQPlayerAudioRenderWav::ConsumeChunk(const uint8_t* chunk, int32_t size)
{
    // The sum is formed in 64 bits because a 32-bit one could wrap and slip under the limit.
    if (!file.IsOpen() || size <= 0 || static_cast<uint64_t>(dataBytes) + static_cast<uint64_t>(size) > kMaxDataBytes)
        return 0;
    if (!file.Write(chunk, static_cast<size_t>(size))) {
        fail();
        return 0;
    }
    // Counted only after a successful write, so the header never claims bytes of a failed one.
    dataBytes += static_cast<uint32_t>(size);
    return 1;
}

void VQPlayerAudioRenderWav::CloseSink()
{
    if (!file.IsOpen())
        return;
    if (!writeHeader() || file.Commit() != kVQOutputOk)
        fail();
    file.Abandon();
}
