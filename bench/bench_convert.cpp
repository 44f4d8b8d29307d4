// `vqtool bench convert FILE`: conversion throughput of the transport-stream
// (or AVS) converter in MB/s of input, beside FFmpeg's tool remuxing the same
// transport stream (`-c copy -f mpegts` to /dev/null) in the same run. Each
// side runs three times and the best run counts.
#include "bench/bench.h"

#include "codec/codec_libraries.h"
#include "source/transport_stream_probe.h"
#include "source/vqg_convert.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Measures the converter in-process through VQGConvertFile and FFmpeg through a shell command,
// both in elapsed time, and divides the input size by the shortest run of each. The converter
// works on a link in a scratch directory, which is cleaned up before any result is printed. If no
// conversion succeeds the benchmark returns 1, whereas a failing FFmpeg leaves the status at 0.
constexpr int kRuns = 3;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A symbolic link's relative target is resolved from the directory holding the link, so
// "clips/a.ts" would be looked up below the scratch directory; hence the absolute form. realpath
// allocates the result, which is freed here after copying. If it fails, the path is returned as
// given and the stat that follows reports the problem.
std::string absolutePath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

int runBenchConvert(const std::vector<std::string>& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "vqtool: bench convert: usage: vqtool bench convert FILE\n");
        return 2;
    }
    const std::string input = absolutePath(args[0]);
    struct stat info;
    if (stat(input.c_str(), &info) != 0 || info.st_size <= 0) {
        std::fprintf(stderr, "vqtool: %s: cannot be read\n", args[0].c_str());
        return 1;
    }
    const double megabytes = static_cast<double>(info.st_size) / 1e6;
    const bool ts = IsTransportStreamFile(input.c_str()) != 0;

    // The converter writes beside its input: convert a link to the input in
    // a scratch directory.
    char dir[] = "/tmp/vq-bench-convert-XXXXXX";
    // mkdtemp writes the generated name over the X characters, so `dir` has to be a writable array
    // rather than a pointer to a literal.
    if (!mkdtemp(dir))
        return 1;
    // The link's extension follows the probe's answer, not the input's own name.
    const std::string link = std::string(dir) + (ts ? "/input.ts" : "/input.avs");
    if (symlink(input.c_str(), link.c_str()) != 0) {
        rmdir(dir);
        return 1;
    }
    LoadCodecLibraries();
    double best = 0;
    VQGConvertResult result;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t ok = VQGConvertFile(link.c_str(), 1, &result);
        const double seconds = secondsSince(start);
        // A failure ends the series but keeps the best time of earlier runs. `best` is therefore
        // still 0 afterwards only if the first run failed, and result.error belongs to that run.
        if (!ok)
            break;
        if (best == 0 || seconds < best)
            best = seconds;
    }
    // The order matters: rmdir removes only an empty directory, so the converted file and the link
    // go first. Removing the link leaves the input itself untouched.
    std::remove((link + VQGConvertSuffix()).c_str());
    std::remove(link.c_str());
    rmdir(dir);
    if (best == 0) {
        std::fprintf(stderr, "vqtool: %s: %s\n", args[0].c_str(), VQGConvertErrorText(result.error));
        return 1;
    }

    std::printf("convert_input: %.1f MB\n", megabytes);
    std::printf("convert_packets: %d packets\n", result.packets);
    const double engineRate = megabytes / best;
    std::printf("convert_engine: %.1f MB/s\n", engineRate);
    if (!ts)
        return 0;

    // Uses the resolved input path, since the link is already gone at this point.
    const std::string command = "ffmpeg -nostdin -v error -i '" + input +
                                "' -c copy -f mpegts -y /dev/null >/dev/null 2>&1";
    double toolBest = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            break;
        const double seconds = secondsSince(start);
        if (toolBest == 0 || seconds < toolBest)
            toolBest = seconds;
    }
    // Stays 0 if the first FFmpeg run failed, for example because the tool is not installed; the
    // comparison lines are then left out.
    if (toolBest > 0) {
        const double toolRate = megabytes / toolBest;
        std::printf("convert_ffmpeg_remux: %.1f MB/s\n", toolRate);
        std::printf("convert_ratio: %.3f engine/ffmpeg\n", engineRate / toolRate);
    }
    return 0;
}

const VQBench bench("convert", "VQG conversion speed beside ffmpeg -c copy -f mpegts",
                    "usage: vqtool bench convert FILE\n\n"
                    "Converts FILE (a transport stream or an AVS stream) three times into a\n"
                    "scratch directory and prints the best MB/s of input; for a transport\n"
                    "stream also the best MB/s of `ffmpeg -i FILE -c copy -f mpegts -y /dev/null`.\n",
                    runBenchConvert);

} // namespace
