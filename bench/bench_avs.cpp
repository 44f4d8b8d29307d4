// AVS decode benchmark (see bench_avs.h). Access units are cut and held in
// memory before the clock starts, so only decoding is timed.
#include "bench/bench_avs.h"

#include "bench/bench.h"

#include "avsdec/avs_transcode.h"
#include "avsdec/avsdec.h"
#include "codec/codec_libraries.h"
#include "codec/decoder_threads.h"

#include <algorithm>
#include "codec/image_digest.h"
#include "codec/parser_avs.h"
#include "codec/parser_h264.h"
#include "codec/video_decoder.h"
#include "codec/video_decoder_avs.h"
#include "foundation/codec_id.h"
#include "source/input_file.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reads a whole regular file; a FIFO or a device (which may never end) is
// refused without blocking in open().
bool readFile(const std::string& path, std::vector<uint8_t>* out)
{
    VQFileKind kind = VQFileKind::Missing;
    // The open refuses what cannot be sought in, so a FIFO or device ends here as a plain false;
    // VQBenchAvsDecode asks for the file kind again to word its message.
    const int fd = VQOpenSeekableFile(path.c_str(), &kind);
    if (fd < 0)
        return false;
    out->clear();
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // A signal that interrupts the read is no error: the same chunk is asked for again.
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and gives true, a negative count gives false; the descriptor
        // is closed either way. After a failure, out may hold the part read so far.
        if (got <= 0) {
            close(fd);
            return got == 0;
        }
        out->insert(out->end(), chunk, chunk + got);
    }
}

// Expected md5s in picture order. A file that cannot be opened gives an empty list, which the
// callers take as having nothing to check against.
std::vector<std::string> readMd5List(const std::string& path)
{
    std::vector<std::string> list;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        int index;
        std::string md5;
        // The leading number must parse but is then dropped: the position in the list is what
        // counts. A line such as "7 abc" adds "abc"; a blank line or one without a number adds
        // nothing.
        if (fields >> index >> md5)
            list.push_back(md5);
    }
    return list;
}

// Cuts a whole elementary stream into frames with a parser.
std::vector<std::vector<uint8_t>> cutFrames(VQPlayerParserBase* parser,
                                            const std::vector<uint8_t>& data)
{
    std::vector<std::vector<uint8_t>> frames;
    const int32_t step = 1 << 20;
    size_t offset = 0;
    for (;;) {
        VQPacket packet;
        // Frames that are already complete are taken out before more data goes in. The bytes are
        // copied, so the frames outlive the parser and can be decoded again on each timed run.
        while (parser->GetFrame(&packet))
            frames.emplace_back(packet.payload.data, packet.payload.data + packet.payload.len);
        // Once the input is used up, the parser is flushed and the loop goes round again, so that
        // GetFrame can still hand out the last frame. Only endOfInput, seen after such a pass,
        // ends the loop normally.
        if (offset >= data.size()) {
            if (parser->endOfInput)
                break;
            parser->Flush();
            continue;
        }
        // The step of 1 MiB keeps the length well inside int32_t whatever the stream's size; a
        // stream of 2.5 MiB goes in as 1, 1 and 0.5 MiB.
        int32_t n = int32_t(std::min<size_t>(step, data.size() - offset));
        if (!parser->PutData(data.data() + offset, n))
            break;
        offset += size_t(n);
    }
    return frames;
}

// Has to run before the next call into the same context, because the picture's planes point into
// the engine's own stores and are valid only until then.
std::string pictureMd5(const AvsDecPicture& picture)
{
    VQImage image;
    DescribeAvsPicture(picture, &image);
    return ImageMd5I420(image);
}

// One decode of every access unit; md5s collected when asked for.
// Decodes the units on `threads` threads (the engine's B-picture workers
// above one); the pictures, their md5s into md5s when given.
int decodeAvs(const std::vector<std::vector<uint8_t>>& units, std::vector<std::string>* md5s,
              int threads = 1)
{
    AvsDecContext* ctx = nullptr;
    if (AvsDecCreate(&ctx) != 0)
        return -1;
    AvsDecSetThreads(ctx, threads);
    int pictures = 0;
    AvsDecPicture picture;
    int got = 0;
    for (const std::vector<uint8_t>& u : units) {
        AvsDecDecode(ctx, u.data(), u.size(), &got, &picture);
        if (got) {
            ++pictures;
            // Without a list no digest is computed, which keeps hashing out of the timed runs.
            if (md5s)
                md5s->push_back(pictureMd5(picture));
        }
    }
    // One drain call hands out the held anchor; on threads, each call one
    // picture owed, the anchor last, then nothing.
    for (int drains = 0; drains < (threads > 1 ? 4 : 1); ++drains) {
        AvsDecDecode(ctx, nullptr, 0, &got, &picture);
        if (!got)
            break;
        ++pictures;
        if (md5s)
            md5s->push_back(pictureMd5(picture));
    }
    AvsDecDestroy(ctx);
    return pictures;
}

