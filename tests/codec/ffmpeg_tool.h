// Test fixtures made with FFmpeg's command-line tools at test time: encoded
// elementary streams, the frame checksums and packet timestamps the tools
// report for them, and the splitting of an elementary stream into frames
// with FFmpeg's parsers (through the engine's bindings).
#pragma once

#include "codec/ffmpeg_libs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fixture {

// Runs a shell command; true on exit status 0.
inline bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Standard output of a shell command.
inline std::string Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A fresh directory under /tmp, removed with its contents at destruction.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/vq-codec-test-XXXXXX";
        if (mkdtemp(pattern))
            path_ = pattern;
    }
    ~TempDir()
    {
        if (!path_.empty())
            Run("rm -rf '" + path_ + "'");
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The md5 column of `ffmpeg [-f DEMUXER] -i FILE -pix_fmt yuv420p -f framemd5 -`.
inline std::vector<std::string> FrameMd5s(const std::string& path, const std::string& demuxer = "")
{
    const std::string input = demuxer.empty() ? std::string() : "-f " + demuxer + " ";
    std::istringstream lines(Capture("ffmpeg -v error " + input + "-i '" + path +
                                     "' -map 0:v:0 -pix_fmt yuv420p -f framemd5 -"));
    std::vector<std::string> md5s;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.find_last_of(',');
        if (comma == std::string::npos)
            continue;
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

// Presentation timestamps of a container's video packets in stored order.
inline std::vector<int64_t> PacketPts(const std::string& path)
{
    std::istringstream lines(Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                     "packet=pts -of csv=p=0 '" + path + "'"));
    std::vector<int64_t> pts;
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty())
            pts.push_back(std::strtoll(line.c_str(), nullptr, 10));
    }
    return pts;
}

// Cuts an elementary stream into frames with FFmpeg's parser for the codec;
// with types, also each frame's type as the engine names it (16 key, 17
// predicted, 18 bi-predicted).
inline std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& stream,
                                                     AVCodecID id,
                                                     std::vector<int32_t>* types = nullptr)
{
    std::vector<std::vector<uint8_t>> frames;
    const AVCodec* codec = gAvcodec.avcodec_find_decoder(id);
    AVCodecParserContext* parser = gAvcodec.av_parser_init(id);
    AVCodecContext* context = gAvcodec.avcodec_alloc_context3(codec);
    if (!parser || !context)
        return frames;
    std::vector<uint8_t> padded(stream);
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* at = padded.data();
    int left = static_cast<int>(stream.size());
    for (;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = gAvcodec.av_parser_parse2(parser, context, &out, &outSize, at, left,
                                                   AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0) {
            frames.emplace_back(out, out + outSize);
            if (types) {
                const bool key = parser->key_frame == 1 || parser->pict_type == AV_PICTURE_TYPE_I ||
                                 id == AV_CODEC_ID_MJPEG;
                types->push_back(key ? 16 : (parser->pict_type == AV_PICTURE_TYPE_B ? 18 : 17));
            }
        }
        if (left == 0 && outSize == 0)
            break;
        at += used;
        left -= used;
    }
    gAvcodec.av_parser_close(parser);
    gAvcodec.avcodec_free_context(&context);
    return frames;
}

// Display order of stored packets: the index of the packet whose picture
// is shown k-th is element k.
inline std::vector<size_t> DisplayOrder(const std::vector<int64_t>& pts)
{
    std::vector<size_t> order(pts.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&pts](size_t a, size_t b) { return pts[a] < pts[b]; });
    return order;
}

} // namespace fixture
