// The wav sink: a canonical 44-byte PCM header whose sizes are completed when
// the file is closed.
#include "render/audio_render_wav.h"

#include "foundation/log.h"

#include <cstring>

namespace {

constexpr uint32_t kWavHeaderBytes = 44;
// The RIFF size field counts everything after its own eight bytes.
constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - (kWavHeaderBytes - 8);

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

void VQPlayerAudioRenderWav::writeHeader()
{
    uint8_t header[kWavHeaderBytes];
    std::memcpy(header, "RIFF", 4);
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
    std::fwrite(header, 1, sizeof header, file);
}

int32_t VQPlayerAudioRenderWav::OpenSink()
{
    file = std::fopen(path.c_str(), "wb");
    if (!file) {
        LogError("audio: cannot create \"%s\"", path.c_str());
        return 0;
    }
    dataBytes = 0;
    writeHeader();
    if (std::ferror(file)) {
        std::fclose(file);
        file = nullptr;
        return 0;
    }
    return 1;
}

int32_t VQPlayerAudioRenderWav::ConsumeChunk(const uint8_t* chunk)
{
    if (!file || static_cast<uint64_t>(dataBytes) + chunkSize > kMaxDataBytes)
        return 0;
    if (std::fwrite(chunk, 1, static_cast<size_t>(chunkSize), file) != static_cast<size_t>(chunkSize))
        return 0;
    dataBytes += static_cast<uint32_t>(chunkSize);
    return 1;
}

void VQPlayerAudioRenderWav::CloseSink()
{
    if (!file)
        return;
    if (std::fseek(file, 0, SEEK_SET) == 0)
        writeHeader();
    std::fclose(file);
    file = nullptr;
}