// CPU time of the calling thread: decoding is single-threaded, and the
// figure then does not depend on what else the machine runs.
double threadSeconds()
{
    // Only differences between two calls mean anything. The clock leaves out work done on other
    // threads, which is why the callers print just the elapsed-time figure for threaded runs.
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Speed {
    double cpu = 0;  // pictures per second of thread CPU time
    double wall = 0; // pictures per second of elapsed time
};

// Best of `repeat` runs.
template <typename Run>
Speed bestSpeed(int repeat, int pictures, Run run)
{
    // The two maxima are kept separately and may come from different runs. Other load on the
    // machine can only slow a run down, so the fastest one is the closest to the decoder's own
    // cost.
    Speed best;
    for (int r = 0; r < repeat; ++r) {
        Clock::time_point start = Clock::now();
        double cpuStart = threadSeconds();
        // The timed span covers the whole callback, including creating and destroying the decoder,
        // not just the decode calls.
        run();
        double cpu = threadSeconds() - cpuStart;
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // A clock too coarse to see the run gives 0 and is skipped, so there is no division by
        // zero. As an example, 300 pictures in 0.5 s give 600 pictures/s, which replaces an
        // earlier 580 but not 610.
        if (cpu > 0 && pictures / cpu > best.cpu)
            best.cpu = pictures / cpu;
        if (wall > 0 && pictures / wall > best.wall)
            best.wall = pictures / wall;
    }
    return best;
}

// Decodes the frames on a decoder of `threads` threads; the pictures.
int decodeH264(const std::vector<std::vector<uint8_t>>& frames, int32_t threads)
{
    VQMediaFormat format;
    format.video.codec = kVQCodecH264;
    // The thread count is a global setting, so it is changed only around the creation of the
    // decoder. It is put back before the null check, so that a failed creation restores it too and
    // VQBenchAvsDecode later reads the configured count.
    const int32_t before = VQGetDecoderThreads();
    VQSetDecoderThreads(threads);
    VQVideoDecoderHandle* handle = VQPlayerVideoDecoderCreate(format);
    VQSetDecoderThreads(before);
    if (!handle)
        return -1;
    int pictures = 0;
    for (const std::vector<uint8_t>& f : frames) {
        VQPacket packet;
        // The packet borrows the frame's bytes without a copy. The same frames are decoded on
        // every repeat, so the decoder has to leave them unchanged.
        packet.payload.data = const_cast<uint8_t*>(f.data());
        packet.payload.len = int32_t(f.size());
        // Only a result of 1 counts as a picture; any other result adds nothing and decoding goes
        // on with the next frame.
        pictures += handle->object->Decode(&packet) == 1;
    }
    // Null packets drain the pictures the decoder still holds, until a call returns something
    // other than 1. Leaving this out would make the count too low.
    while (handle->object->Decode(nullptr) == 1)
        ++pictures;
    VQPlayerVideoDecoderDestroy(handle);
    return pictures;
}

int usage()
{
    std::fprintf(stderr, "usage: vqtool bench avs FILE.avs [--md5 LIST] [--h264 FILE.h264] "
                         "[--aec] [--repeat N]\n");
    return 2;
}

// Compares by position, and each entry missing on either side counts as a mismatch: 3 wanted
// against 5 decoded gives 2 even when the first 3 agree. One dropped picture near the start
// therefore shifts, and usually fails, all that follow.
int countMismatches(const std::vector<std::string>& want, const std::vector<std::string>& got)
{
    int mismatches = 0;
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i)
        mismatches += i >= want.size() || i >= got.size() || want[i] != got[i];
    return mismatches;
}

