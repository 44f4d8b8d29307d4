// Test fixtures made with the ffmpeg command-line tool, and pictures decoded
// by the engine's own decoders, for checks against the tool's frame md5
// lists.
#pragma once

#include "codec/ffmpeg_libs.h"
#include "codec/image_digest.h"
#include "codec/pixel_format.h"
#include "codec/video_decoder.h"
#include "foundation/md5.h"
#include "foundation/media_format.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

inline bool HaveFfmpegTool()
{
    static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    return have;
}

// The fixture made by `ffmpeg <arguments> <output>` in the build tree, made
// once and reused; "" when the tool is missing or fails. The output is
// written under a temporary name and renamed, so tests running at the same
// time never see a partial file.
inline std::string FfmpegFixture(const std::string& name, const std::string& arguments)
{
    if (!HaveFfmpegTool())
        return "";
    const std::string dir = std::string(VQ_BINARY_DIR) + "/fixtures";
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && info.st_size > 0)
        return path;
    const std::string temporary = path + ".part" + std::to_string(getpid());
    const std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments + " '" +
                                temporary + "'";
    if (std::system(command.c_str()) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return "";
    }
    return path;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// The md5 column of `ffmpeg -i FILE -map 0:v:0 -pix_fmt yuv420p -f framemd5 -`.
inline std::vector<std::string> FfmpegFrameMd5(const std::string& path)
{
    std::vector<std::string> md5s;
    const std::string command = "ffmpeg -nostdin -loglevel error -i '" + path +
                                "' -map 0:v:0 -pix_fmt yuv420p -f framemd5 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return md5s;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        if (line[0] == '#')
            continue;
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        const size_t comma = text.rfind(',');
        if (comma != std::string::npos)
            md5s.push_back(text.substr(text.find_first_not_of(' ', comma + 1)));
    }
    pclose(pipe);
    return md5s;
}

// Number of I pictures in the file's first video stream, by ffprobe.
inline int FfprobeKeyFrameCount(const std::string& path)
{
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                                "frame=pict_type -of csv=p=0 '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    int count = 0;
    char line[128];
    while (std::fgets(line, sizeof line, pipe))
        count += line[0] == 'I';
    pclose(pipe);
    return count;
}

// Decodes compressed frames with the engine's own video decoder for the
// codec identifier (the factory the player uses) and gives the md5 of every
// picture, packed as planar 4:2:0 without padding, in output order.
class EnginePictureMd5 {
public:
    explicit EnginePictureMd5(uint32_t codec)
    {
        LoadCodecLibraries();
        VQMediaFormat format;
        format.flags |= kVQFormatHasVideo;
        format.video.codec = codec;
        decoder_ = VQPlayerVideoDecoderCreate(format);
    }
    ~EnginePictureMd5()
    {
        VQPlayerVideoDecoderDestroy(decoder_);
        ReleaseImage(&scratch_);
    }
    bool ok() const { return decoder_ && decoder_->object; }

    void Decode(const uint8_t* bytes, int32_t size)
    {
        if (!ok())
            return;
        padded_.assign(bytes, bytes + size);
        padded_.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        VQPacket packet;
        packet.payload = VQData{padded_.data(), size};
        packet.timestamp = static_cast<int64_t>(count_++) * 40;
        if ((*decoder_)->Decode(&packet)) {
            VQImage picture;
            if ((*decoder_)->GetPicture(&picture))
                take(picture);
        }
    }
    void Drain()
    {
        if (!ok())
            return;
        VQImage picture;
        // A record still describing the last picture would be converted into.
        for (; (*decoder_)->DrainPicture(&picture); picture = VQImage{})
            take(picture);
    }
    const std::vector<std::string>& md5s() const { return md5s_; }

private:
    void take(const VQImage& picture)
    {
        const VQImage* i420 = ImageAsI420(picture, &scratch_);
        md5s_.push_back(i420 ? ImageMd5I420(*i420) : "no-picture");
    }

    VQVideoDecoderHandle* decoder_ = nullptr;
    VQImage scratch_;
    std::vector<uint8_t> padded_;
    std::vector<std::string> md5s_;
    int32_t count_ = 0;
};

// Decodes compressed frames with FFmpeg's decoder for the codec id (through
// the bound entry points) and gives the md5 of every picture, packed as
// planar 4:2:0 without padding, in output order.
class FfmpegPictureMd5 {
public:
    explicit FfmpegPictureMd5(AVCodecID id)
    {
        LoadCodecLibraries();
        if (!gAvcodec.avcodec_find_decoder || !gAvcodec.avcodec_alloc_context3 ||
            !gAvcodec.av_packet_alloc || !gAvutil.av_frame_alloc)
            return;
        const AVCodec* codec = gAvcodec.avcodec_find_decoder(id);
        if (!codec)
            return;
        context_ = gAvcodec.avcodec_alloc_context3(codec);
        if (!context_)
            return;
        context_->thread_count = 1;
        if (!OpenCodecLocked(context_, codec))
            return;
        packet_ = gAvcodec.av_packet_alloc();
        frame_ = gAvutil.av_frame_alloc();
        ok_ = packet_ && frame_;
    }
    ~FfmpegPictureMd5()
    {
        if (frame_)
            gAvutil.av_frame_free(&frame_);
        if (packet_)
            gAvcodec.av_packet_free(&packet_);
        if (context_)
            gAvcodec.avcodec_free_context(&context_);
    }
    bool ok() const { return ok_; }

    void Decode(const uint8_t* bytes, int32_t size)
    {
        if (!ok_)
            return;
        padded_.assign(bytes, bytes + size);
        padded_.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = padded_.data();
        packet_->size = size;
        gAvcodec.avcodec_send_packet(context_, packet_);
        receive();
    }
    void Drain()
    {
        if (!ok_)
            return;
        gAvcodec.avcodec_send_packet(context_, nullptr);
        receive();
    }
    const std::vector<std::string>& md5s() const { return md5s_; }

private:
    void receive()
    {
        while (gAvcodec.avcodec_receive_frame(context_, frame_) == 0) {
            VQMd5 md5;
            for (int plane = 0; plane < 3; ++plane) {
                const int width = plane ? (frame_->width + 1) / 2 : frame_->width;
                const int height = plane ? (frame_->height + 1) / 2 : frame_->height;
                for (int y = 0; y < height; ++y)
                    md5.Update(frame_->data[plane] + y * frame_->linesize[plane],
                               static_cast<size_t>(width));
            }
            uint8_t digest[16];
            md5.Final(digest);
            md5s_.push_back(frame_->format == AV_PIX_FMT_YUV420P ? VQMd5ToHex(digest)
                                                                  : "not-yuv420p");
            gAvutil.av_frame_unref(frame_);
        }
    }

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool ok_ = false;
    std::vector<uint8_t> padded_;
    std::vector<std::string> md5s_;
};
