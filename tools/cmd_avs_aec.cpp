// `vqtool avs-aec IN.avs OUT.avs [--weighting] [--vlc]`: rewrites a
// Jizhun-profile AVS stream as its Guangdian-profile twin with the same
// syntax elements, arithmetic-coded (or with --vlc variable-length coded).
#include "tools/command.h"
#include "tools/splitter_text.h"

#include "player/vqplayer.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

int runAvsAec(const std::vector<std::string>& argsIn)
{
    std::vector<std::string> args = argsIn;
    VQMediaAvsRewriteOptions options;
    options.weighting = VQToolTakeFlag(args, "--weighting");
    options.aec = !VQToolTakeFlag(args, "--vlc");
    if (args.size() != 2)
        return VQToolError("avs-aec", "usage: vqtool avs-aec IN.avs OUT.avs [--weighting] [--vlc]",
                           kVqToolUsage);
    const std::string& inPath = args[0];
    const std::string& outPath = args[1];
    // The whole stream is read into memory: only a file, which ends, is
    // taken (and a FIFO is not waited on).
    const std::string notAFile = VQToolNotAFile(inPath);
    if (!notAFile.empty())
        return VQToolError(inPath, notAFile);
    std::ifstream f(inPath, std::ios::binary);
    if (!f)
        return VQToolError(inPath, "cannot be read");
    std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    struct stat st;
    if (!VQToolOptions().force && stat(outPath.c_str(), &st) == 0)
        return VQToolError(outPath, "exists (use --force)");
    std::vector<uint8_t> out;
    std::string error;
    if (VQMediaAvsRewriteAsGuangdian(in, options, &out, &error) != kVQMediaOk)
        return VQToolError(inPath, error);
    // Written under a temporary name that takes OUT's name once complete.
    VQMediaOutput* opened = nullptr;
    const int32_t result = VQMediaOutputOpen(outPath.c_str(), VQToolOptions().force, &opened);
    VQMediaPtr<VQMediaOutput> output(opened);
    if (result == kVQMediaOutputExists)
        return VQToolError(outPath, "exists (use --force)");
    if (result != kVQMediaOk)
        return VQToolError(outPath, "cannot be written");
    if (VQMediaOutputWrite(output.get(), out.data(), out.size()) != kVQMediaOk ||
        VQMediaOutputCommit(output.get()) != kVQMediaOk)
        return VQToolError(outPath, "writing failed");
    if (!VQToolOptions().quiet)
        std::printf("bytes: %zu\n", out.size());
    return 0;
}

const VQToolCommand command(
    "avs-aec", "rewrite a profile-0x20 AVS stream as its arithmetic-coded 0x48 twin",
    "usage: vqtool avs-aec IN.avs OUT.avs [--weighting] [--vlc] [--force]\n\n"
    "Decodes IN.avs (profile 0x20), keeps every syntax element and writes them\n"
    "as a profile-0x48 stream with arithmetic coding, so that both decode to the\n"
    "same pictures. --weighting switches weighting quantisation on (a fixed model\n"
    "and deltas; the pictures then differ). --vlc keeps variable-length coding, to\n"
    "compare the two entropy paths on the same elements. Prints `bytes: N`.\n",
    runAvsAec);

} // namespace
