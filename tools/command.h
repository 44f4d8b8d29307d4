// Subcommand registry of vqtool: each tools/cmd_*.cpp registers its command
// with a static VQToolCommand object, so commands are added without touching
// the dispatcher.
#pragma once

#include <string>
#include <vector>

struct VQToolCommand {
    using Run = int (*)(const std::vector<std::string>& args);
    VQToolCommand(const char* name, const char* summary, const char* usage, Run run);

    const char* name;
    const char* summary;
    const char* usage;
    Run run;
};

const std::vector<const VQToolCommand*>& VQToolCommands();

// Exit statuses and the one-line error form of the tool's contract.
constexpr int kVqToolFailure = 1;
constexpr int kVqToolUsage = 2;
int VQToolError(const std::string& what, const std::string& why, int status = kVqToolFailure);

// Options common to every command, applied before the command runs.
struct VQToolCommonOptions {
    bool quiet = false;
    bool force = false;
};
const VQToolCommonOptions& VQToolOptions();

// True when args contains flag; removes it from args.
bool VQToolTakeFlag(std::vector<std::string>& args, const std::string& flag);
// Takes "--name VALUE"; false when absent. A missing value is a usage error
// reported through *error.
bool VQToolTakeValue(std::vector<std::string>& args, const std::string& name,
                     std::string* value, bool* error);