// The arithmetic-coded twin of the stream beside its variable-length coded
// twin (the same elements, profile 0x48 both), decoded in the same run.
int benchAecTwins(const std::vector<uint8_t>& data, const std::vector<std::string>& want,
                  int repeat)
{
    // Indexed by the aec flag: speed[1] is the arithmetic-coded twin, speed[0] the variable-length
    // coded one.
    Speed speed[2];
    for (int aec = 1; aec >= 0; --aec) {
        // Weighting stays at its default of false. With it the twin would decode to other
        // pictures, and the list made for the source stream could not be used to check it.
        AvsTranscodeOptions options;
        options.aec = aec != 0;
        std::vector<uint8_t> twin;
        std::string error;
        if (AvsTranscodeToGuangdian(data, options, &twin, &error) != 0) {
            std::fprintf(stderr, "vqtool: bench avs: %s\n", error.c_str());
            return 1;
        }
        VQPlayerParserAVS parser;
        std::vector<std::vector<uint8_t>> units = cutFrames(&parser, twin);
        std::vector<std::string> md5s;
        // This untimed decode supplies both the md5s and the picture count that bestSpeed divides
        // by.
        int pictures = decodeAvs(units, &md5s);
        const char* name = aec ? "avs_aec" : "avs_vlc48";
        std::printf("%s_stream_bytes: %zu bytes\n", name, twin.size());
        if (!want.empty())
            std::printf("%s_md5_mismatches: %d pictures\n", name, countMismatches(want, md5s));
        // A twin that decodes wrongly is not timed, since its speed would say nothing. With an
        // empty list only the picture count is tested.
        if (pictures <= 0 || (!want.empty() && countMismatches(want, md5s)))
            return 1;
        speed[aec] = bestSpeed(repeat, pictures, [&] { decodeAvs(units, nullptr); });
        std::printf("%s_decode_speed: %.1f pictures/s\n", name, speed[aec].cpu);
    }
    // Below 1 means that arithmetic decoding is the slower: 150 against 200 pictures/s prints
    // 0.75.
    std::printf("avs_aec_to_vlc_speed_ratio: %.2f x\n",
                speed[0].cpu > 0 ? speed[1].cpu / speed[0].cpu : 0);
    return 0;
}

} // namespace

