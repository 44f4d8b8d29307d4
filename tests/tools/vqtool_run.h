// Running vqtool from a test: its output, its status, and a VQG file written
// through VQGWriter to run it on.
#pragma once

#include "source/vqg_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vqtooltest {

struct ToolRun {
    int status;
    std::string out;
};

// The command line of vqtool with arguments; with seconds > 0 it is ended
// (status 124) when it runs longer, so a hang fails the test instead of
// stalling the suite.
inline std::string toolCommand(const std::string& arguments, int seconds)
{
    const std::string limit = seconds > 0 ? "timeout -k 5 " + std::to_string(seconds) + " " : "";
    return limit + std::string(VQ_BINARY_DIR) + "/tools/vqtool " + arguments;
}

// Runs a shell command line: its standard output and exit status.
inline ToolRun runShell(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    ToolRun run{-1, {}};
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline ToolRun runTool(const std::string& arguments, int seconds = 0)
{
    return runShell(toolCommand(arguments, seconds) + " 2>&1");
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

// vqtool's standard output as lines (its error output dropped) and its exit
// status: for the commands whose output is a line contract.
struct ToolLines {
    int status = -1;
    std::vector<std::string> lines;
};

inline ToolLines runToolLines(const std::string& arguments, int seconds = 0)
{
    ToolLines run;
    const std::string command = toolCommand(arguments, seconds) + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        run.lines.push_back(s);
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Timestamps of the `present` event lines, in order.
inline std::vector<long> presented(const ToolLines& run)
{
    std::vector<long> out;
    for (const std::string& line : run.lines) {
        std::istringstream in(line);
        long ms, timestamp;
        std::string kind;
        if (in >> ms >> kind >> timestamp && kind == "present")
            out.push_back(timestamp);
    }
    return out;
}

struct WrittenFrame {
    int64_t offset;
    int32_t size;
    int32_t type;
    int64_t timestamp;
    std::vector<uint8_t> payload;
};

// 3 s of H.264-described video at 25 frames/s with a key frame every
// second, and G.711 audio every 40 ms; payloads unique per frame.
inline std::string writeClip(const std::string& name, std::vector<WrittenFrame>* frames)
{
    VQGWriter writer;
    VQMediaFormat& format = writer.templatePacket.mediaFormat;
    format.flags = 1 | kVQFormatHasVideo | kVQFormatHasAudio;
    format.video.codec = 0x48323634; // 'H264'
    format.video.width = 1280;
    format.video.height = 720;
    const uint8_t config[] = {0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    format.video.config.Assign(config, sizeof config);
    format.audio.codec = 0x414C4157; // 'ALAW'
    format.audio.sampleFormat = 1;
    format.audio.channelLayout = 4;
    format.audio.sampleRate = 8000;
    const std::string path = testing::TempDir() + "vq_tool_" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    int64_t offset = 0;
    for (int i = 0; i < 75; ++i) {
        for (int32_t type : {i % 25 == 0 ? 16 : 17, 32}) {
            std::vector<uint8_t> payload(static_cast<size_t>(type == 32 ? 320 : 900 + i * 3));
            for (size_t k = 0; k < payload.size(); ++k)
                payload[k] = static_cast<uint8_t>(k * 31 + static_cast<size_t>(i) * 7 + static_cast<size_t>(type));
            const int64_t timestamp = int64_t{i} * 40 + (type == 32 ? 10 : 0);
            if (!VQGWriterPut(&writer, payload.data(), static_cast<int32_t>(payload.size()), type, timestamp))
                continue;
            const VQBuffer& bytes = type == 32 ? writer.audioPacket.bytes : writer.videoPacket.bytes;
            std::fwrite(bytes.data, 1, static_cast<size_t>(bytes.len), file);
            frames->push_back({offset, bytes.len, type, timestamp, payload});
            offset += bytes.len;
        }
    }
    std::fclose(file);
    return path;
}

} // namespace vqtooltest
