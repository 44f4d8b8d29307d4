// vqtool entry point: global options, help, and dispatch to the registered
// subcommands.
#include "tools/command.h"

#include "player/vqplayer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::vector<const VQToolCommand*>& registry()
{
    static std::vector<const VQToolCommand*> commands;
    return commands;
}

VQToolCommonOptions g_options;

void printHelp()
{
    std::printf("usage: vqtool [--log-dir DIR] COMMAND [ARGS...]\n\n"
                "The media-player engine's command-line tool.\n\n"
                "Commands:\n");
    for (const VQToolCommand* c : VQToolCommands())
        std::printf("  %-10s %s\n", c->name, c->summary);
    std::printf("\nGlobal options:\n"
                "  --log-dir DIR  write the engine's day log into DIR (also VQ_LOG_DIR)\n"
                "  --help         this text; `vqtool COMMAND --help` for one command\n");
}

// A signal that ends the tool first removes the temporaries of the outputs
// being written, so that none is left beside its final name, then ends the
// tool by the same signal.
void endBySignal(int signal)
{
    VQMediaRemovePendingOutputs();
    std::raise(signal); // the disposition was reset to the default on entry
}

void installSignalHandlers()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = endBySignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    // A write past the file-size limit fails (EFBIG) and is reported as a
    // failed write instead of ending the tool.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Output that could not be written to standard output (a full disk, a closed
// pipe end) makes the tool fail even when the command itself succeeded.
int checkStandardOutput(int status)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    const std::string why = errno != 0 ? std::string("writing failed: ") + std::strerror(errno)
                                       : std::string("writing failed");
    VQToolError("standard output", why);
    return status == 0 ? kVqToolFailure : status;
}

int dispatch(std::vector<std::string>& args);

} // namespace

VQToolCommand::VQToolCommand(const char* n, const char* s, const char* u, Run r)
    : name(n), summary(s), usage(u), run(r)
{
    // Kept in name order, whatever order the objects of tools/ and bench/
    // are linked and initialised in.
    std::vector<const VQToolCommand*>& commands = registry();
    auto at = std::find_if(commands.begin(), commands.end(),
                           [&](const VQToolCommand* c) { return std::strcmp(c->name, name) > 0; });
    commands.insert(at, this);
}

const std::vector<const VQToolCommand*>& VQToolCommands()
{
    return registry();
}

const VQToolCommonOptions& VQToolOptions()
{
    return g_options;
}

int VQToolError(const std::string& what, const std::string& why, int status)
{
    std::fprintf(stderr, "vqtool: %s: %s\n", what.c_str(), why.c_str());
    return status;
}

bool VQToolTakeFlag(std::vector<std::string>& args, const std::string& flag)
{
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == flag) {
            args.erase(it);
            return true;
        }
    }
    return false;
}

bool VQToolTakeValue(std::vector<std::string>& args, const std::string& name,
                     std::string* value, bool* error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name)
            continue;
        if (i + 1 >= args.size()) {
            *error = true;
            return false;
        }
        *value = args[i + 1];
        args.erase(args.begin() + i, args.begin() + i + 2);
        return true;
    }
    return false;
}

int main(int argc, char** argv)
{
    installSignalHandlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    return checkStandardOutput(dispatch(args));
}

namespace {

int dispatch(std::vector<std::string>& args)
{
    std::string logWhy;
    if (const char* env = std::getenv("VQ_LOG_DIR"); env && *env && !VQEngineSetLogDirectory(env, &logWhy))
        return VQToolError("VQ_LOG_DIR", logWhy, kVqToolUsage);
    VQEngineSetLogSource("vqtool");

    // Global options come before the command name.
    while (!args.empty() && args[0].rfind("--", 0) == 0) {
        if (args[0] == "--help" || args[0] == "-h") {
            printHelp();
            return 0;
        }
        if (args[0] == "--log-dir") {
            if (args.size() < 2)
                return VQToolError("--log-dir", "missing directory", kVqToolUsage);
            if (!VQEngineSetLogDirectory(args[1].c_str(), &logWhy))
                return VQToolError("--log-dir", logWhy, kVqToolUsage);
            args.erase(args.begin(), args.begin() + 2);
            continue;
        }
        return VQToolError(args[0], "unknown option", kVqToolUsage);
    }
    if (args.empty()) {
        printHelp();
        return kVqToolUsage;
    }

    const std::string name = args[0];
    args.erase(args.begin());
    for (const VQToolCommand* c : VQToolCommands()) {
        if (name != c->name)
            continue;
        if (VQToolTakeFlag(args, "--help") || VQToolTakeFlag(args, "-h")) {
            std::printf("%s", c->usage);
            return 0;
        }
        bool error = false;
        std::string logDir;
        const bool hasLogDir = VQToolTakeValue(args, "--log-dir", &logDir, &error);
        if (error)
            return VQToolError("--log-dir", "missing directory", kVqToolUsage);
        if (hasLogDir && !VQEngineSetLogDirectory(logDir.c_str(), &logWhy))
            return VQToolError("--log-dir", logWhy, kVqToolUsage);
        g_options.quiet = VQToolTakeFlag(args, "--quiet");
        g_options.force = VQToolTakeFlag(args, "--force");
        return c->run(args);
    }
    return VQToolError(name, "unknown command (see vqtool --help)", kVqToolUsage);
}

} // namespace
