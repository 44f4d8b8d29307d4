// `vqtool bench open FILE`: time to open a file and index every frame through
// the splitter factory, beside the time ffprobe takes to list the file's
// packets in the same run.
#include "bench/bench.h"
#include "tools/command.h"

#include "source/splitter_base.h"
#include "source/splitter_scanned.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Reads the file once to fill the page cache, then times the splitter factory and after it the
// ffprobe command, keeping the shortest of the rounds for each. The cache pass has to come first,
// or the first engine round would also pay for the disk. Failing to open the file is an error,
// while a failing ffprobe is reported as -1 ms with status 0.
constexpr int kRounds = 3;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the file once so that every timed pass finds it in the page cache.
bool warmCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(1 << 20);
    // The loop body is empty on purpose: reading alone brings the pages into the cache, and the
    // data is dropped.
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    return true;
}

// Makes the path a single shell word. Inside single quotes only the quote itself is special, so
// each one closes the string, adds an escaped quote and opens it again: it's.ts becomes
// 'it'\''s.ts'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int runOpen(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return VQToolError("bench open", "expects one FILE", kVqToolUsage);
    const std::string& path = args[0];
    if (!warmCache(path))
        return VQToolError(path, "cannot read");
    double best = 0;
    double indexed = 0;
    bool scanned = false;
    int64_t frames = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<VQPlayerSplitterBase> splitter = VQPlayerSplitterCreateByFileName(path.c_str());
        const double elapsed = secondsSince(start);
        if (!splitter || !splitter->opened)
            return VQToolError(path, "cannot open");
        // Files without an index of their own open at once and are indexed
        // in the background: the time until the whole index is there.
        if (auto* growing = dynamic_cast<VQPlayerSplitterScanned*>(splitter.get())) {
            growing->WaitForIndex();
            const double whole = secondsSince(start);
            indexed = round == 0 ? whole : std::min(indexed, whole);
            scanned = true;
        }
        frames = splitter->extent;
        best = round == 0 ? elapsed : std::min(best, elapsed);
    }
    std::printf("open_frames: %lld frames\n", static_cast<long long>(frames));
    std::printf("open_time: %.1f ms\n", best * 1000);
    if (scanned)
        std::printf("index_complete_time: %.1f ms\n", indexed * 1000);
    const std::string command = "ffprobe -v error -show_packets " + quoted(path) + " > /dev/null 2>&1";
    double probe = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            std::printf("ffprobe_show_packets_time: -1 ms\n");
            return 0;
        }
        const double elapsed = secondsSince(start);
        probe = round == 0 ? elapsed : std::min(probe, elapsed);
    }
    std::printf("ffprobe_show_packets_time: %.1f ms\n", probe * 1000);
    std::printf("open_share: %.3f of ffprobe\n", probe > 0 ? best / probe : 0.0);
    return 0;
}

const VQBench bench("open", "opening and indexing a file beside ffprobe -show_packets",
                    "usage: vqtool bench open FILE\n\n"
                    "Opens FILE through the splitter factory (which indexes every frame)\n"
                    "and prints the time beside that of `ffprobe -v error -show_packets\n"
                    "FILE > /dev/null` (page cache warm; best of three rounds each).\n",
                    runOpen);

} // namespace
