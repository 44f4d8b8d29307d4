// Small VQG files made by the tests themselves: a stream of video and audio
// frames written through VQGWriter, with payloads that exercise escaping.
#pragma once

#include "source/vqg_packet.h"
#include "source/vqg_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vqgtest {

using Bytes = std::vector<uint8_t>;

struct StreamFrame {
    int32_t type;
    int64_t timestamp;
    Bytes payload;
};

// One written packet: where it lies in the file and what went in.
struct StoredPacket {
    int64_t offset;
    int32_t size;
    StreamFrame frame;
};

constexpr uint32_t kCodecH264 = 0x48323634; // 'H264'
constexpr uint32_t kCodecPcmA = 0x50434D41; // 'PCMA'

// A payload unique to (type, index) that holds start codes and escapes.
inline Bytes makePayload(int32_t type, int32_t index, size_t size)
{
    Bytes out = {0, 0, 1, static_cast<uint8_t>(type == 16 ? 0x65 : 0x41)};
    uint32_t state = static_cast<uint32_t>(index * 2654435761u + static_cast<uint32_t>(type));
    out.push_back(static_cast<uint8_t>(index >> 8));
    out.push_back(static_cast<uint8_t>(index));
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        const uint32_t r = state >> 16;
        if (r % 17 == 0)
            out.insert(out.end(), {0, 0, 1, 0xFA});
        else
            out.push_back(static_cast<uint8_t>(r));
    }
    return out;
}

// Video every 40 ms with a key frame every keyInterval frames, and, when
// asked, an audio frame 20 ms after each video frame.
inline std::vector<StreamFrame> makeStream(int32_t videoFrames, int32_t keyInterval, bool audio,
                                           size_t payloadSize = 300)
{
    std::vector<StreamFrame> frames;
    for (int32_t i = 0; i < videoFrames; ++i) {
        const int32_t type = i % keyInterval == 0 ? 16 : (i % 3 == 2 ? 18 : 17);
        frames.push_back({type, int64_t{i} * 40, makePayload(type, i, payloadSize + size_t(i % 7) * 13)});
        if (audio)
            frames.push_back({32, int64_t{i} * 40 + 20, makePayload(32, i, 64)});
    }
    return frames;
}

inline void describeStream(VQMediaFormat* format, bool audio)
{
    format->flags = 1 | kVQFormatHasVideo | (audio ? kVQFormatHasAudio : 0);
    format->video.codec = kCodecH264;
    format->video.width = 320;
    format->video.height = 240;
    format->video.rateMode = 2;
    format->video.rateNumerator = 25;
    format->video.rateDenominator = 1;
    const uint8_t config[] = {0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 1, 0x68, 0xCE};
    format->video.config.Assign(config, sizeof config);
    if (audio) {
        format->audio.codec = kCodecPcmA;
        format->audio.sampleRate = 8000;
        format->audio.channelLayout = 4;
        format->audio.sampleFormat = 1;
    }
}

// Writes the frames through a VQGWriter; packets records what was stored.
inline Bytes writeStream(const std::vector<StreamFrame>& frames, std::vector<StoredPacket>* packets,
                         bool audio = true)
{
    VQGWriter writer;
    describeStream(&writer.templatePacket.mediaFormat, audio);
    Bytes file;
    for (const StreamFrame& f : frames) {
        if (!VQGWriterPut(&writer, f.payload.data(), static_cast<int32_t>(f.payload.size()), f.type,
                          f.timestamp))
            continue;
        const VQBuffer& bytes = f.type == 32 ? writer.audioPacket.bytes : writer.videoPacket.bytes;
        if (packets)
            packets->push_back({static_cast<int64_t>(file.size()), bytes.len, f});
        file.insert(file.end(), bytes.data, bytes.data + bytes.len);
    }
    return file;
}

// One packet built directly, without a writer.
inline Bytes buildPacket(const StreamFrame& f, int32_t flags = 0)
{
    VQGPacket packet;
    packet.type = f.type;
    packet.timestamp = f.timestamp;
    packet.flags = flags;
    packet.digest.kind = kVqgKindMd5;
    if (flags & kVqgFlagMediaFormat)
        describeStream(&packet.mediaFormat, true);
    packet.payload.Assign(f.payload.data(), static_cast<int32_t>(f.payload.size()));
    if (!VQGBuildPacket(&packet))
        return {};
    return Bytes(packet.bytes.data, packet.bytes.data + packet.bytes.len);
}

inline std::string saveFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = testing::TempDir() + "vq_" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

} // namespace vqgtest
