// `vqtool version`: the engine's version.
#include "tools/command.h"

#include "player/vqplayer.h"

#include <cstdio>

namespace {

// Prints the engine's version to standard output for the dispatcher, which strips the common flags
// first, so any argument still present ends the command with status 2.
int runVersion(const std::vector<std::string>& args)
{
    if (!args.empty())
        return VQToolError("version", "takes no arguments", kVqToolUsage);
    std::printf("vqtool %s\n", VQMediaVersion());
    return 0;
}

const VQToolCommand command("version", "print the engine's version",
                            "usage: vqtool version\n\nPrints the engine's version.\n",
                            runVersion);

} // namespace