// Returns 2 for bad arguments, and 1 for unreadable input, a failed decode or any md5 mismatch,
// otherwise 0. Mismatches are only noted in status, so the remaining figures are still printed.
int VQBenchAvsDecode(const std::vector<std::string>& args)
{
    std::string file, md5Path, h264Path;
    int repeat = 3;
    bool aecTwins = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // An option that lacks its value fails its own test and, because it starts with "--", is
        // not taken as the file name either, so it ends in usage(). A second file name ends there
        // too.
        if (args[i] == "--aec")
            aecTwins = true;
        else if (args[i] == "--md5" && i + 1 < args.size())
            md5Path = args[++i];
        else if (args[i] == "--h264" && i + 1 < args.size())
            h264Path = args[++i];
        else if (args[i] == "--repeat" && i + 1 < args.size())
            repeat = std::max(1, std::atoi(args[++i].c_str()));
        else if (file.empty() && args[i].rfind("--", 0) != 0)
            file = args[i];
        else
            return usage();
    }
    if (file.empty())
        return usage();
    // An explicit --md5 takes precedence. Otherwise "clip.avs" looks for "clip.expected.md5"; a
    // name without the ".avs" ending leaves the path empty, and no list is checked.
    if (md5Path.empty() && file.size() > 4 && file.compare(file.size() - 4, 4, ".avs") == 0)
        md5Path = file.substr(0, file.size() - 4) + ".expected.md5";

    std::vector<uint8_t> data;
    if (!readFile(file, &data) || data.empty()) {
        const VQFileKind kind = VQFileKindOf(file.c_str());
        if (kind != VQFileKind::Missing && !VQFileKindIsSeekable(kind))
            std::fprintf(stderr, "vqtool: %s: is %s\n", file.c_str(), VQFileKindName(kind));
        else
            std::fprintf(stderr, "vqtool: bench avs: cannot read %s\n", file.c_str());
        return 1;
    }
    VQPlayerParserAVS avsParser;
    std::vector<std::vector<uint8_t>> units = cutFrames(&avsParser, data);
    std::vector<std::string> md5s;
    int pictures = decodeAvs(units, &md5s);
    if (pictures <= 0) {
        std::fprintf(stderr, "vqtool: bench avs: no picture decoded from %s\n", file.c_str());
        return 1;
    }
    Speed avs = bestSpeed(repeat, pictures, [&] { decodeAvs(units, nullptr); });
    std::printf("avs_pictures: %d pictures\n", pictures);
    std::printf("avs_decode_speed: %.1f pictures/s\n", avs.cpu);
    std::printf("avs_decode_wall_speed: %.1f pictures/s\n", avs.wall);
    // On the decoder-thread count (at least 2): B pictures on the engine's
    // two workers; elapsed time only.
    const int avsThreads = std::max<int>(2, VQGetDecoderThreads());
    std::vector<std::string> threadedMd5s;
    // The threaded pictures are compared with the single-threaded ones rather than with the list,
    // so this check works without any list. It relies on both ways handing out the pictures in the
    // same order.
    decodeAvs(units, &threadedMd5s, avsThreads);
    Speed threadedAvs = bestSpeed(repeat, pictures, [&] { decodeAvs(units, nullptr, avsThreads); });
    std::printf("avs_threads: %d threads\n", avsThreads);
    std::printf("avs_decode_threaded_wall_speed: %.1f pictures/s\n", threadedAvs.wall);
    std::printf("avs_threaded_differences: %d pictures\n", countMismatches(md5s, threadedMd5s));
    int status = countMismatches(md5s, threadedMd5s) ? 1 : 0;
    std::vector<std::string> want = readMd5List(md5Path);
    if (!want.empty()) {
        int mismatches = countMismatches(want, md5s);
        std::printf("avs_md5_mismatches: %d pictures\n", mismatches);
        if (mismatches)
            status = 1;
    }
    if (aecTwins && benchAecTwins(data, want, repeat) != 0)
        status = 1;
    if (!h264Path.empty()) {
        std::vector<uint8_t> h264;
        if (!readFile(h264Path, &h264) || h264.empty()) {
            std::fprintf(stderr, "vqtool: bench avs: cannot read %s\n", h264Path.c_str());
            return 1;
        }
        // The libraries are loaded only when an H.264 file was given, and before the first decoder
        // is created.
        LoadCodecLibraries();
        VQPlayerParserH264 h264Parser;
        std::vector<std::vector<uint8_t>> frames = cutFrames(&h264Parser, h264);
        // An untimed first run counts the pictures for bestSpeed and shows early whether a decoder
        // can be created at all.
        int h264Pictures = decodeH264(frames, 1);
        if (h264Pictures <= 0) {
            std::fprintf(stderr, "vqtool: bench avs: the H.264 decoder is not available\n");
            return 1;
        }
        Speed h264Speed = bestSpeed(repeat, h264Pictures, [&] { decodeH264(frames, 1); });
        std::printf("h264_pictures: %d pictures\n", h264Pictures);
        std::printf("h264_decode_speed: %.1f pictures/s\n", h264Speed.cpu);
        std::printf("h264_decode_wall_speed: %.1f pictures/s\n", h264Speed.wall);
        // The ratio compares pictures per second, each file with its own picture count, so it
        // describes the decoders only when both files hold comparable video.
        std::printf("avs_to_h264_speed_ratio: %.2f x\n", h264Speed.cpu > 0 ? avs.cpu / h264Speed.cpu : 0);
        // The decoders' own thread count: elapsed time only (the work runs
        // on FFmpeg's threads, not the one timed by CPU).
        const int32_t threads = VQGetDecoderThreads();
        Speed threaded = bestSpeed(repeat, h264Pictures, [&] { decodeH264(frames, threads); });
        std::printf("h264_threads: %d threads\n", threads);
        std::printf("h264_decode_threaded_wall_speed: %.1f pictures/s\n", threaded.wall);
        // Here the AVS side is still the single-threaded run; the next ratio sets threaded against
        // threaded.
        std::printf("avs_to_h264_threaded_wall_ratio: %.2f x\n",
                    threaded.wall > 0 ? avs.wall / threaded.wall : 0);
        std::printf("avs_threaded_to_h264_threaded_wall_ratio: %.2f x\n",
                    threaded.wall > 0 ? threadedAvs.wall / threaded.wall : 0);
    }
    return status;
}

namespace {

// The constructor registers the benchmark during static initialisation. VQBench keeps bare
// character pointers, so the texts must live as long as the program, as string literals do.
const VQBench bench("avs", "AVS engine decode speed beside FFmpeg's H.264 decoder",
                    "usage: vqtool bench avs FILE.avs [--md5 LIST] [--h264 FILE.h264] "
                    "[--aec] [--repeat N]\n\n"
                    "Decodes FILE.avs single-threaded N times (default 3) and prints the best\n"
                    "pictures/s (thread CPU time and elapsed time), then with B pictures on\n"
                    "the engine's two workers (elapsed time; every picture must equal the\n"
                    "single-threaded one). Every picture's md5 is\n"
                    "checked against LIST (default FILE.expected.md5 when it exists). With\n"
                    "--h264, FFmpeg's single-threaded H.264 decoder is timed the same way on\n"
                    "FILE.h264 and the ratio is printed, then the decoder on its thread count\n"
                    "(VQ_DECODER_THREADS or the usable cores) by elapsed time. With --aec,\n"
                    "FILE (profile 0x20) is transcoded in memory into its profile-0x48 twins\n"
                    "with the same syntax elements, arithmetic-coded and variable-length\n"
                    "coded, and both are timed and checked against LIST the same way.\n",
                    VQBenchAvsDecode);

} // namespace
