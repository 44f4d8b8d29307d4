// `vqtool bench NAME [ARGS...]`: runs one of the benchmarks under bench/.
#include "bench/bench.h"
#include "tools/command.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Each VQBench constructor adds its own address to one shared list, which the bench command prints
// or searches by name. The list is a function-local static, built on first use, so a benchmark
// constructed during start-up in another source file still finds it ready. It holds bare pointers:
// a registered VQBench must stay alive, at the same address, for as long as lookups can happen.
std::vector<const VQBench*>& registry()
{
    static std::vector<const VQBench*> benches;
    return benches;
}

void listBenches()
{
    std::printf("usage: vqtool bench NAME [ARGS...]\n\nBenchmarks:\n");
    for (const VQBench* b : VQBenches())
        std::printf("  %-10s %s\n", b->name, b->summary);
}

int runBench(const std::vector<std::string>& args)
{
    // Both cases print the list, but a missing name returns kVqToolUsage while an explicit --help
    // returns 0.
    if (args.empty() || args[0] == "--help") {
        listBenches();
        return args.empty() ? kVqToolUsage : 0;
    }
    for (const VQBench* b : VQBenches()) {
        if (args[0] != b->name)
            continue;
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        // Only a leading --help is caught here; in a later position it reaches the benchmark as an
        // ordinary argument.
        if (!rest.empty() && rest[0] == "--help") {
            std::printf("%s", b->usage);
            return 0;
        }
        return b->run(rest);
    }
    return VQToolError("bench", "no benchmark named \"" + args[0] + "\"", kVqToolUsage);
}

const VQToolCommand command("bench", "run a benchmark",
                            "usage: vqtool bench NAME [ARGS...]\n\n"
                            "Runs a benchmark; prints `name: value unit` lines.\n"
                            "`vqtool bench --help` lists them.\n",
                            runBench);

} // namespace

VQBench::VQBench(const char* n, const char* s, const char* u, Run r)
    : name(n), summary(s), usage(u), run(r)
{
    registry().push_back(this);
}

const std::vector<const VQBench*>& VQBenches()
{
    return registry();
}

double VQBenchPeakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        // Drops the rest of the line, up to 65536 characters, so that the next read starts at a
        // key.
        status.ignore(1 << 16, '\n');
    }
    return 0;
}
