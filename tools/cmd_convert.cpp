// `vqtool convert FILE [--force] [--audio N | --no-audio]`: a transport
// stream or a raw AVS elementary stream into FILE.vqg, chosen as the dialog's
// conversion command does, with the program's first (or N-th) audio stream.
#include "tools/command.h"
#include "tools/splitter_text.h"

#include "player/vqplayer.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Turns the `convert` command line into one call of the engine's converter, and its outcome into
// text. runConvert strips the options from a copy of the arguments, so that what remains must be
// the single input path, and folds both audio options into one stream number. The converter does
// the reading and writing; on failure its reason code becomes a message, otherwise the two counts
// are printed.
const char kUsageLine[] = "usage: vqtool convert FILE [--force] [--audio N | --no-audio]";

int runConvert(const std::vector<std::string>& arguments)
{
    std::vector<std::string> args = arguments;
    bool usage = false;
    int32_t audioStream = 0;
    std::string audio;
    if (VQToolTakeValue(args, "--audio", &audio, &usage)) {
        char* end = nullptr;
        // strtol stops at the first character it cannot use: "2x" leaves end on 'x' and is
        // refused, "2" leaves it on the terminator. A huge number comes back as LONG_MAX and fails
        // the 255 bound.
        const long value = std::strtol(audio.c_str(), &end, 10);
        usage = usage || audio.empty() || *end != '\0' || value < 0 || value > 255;
        audioStream = static_cast<int32_t>(value);
    }
    // -1 asks for no sound; a non-empty audio means --audio was given as well, and the two
    // contradict each other.
    if (VQToolTakeFlag(args, "--no-audio")) {
        usage = usage || !audio.empty();
        audioStream = -1;
    }
    // An option not taken above is still in args and is caught by its leading dashes.
    if (usage || args.size() != 1 || args[0].rfind("--", 0) == 0)
        return VQToolError("convert", kUsageLine, kVqToolUsage);
    const std::string& path = args[0];

    // MPEG video in a transport stream is framed by FFmpeg's parser.
    VQMediaLoadCodecLibraries();
    VQMediaConvertResult result;
    if (VQMediaConvertToVqg(path.c_str(), VQMediaConvertInput::Detect, VQToolOptions().force, &result, nullptr,
                            audioStream) != kVQMediaOk) {
        // The reason's general text is the default; the cases below replace it with one that names
        // the path.
        std::string why = VQMediaConvertReasonText(result.reason);
        if (result.reason == kVQMediaConvertOutputExists)
            why = path + VQMediaConvertSuffix() + " exists (use --force to replace it)";
        else if (result.reason == kVQMediaConvertInputFailed) {
            const std::string notAFile = VQToolNotAFile(path);
            why = notAFile.empty() ? "cannot read " + path : path + " " + notAFile;
        }
        else if (result.reason == kVQMediaConvertNoFrame)
            why = std::string(VQMediaConvertReasonText(result.reason)) + " of " + path;
        return VQToolError("convert", why);
    }
    std::printf("packets: %d\nbytes: %lld\n", result.packets, static_cast<long long>(result.bytes));
    return 0;
}

const VQToolCommand command(
    "convert", "convert a transport stream or an AVS stream into FILE.vqg",
    "usage: vqtool convert FILE [--force] [--audio N | --no-audio]\n\n"
    "Converts a transport stream (told by its sync bytes) or a raw AVS video\n"
    "elementary stream into FILE.vqg beside it, and prints `packets: N` and\n"
    "`bytes: N`. A transport stream's pictures keep their times and its\n"
    "program's first audio stream goes with them (a program of sound alone\n"
    "converts too). An existing FILE.vqg is replaced only with --force. FILE\n"
    "must be a regular file; a conversion whose first 64 MiB hold no frame\n"
    "gives up. Exit status 1 when nothing could be converted.\n"
    "  --audio N     the program's N-th audio stream instead (from 0)\n"
    "  --no-audio    no sound\n",
    runConvert);

} // namespace
