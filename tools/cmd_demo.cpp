// `vqtool demo OUT.vqg [--seconds N] [--size WxH]`: writes the project's demo
// clip as a VQG file, the same bytes for the same settings.
#include "tools/command.h"

#include "codec/codec_libraries.h"
#include "foundation/codec_id.h"
#include "source/vqg_writer.h"
#include "tools/demo_clip.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// Builds the demo clip frame by frame: each frame from the clip source is wrapped in a VQG packet
// by the writer and appended to the output file. Settings are checked and the clip is opened
// before the file is created, so a refused command leaves no file behind. The writer's template
// packet is filled before the first frame is put. A failed frame, write or close removes the
// output, and the counts are printed only for a complete clip.
bool parseSize(const std::string& text, int32_t* width, int32_t* height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    char* end = nullptr;
    const long w = std::strtol(text.c_str(), &end, 10);
    // The width must end exactly at the x, so "64ax360" is refused here. "x360" passes this test
    // with a width of 0 and is refused by the range check below.
    if (end != text.c_str() + x)
        return false;
    const long h = std::strtol(text.c_str() + x + 1, &end, 10);
    // "640x" gives a height of 0 and fails as well. The upper bound keeps both casts lossless, and
    // the outputs are written only on success.
    if (*end != '\0' || w <= 0 || h <= 0 || w > 65536 || h > 65536)
        return false;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return true;
}

// The stream description every key packet carries. Capture times count from
// a fixed start so that the file does not depend on the wall clock.
void describeClip(VQGWriter* writer, int32_t width, int32_t height)
{
    VQMediaFormat& format = writer->templatePacket.mediaFormat;
    format.flags |= kVQFormatHasVideo | kVQFormatHasAudio;
    format.video.codec = kVQCodecH264;
    format.video.width = width;
    format.video.height = height;
    format.video.rateMode = 2;
    // The rate is a fraction and the duration per picture a separate constant, so the two must
    // agree: 25 pictures/s means 40 ms each.
    format.video.rateNumerator = kVQDemoFrameRate;
    format.video.rateDenominator = 1;
    format.video.frameDuration = kVQDemoFrameMs;
    format.audio.codec = kVQCodecPCMA;
    format.audio.sampleFormat = 1;
    format.audio.channelLayout = 4;
    format.audio.sampleRate = kVQDemoAudioRate;
    // The timestamp passed with each frame in runDemo is what times the packets.
    writer->timeMode = kVqgTimeFromCaller;
    writer->startTimestamp = 0;
    writer->startTime = VQTime{2020, 1, 1, 0, 0, 0, 0};
}

int runDemo(const std::vector<std::string>& arguments)
{
    // Options are taken out of a copy, so what remains must be the one output name; a leading dash
    // there is treated as a misspelt option.
    std::vector<std::string> args = arguments;
    bool usage = false;
    std::string secondsText = "20";
    std::string sizeText = "640x360";
    VQToolTakeValue(args, "--seconds", &secondsText, &usage);
    VQToolTakeValue(args, "--size", &sizeText, &usage);
    if (usage || args.size() != 1 || args[0].empty() || args[0][0] == '-')
        return VQToolError("demo", "usage: vqtool demo OUT.vqg [--seconds N] [--size WxH]",
                           kVqToolUsage);
    const std::string& out = args[0];
    char* end = nullptr;
    const long seconds = std::strtol(secondsText.c_str(), &end, 10);
    int32_t width = 0, height = 0;
    if (*end != '\0' || seconds <= 0 || seconds > 3600)
        return VQToolError("demo", "--seconds takes 1..3600", kVqToolUsage);
    // The OR has its lowest bit set when either side is odd: 640x361 gives 1001, which is refused.
    if (!parseSize(sizeText, &width, &height) || width < 64 || height < 64 || width > 4096 ||
        height > 4096 || (width | height) & 1)
        return VQToolError("demo", "--size takes WxH, even, 64..4096", kVqToolUsage);
    struct stat st {};
    // This has to come before fopen, whose "wb" mode empties an existing file.
    if (!VQToolOptions().force && stat(out.c_str(), &st) == 0)
        return VQToolError(out, "exists (use --force)");

    LoadEncoderLibrary();
    VQDemoClip clip;
    std::string why;
    if (!clip.Open(width, height, static_cast<int32_t>(seconds), &why))
        return VQToolError("demo", why);
    FILE* file = std::fopen(out.c_str(), "wb");
    if (!file)
        return VQToolError(out, "cannot be written");
    VQGWriter writer;
    describeClip(&writer, width, height);
    VQDemoFrame frame;
    int64_t bytes = 0;
    int32_t pictures = 0, blocks = 0;
    bool ok = true;
    while (ok && clip.Next(&frame)) {
        if (!VQGWriterPut(&writer, frame.data, frame.size, frame.type, frame.timestamp)) {
            ok = false;
            break;
        }
        // Type 32 marks audio, and the writer keeps audio and video packets in separate buffers,
        // so the same test picks the buffer and the counter.
        const VQBuffer& packet = frame.type == 32 ? writer.audioPacket.bytes : writer.videoPacket.bytes;
        ok = std::fwrite(packet.data, 1, static_cast<size_t>(packet.len), file) ==
             static_cast<size_t>(packet.len);
        bytes += packet.len;
        (frame.type == 32 ? blocks : pictures) += 1;
    }
    // Next returns false both at the end and on an error; failed() tells them apart.
    ok = ok && !clip.failed();
    // Buffered data may reach the disk only now, so a full disk can first show here.
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok) {
        std::remove(out.c_str());
        return VQToolError("demo", "writing the clip failed");
    }
    std::printf("pictures: %d\naudio_blocks: %d\nbytes: %lld\n", pictures, blocks,
                static_cast<long long>(bytes));
    return 0;
}

const VQToolCommand command(
    "demo", "make the demo clip (H.264 and G.711 in VQG)",
    "usage: vqtool demo OUT.vqg [--seconds N] [--size WxH] [--force]\n\n"
    "Writes the demo clip: a moving test picture with the frame number and the\n"
    "time in milliseconds drawn in, H.264 at 25 pictures/s (key picture every 25,\n"
    "B pictures), a beep every second as G.711 A-law 8000 Hz mono. The same\n"
    "settings give the same bytes. Defaults: 20 seconds, 640x360.\n",
    runDemo);

} // namespace
