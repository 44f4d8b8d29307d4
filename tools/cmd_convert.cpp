// `vqtool convert FILE [--force]`: a transport stream or a raw AVS elementary
// stream into FILE.vqg, chosen as the dialog's conversion command does.
#include "tools/command.h"
#include "tools/splitter_text.h"

#include "player/vqplayer.h"

#include <cstdio>

namespace {

// Hands the one remaining argument to VQMediaConvertToVqg, which does the whole conversion and
// fills in the counts or a reason for failing. The reason becomes a single error line, and success
// prints the two counts. --force is not among the arguments here but comes from VQToolOptions().
int runConvert(const std::vector<std::string>& args)
{
    // What still begins with two dashes is an option this command does not know, not a file name.
    if (args.size() != 1 || args[0].rfind("--", 0) == 0)
        return VQToolError("convert", "usage: vqtool convert FILE [--force]", kVqToolUsage);
    const std::string& path = args[0];

    // MPEG video in a transport stream is framed by FFmpeg's parser.
    VQMediaLoadCodecLibraries();
    VQMediaConvertResult result;
    if (VQMediaConvertToVqg(path.c_str(), VQMediaConvertInput::Detect, VQToolOptions().force, &result) !=
        kVQMediaOk) {
        // The library's own text stands unless a case below has to work the path into it.
        std::string why = VQMediaConvertReasonText(result.reason);
        if (result.reason == kVQMediaConvertOutputExists)
            why = path + VQMediaConvertSuffix() + " exists (use --force to replace it)";
        else if (result.reason == kVQMediaConvertInputFailed) {
            // The kind of input is looked up only after the failure, to tell a FIFO or a directory
            // from a file that cannot be read.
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
    "usage: vqtool convert FILE [--force]\n\n"
    "Converts a transport stream (told by its sync bytes) or a raw AVS video\n"
    "elementary stream into FILE.vqg beside it, and prints `packets: N` and\n"
    "`bytes: N`. An existing FILE.vqg is replaced only with --force. FILE must\n"
    "be a regular file; a conversion whose first 64 MiB hold no frame gives up.\n"
    "Exit status 1 when nothing could be converted.\n",
    runConvert);

} // namespace
