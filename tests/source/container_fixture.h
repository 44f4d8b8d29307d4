// Shared pieces of the container splitter tests: fixtures made with the
// ffmpeg tool, ffmpeg's own view of a file's packets, a splitter opened on a
// file, and everything a splitter delivers read from start to end.
#pragma once

#include "codec/ffmpeg_fixture.h"
#include "foundation/md5.h"
#include "source/splitter_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// One packet as `ffmpeg -c copy -f framemd5` lists it.
struct ToolPacket {
    int64_t pts = 0;
    int32_t size = 0;
    std::string md5;
};

// The packets of one stream (a -map argument such as "0:v:0") in file order.
inline std::vector<ToolPacket> FfmpegPackets(const std::string& path, const std::string& map)
{
    std::vector<ToolPacket> packets;
    const std::string command = "ffmpeg -nostdin -loglevel error -i '" + path + "' -map " + map +
                                " -c copy -f framemd5 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return packets;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        if (line[0] == '#')
            continue;
        long long stream = 0, dts = 0, pts = 0, duration = 0, size = 0;
        char md5[64] = {};
        if (std::sscanf(line, "%lld, %lld, %lld, %lld, %lld, %63[0-9a-f]", &stream, &dts, &pts, &duration,
                        &size, md5) == 6)
            packets.push_back({pts, static_cast<int32_t>(size), md5});
    }
    pclose(pipe);
    return packets;
}

// The first line of a command's output, without its line end.
inline std::string CommandLine(const std::string& command)
{
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return text;
    char line[512];
    if (std::fgets(line, sizeof line, pipe))
        text = line;
    pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// ffprobe's count of the first video stream's frames (by reading packets).
inline int FfprobeVideoPacketCount(const std::string& path)
{
    const std::string text =
        CommandLine("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                    "stream=nb_read_packets -of csv=p=0 '" + path + "' 2>/dev/null");
    return text.empty() ? -1 : std::atoi(text.c_str());
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string TempPath(const std::string& name)
{
    return testing::TempDir() + "vq_" + std::to_string(getpid()) + "_" + name;
}

// A splitter of type S with a source on path, opened; result holds Open's code.
template <typename S>
std::unique_ptr<S> OpenSplitter(const std::string& path, int32_t* result = nullptr)
{
    auto splitter = std::make_unique<S>();
    splitter->source = VQPlayerFileSourceCreate(path.c_str());
    const int32_t code = splitter->source ? splitter->Open() : E_VQ_FAIL;
    if (result)
        *result = code;
    return splitter;
}

// A splitter of type S opened on a temporary file holding bytes; the file
// is removed once the splitter has opened it.
template <typename S>
std::unique_ptr<S> OpenSplitterOnBytes(const std::vector<uint8_t>& bytes, const std::string& name,
                                       int32_t* result = nullptr)
{
    const std::string path = TempPath(name);
    WriteWholeFile(path, bytes);
    auto splitter = OpenSplitter<S>(path, result);
    std::remove(path.c_str());
    return splitter;
}

// The parts one after another.
inline std::vector<uint8_t> JoinBytes(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> joined;
    for (const std::vector<uint8_t>& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// One delivered frame.
struct DeliveredFrame {
    int32_t type = 0;
    int64_t timestamp = 0;
    int32_t storedSize = 0;
    std::vector<uint8_t> payload;
    std::string rawMd5;
    int32_t endCut = 0;
};

// Every frame ReadNextFrame delivers from the start.
inline std::vector<DeliveredFrame> ReadAllFrames(VQPlayerSplitterBase& splitter)
{
    std::vector<DeliveredFrame> frames;
    splitter.SetPosition(0);
    for (;;) {
        VQFrame frame;
        VQFramePrepare(&frame);
        if (splitter.ReadNextFrame(&frame) != 0)
            break;
        DeliveredFrame d;
        d.type = frame.packet.type;
        d.timestamp = frame.packet.timestamp;
        d.storedSize = frame.storedSize;
        d.endCut = frame.packet.endCut;
        d.payload.assign(frame.packet.payload.data, frame.packet.payload.data + frame.packet.payload.len);
        d.rawMd5 = VQMd5Hex(frame.raw.data, static_cast<size_t>(frame.raw.len));
        frames.push_back(std::move(d));
    }
    return frames;
}

inline bool IsVideoType(int32_t type)
{
    return type == 16 || type == 17 || type == 18 || type == 0;
}

// The stored bytes' md5 of the delivered video (or audio) frames, in order.
inline std::vector<std::string> StoredMd5s(const std::vector<DeliveredFrame>& frames, bool audio)
{
    std::vector<std::string> md5s;
    for (const DeliveredFrame& f : frames) {
        if ((f.type == 32) == audio)
            md5s.push_back(f.rawMd5);
    }
    return md5s;
}

inline std::vector<std::string> PacketMd5s(const std::vector<ToolPacket>& packets)
{
    std::vector<std::string> md5s;
    for (const ToolPacket& p : packets)
        md5s.push_back(p.md5);
    return md5s;
}

// Pictures decoded by FFmpeg from the payloads the splitter hands out.
inline std::vector<std::string> DecodedMd5s(const std::vector<DeliveredFrame>& frames, AVCodecID id)
{
    FfmpegPictureMd5 decoder(id);
    for (const DeliveredFrame& f : frames) {
        if (f.type != 32)
            decoder.Decode(f.payload.data(), static_cast<int32_t>(f.payload.size()));
    }
    decoder.Drain();
    return decoder.md5s();
}

// Deterministic corruption: count bytes of the file, at positions drawn from
// a fixed linear congruential sequence, replaced by drawn values.
inline std::vector<uint8_t> Corrupt(std::vector<uint8_t> bytes, uint32_t seed, int count)
{
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; i < count && !bytes.empty(); ++i) {
        const size_t at = next() % bytes.size();
        bytes[at] = static_cast<uint8_t>(next());
    }
    return bytes;
}

// Every operation of a splitter, as a player would make them, on whatever a
// damaged file gave: none may crash or hang.
inline void ExerciseSplitter(VQPlayerSplitterBase& splitter)
{
    VQFrame frame;
    VQFramePrepare(&frame);
    int guard = 0;
    while (splitter.ReadNextFrame(&frame) == 0 && ++guard < 100000) {
    }
    splitter.SeekTime(splitter.duration / 2);
    splitter.ReadNextKeyFrame(&frame);
    splitter.SetPosition(splitter.extent);
    guard = 0;
    while (splitter.ReadPrevFrame(&frame) == 0 && ++guard < 100000) {
    }
    splitter.SetPosition(splitter.extent / 2);
    splitter.FindPrevKeyFrame(&frame);
    splitter.ReadPrevKeyFrame(&frame);
}
