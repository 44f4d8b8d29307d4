// `vqtool bench vqg-read FILE`: reading a VQG file through the splitter,
// forwards and backwards, beside reading it sequentially with plain read.
#include "bench/bench.h"
#include "tools/command.h"

#include "source/splitter_base.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Compares the speed of pulling frames out of a file through the splitter, in both directions,
// with the speed of reading the raw bytes. runVqgRead opens the splitter once and reuses it for
// every round; each round runs a plain read, a forward pass and a backward pass. The best result
// of each kind is kept and printed at the end, as absolute rates and as shares of the plain rate.
constexpr int kRounds = 3;

void report(const char* name, double value, const char* unit)
{
    std::printf("%s: %.2f %s\n", name, value, unit);
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Bytes read per second with plain read in 1 MiB pieces; -1 on failure.
double plainRead(const std::string& path, int64_t* bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::vector<uint8_t> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    int64_t total = 0;
    ssize_t n;
    // Adds what read actually returned, since a call may deliver less than the full buffer.
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        total += n;
    const double elapsed = seconds(start);
    ::close(fd);
    *bytes = total;
    return total / elapsed;
}

// Totals of one pass. The best pass is kept as a whole, so its frames, bytes and time belong
// together when rates are formed.
struct Pass {
    int64_t frames = 0;
    int64_t bytes = 0;
    double elapsed = 0;
};

Pass readThrough(VQPlayerSplitterBase* splitter, bool backward)
{
    VQFrame frame;
    VQFramePrepare(&frame);
    // The previous pass left the splitter where its last read stopped, so each pass sets its own
    // starting point, before the clock starts.
    splitter->SetPosition(backward ? splitter->extent : 0);
    Pass pass;
    const auto start = std::chrono::steady_clock::now();
    // One frame object serves all reads, and the first nonzero result ends the pass.
    while ((backward ? splitter->ReadPrevFrame(&frame) : splitter->ReadNextFrame(&frame)) == 0) {
        ++pass.frames;
        pass.bytes += frame.storedSize;
    }
    pass.elapsed = seconds(start);
    return pass;
}

int runVqgRead(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return VQToolError("bench vqg-read", "expects one FILE", kVqToolUsage);
    const std::string& path = args[0];
    std::unique_ptr<VQPlayerSplitterBase> splitter = VQPlayerSplitterCreateByFileName(path.c_str());
    // Creation can yield no object or one that did not open; both end the command here.
    if (!splitter || !splitter->opened)
        return VQToolError(path, "cannot open as a VQG file");

    // The first plain read warms the page cache for every pass after it.
    int64_t fileBytes = 0;
    // Only failure matters here; the rate of this cold read is discarded.
    if (plainRead(path, &fileBytes) < 0)
        return VQToolError(path, "cannot read");
    double plain = 0;
    Pass forward;
    Pass backward;
    for (int round = 0; round < kRounds; ++round) {
        // Plain reads compare rates, so the largest wins; the splitter passes compare times, so
        // the shortest wins.
        plain = std::max(plain, plainRead(path, &fileBytes));
        const Pass f = readThrough(splitter.get(), false);
        // Round 0 is taken unconditionally, because the initial elapsed of 0 would beat every real
        // pass.
        if (round == 0 || f.elapsed < forward.elapsed)
            forward = f;
        const Pass b = readThrough(splitter.get(), true);
        if (round == 0 || b.elapsed < backward.elapsed)
            backward = b;
    }
    // Decimal megabytes: 250,000,000 bytes per second prints as 250.00.
    const double mb = 1e6;
    report("vqg_read_file_bytes", static_cast<double>(fileBytes), "bytes");
    report("vqg_read_plain", plain / mb, "MB/s");
    report("vqg_read_forward_frames", forward.frames / forward.elapsed, "frames/s");
    report("vqg_read_forward", forward.bytes / forward.elapsed / mb, "MB/s");
    report("vqg_read_backward_frames", backward.frames / backward.elapsed, "frames/s");
    report("vqg_read_backward", backward.bytes / backward.elapsed / mb, "MB/s");
    // Both rates are in bytes per second, so the unit cancels: 300 MB/s against a plain 400 MB/s
    // prints 0.75.
    report("vqg_read_forward_share", forward.bytes / forward.elapsed / plain, "of plain");
    report("vqg_read_backward_share", backward.bytes / backward.elapsed / plain, "of plain");
    return 0;
}

const VQBench bench("vqg-read", "VQG splitter reading throughput against plain read",
                    "usage: vqtool bench vqg-read FILE\n\n"
                    "Reads FILE through the VQG splitter forwards and backwards and prints\n"
                    "frames/s and MB/s beside the MB/s of plain sequential read (page cache\n"
                    "warm for all; best of three rounds).\n",
                    runVqgRead);

} // namespace
