// `vqtool convert FILE [--force]`: a transport stream or a raw AVS elementary
// stream into FILE.vqg, chosen as the dialog's conversion command does.
#include "tools/command.h"

#include "codec/codec_libraries.h"
#include "source/vqg_convert.h"

#include <cstdio>

namespace {

int runConvert(const std::vector<std::string>& args)
{
    if (args.size() != 1 || args[0].rfind("--", 0) == 0)
        return VQToolError("convert", "usage: vqtool convert FILE [--force]", kVqToolUsage);
    const std::string& path = args[0];

    // MPEG video in a transport stream is framed by FFmpeg's parser.
    LoadCodecLibraries();
    VQGConvertResult result;
    const int32_t ok = VQGConvertFile(path.c_str(), VQToolOptions().force ? 1 : 0, &result);
    if (!ok) {
        std::string why = VQGConvertErrorText(result.error);
        if (result.error == kVqgConvertOutputExists)
            why = path + VQGConvertSuffix() + " exists (use --force to replace it)";
        else if (result.error == kVqgConvertInputFailed)
            why = "cannot read " + path;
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
    "`bytes: N`. An existing FILE.vqg is replaced only with --force. Exit\n"
    "status 1 when nothing could be converted.\n",
    runConvert);

} // namespace
