// `vqtool stream FILE.ts`: feeds a transport stream into a stream player the
// way the dialog's feeder does (transport-stream demuxer, one video frame
// every 40 ms, PushFrame), on the real engine, with the event lines of
// `vqtool play`.
#include "tools/command.h"
#include "tools/engine_session.h"
#include "tools/play_events.h"

#include "player/vqplayer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kReadPackets = 4096;
// Bytes put into the reader before its frames are pushed.
constexpr size_t kPutBytes = 4 * static_cast<size_t>(kVQTransportPacketSize);
constexpr int32_t kFrameIntervalMs = 40;
// After the feed, the tool waits for the end marker; a player that shows
// nothing new for this long is taken as finished.
constexpr auto kIdleLimit = std::chrono::seconds(5);

const char kUsage[] =
    "usage: vqtool stream FILE.ts [--kind file|realtime] [--window] [--audio SINK] [--events] [--md5]\n\n"
    "Feeds FILE.ts into a stream player as the dialog's feeder does: the\n"
    "transport-stream demuxer, one video frame every 40 ms, PushFrame. FILE.ts\n"
    "may be a FIFO or a device, read to its end; input that yields no frame\n"
    "for 64 MiB is given up.\n"
    "  --kind K    file (the feeder waits for room, default) or realtime\n"
    "              (the player drops frames when it falls behind)\n"
    "  --window    draw into a plain X11 window (default: no window)\n"
    "  --audio SINK  the program's sound to null, wav:PATH, alsa or alsa:DEVICE\n"
    "              (default null); an existing wav file is replaced only with --force\n"
    "  --events    print every callback: `<ms> state <old> <new> <oldspeed> <newspeed>`,\n"
    "              `<ms> present <timestamp> <position>`, `<ms> end`\n"
    "  --md5       one line per presented picture: `picture <timestamp> <width>\n"
    "              <height> <md5>` (md5 as `vqtool decode --md5` gives it)\n"
    "At exit prints `presented: N` and `position_ms: P`; exit status 1 when the\n"
    "player lost pictures or sound (memory, decoders).\n";

// The event lines, and with --md5 a digest line for every presented picture.
class StreamEvents : public VQToolPlayEvents {
public:
    StreamEvents(bool print, bool md5) : VQToolPlayEvents(print), md5_(md5) {}
    void OnPicturePresent(const VQPicture& picture, int32_t user) override
    {
        VQToolPlayEvents::OnPicturePresent(picture, user);
        if (!md5_)
            return;
        VQMediaPicture i420;
        const std::string digest = VQPictureI420(picture, &i420) == kVQMediaOk ? VQMediaPictureMd5(i420) : "-";
        std::printf("picture %" PRId64 " %d %d %s\n", VQPictureTimestamp(picture), VQPictureWidth(picture),
                    VQPictureHeight(picture), digest.c_str());
        std::fflush(stdout);
    }

private:
    bool md5_;
};

struct ReaderDeleter {
    void operator()(VQTransportStreamReader* reader) const { VQTransportStreamReaderDestroy(reader); }
};

class Feed {
public:
    Feed(int32_t kind, VQWindow window, VQToolPlayEvents* events, VQEngineSession* session)
        : kind_(kind), window_(window), events_(events), session_(session),
          reader_(VQTransportStreamReaderCreate())
    {
    }
    ~Feed() { VQPlayerDestroy(player_); }

    // False when the demuxer could not be made.
    bool ok() const { return reader_ != nullptr; }

    // Pushes every frame of the file; false when the player could not be
    // opened or stopped taking frames, or when the reader gave up on input
    // that yields no frame.
    bool Run(FILE* file, std::string* why);
    // Bytes read from the file so far.
    int64_t bytesRead() const { return bytesRead_; }
    // Ends the stream and waits until its last picture has been shown.
    void Finish();
    VQPlayerHandle* player() const { return player_; }

private:
    bool openPlayer();
    bool pushFrames();
    void pace();
    void paceSound(int64_t timestamp);

    int32_t kind_;
    VQWindow window_;
    VQToolPlayEvents* events_;
    VQEngineSession* session_;
    std::unique_ptr<VQTransportStreamReader, ReaderDeleter> reader_;
    VQPlayerHandle* player_ = nullptr;
    VQStreamPacer pacer_{kFrameIntervalMs};
    bool closed_ = false;
    bool sawVideo_ = false;
    Clock::time_point soundStart_{};
    int64_t bytesRead_ = 0;
};

// Why the reader gave up: nothing, or nothing more, in the limit's worth of
// input.
std::string noFrameReason(bool framesSeen)
{
    const std::string limit = std::to_string(kVQTransportNoFrameLimit >> 20) + " MiB";
    return framesSeen ? "no frame in the " + limit + " after the last one"
                      : "no frame found in the first " + limit;
}

// The stream description the demuxer knows when the first frame comes.
bool Feed::openPlayer()
{
    player_ = VQPlayerCreate(kind_);
    if (!player_)
        return false;
    VQPlayerSetCallback(player_, events_, 0);
    VQPlayerSetWindow(player_, window_);
    if (!VQPlayerOpenFormatOf(player_, reader_.get()))
        return false;
    VQPlayerSetPlayState(player_, kVQStatePlay, 1);
    return VQPlayerStart(player_) == 1;
}

// Sound without pictures goes in at the pace of its own times, as a live
// source sends it.
void Feed::paceSound(int64_t timestamp)
{
    const Clock::time_point now = Clock::now();
    if (soundStart_ == Clock::time_point{})
        soundStart_ = now - std::chrono::milliseconds(timestamp);
    std::this_thread::sleep_until(soundStart_ + std::chrono::milliseconds(timestamp));
    if (!session_->PumpWindow())
        closed_ = true;
}

// Holds video frames to one every 40 ms, like a live source.
void Feed::pace()
{
    std::this_thread::sleep_until(pacer_.NextDue(Clock::now()));
    if (!session_->PumpWindow())
        closed_ = true;
}

bool Feed::pushFrames()
{
    VQStreamFrame frame;
    while (!closed_ && VQTransportStreamReaderNext(reader_.get(), &frame)) {
        // Pictures are timed by their presentation-order number; sound keeps
        // the time of its PTS.
        if (VQStreamFrameIsVideo(frame))
            frame.timestamp = static_cast<int64_t>(frame.index) * kFrameIntervalMs;
        if (!player_ && !openPlayer())
            return false;
        if (VQStreamFrameIsVideo(frame)) {
            sawVideo_ = true;
            pace();
        } else if (!sawVideo_) {
            paceSound(frame.timestamp);
        }
        if (!VQPlayerPushFrame(player_, frame))
            return false;
    }
    return true;
}

bool Feed::Run(FILE* file, std::string* why)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(kVQTransportPacketSize) * kReadPackets);
    while (!closed_) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n == 0)
            break;
        bytesRead_ += static_cast<int64_t>(n);
        // A few packets at a time (the reader finds their size and skips
        // bytes off their grid), until the reader gives up on input that
        // yields no frame (a device, noise).
        for (size_t at = 0; at < n && !closed_; at += kPutBytes) {
            const size_t piece = std::min(kPutBytes, n - at);
            VQTransportStreamReaderPut(reader_.get(), buffer.data() + at, static_cast<int32_t>(piece));
            if (!pushFrames()) {
                *why = player_ ? "the player stopped taking frames" : "the stream player could not be opened";
                return false;
            }
            if (VQTransportStreamReaderGaveUp(reader_.get())) {
                *why = noFrameReason(player_ != nullptr);
                return false;
            }
        }
    }
    VQTransportStreamReaderFlush(reader_.get());
    if (!pushFrames()) {
        *why = player_ ? "the player stopped taking frames" : "the stream player could not be opened";
        return false;
    }
    if (!player_) {
        *why = "no frame found in the transport stream";
        return false;
    }
    return true;
}

void Feed::Finish()
{
    if (!player_ || closed_ || !VQPlayerFinishStream(player_))
        return;
    VQToolPlayEvents::Counts seen = events_->Snapshot();
    Clock::time_point idleSince = Clock::now();
    while (seen.ends == 0 && Clock::now() - idleSince < kIdleLimit) {
        if (!session_->PumpWindow())
            return;
        const int64_t presented = seen.presented;
        events_->WaitUntil(
            [presented](const VQToolPlayEvents::Counts& c) { return c.ends > 0 || c.presented > presented; },
            Clock::now() + std::chrono::milliseconds(50));
        const VQToolPlayEvents::Counts now = events_->Snapshot();
        if (now.presented != seen.presented)
            idleSince = Clock::now();
        seen = now;
    }
}

int runStream(const std::vector<std::string>& argsIn)
{
    std::vector<std::string> args = argsIn;
    bool error = false;
    std::string kindName = "file";
    VQToolTakeValue(args, "--kind", &kindName, &error);
    const bool window = VQToolTakeFlag(args, "--window");
    std::string sink = "null";
    VQToolTakeValue(args, "--audio", &sink, &error);
    const bool print = VQToolTakeFlag(args, "--events");
    const bool md5 = VQToolTakeFlag(args, "--md5");
    if (error || args.size() != 1 || args[0].rfind("--", 0) == 0)
        return VQToolError("stream", "expected FILE.ts and known options (see --help)", kVqToolUsage);
    int32_t kind;
    if (kindName == "file")
        kind = kVQPlayerStreamFile;
    else if (kindName == "realtime")
        kind = kVQPlayerStreamRealTime;
    else
        return VQToolError("--kind", "expected file or realtime", kVqToolUsage);
    const std::string path = args[0];

    // A FIFO or a device is read as a stream; the open never waits for a
    // FIFO's writer.
    VQMediaFileKind fileKind = VQMediaFileKind::Missing;
    VQMediaInputFile file = VQMediaOpenInput(path.c_str(), &fileKind);
    if (!file)
        return VQToolError(path, errno == EISDIR ? "is a directory" : "cannot be opened");
    std::string why;
    if (!VQEngineCheckAudioSink(sink.c_str(), &why))
        return VQToolError("--audio", why, kVqToolUsage);
    if (sink.rfind("wav:", 0) == 0) {
        const std::string wav = sink.substr(4);
        struct stat st {};
        if (VQToolOptions().force)
            sink = "wav-replace:" + wav;
        else if (stat(wav.c_str(), &st) == 0)
            return VQToolError(wav, "exists (use --force)");
    }
    VQEngineSession session(sink, window);
    if (!session.ok())
        return VQToolError("stream", "the player manager or the timer could not start");
    VQWindow target = 0;
    if (window) {
        target = session.CreateWindow(640, 480, path.c_str());
        if (!target)
            return VQToolError("--window", "no X display");
    }
    StreamEvents events(print, md5);
    int64_t position = 0;
    int32_t failure = kVQPlayerFailNone;
    {
        auto feed = std::unique_ptr<Feed>(new (std::nothrow) Feed(kind, target, &events, &session));
        if (!feed || !feed->ok())
            return VQToolError("stream", "out of memory");
        why.clear();
        if (!feed->Run(file.get(), &why)) {
            if (fileKind == VQMediaFileKind::Fifo && feed->bytesRead() == 0)
                why = "is a FIFO with no writer";
            return VQToolError(path, why);
        }
        feed->Finish();
        if (VQPlayerPresentedPosition(feed->player()) > 0)
            position = VQPlayerPresentedPosition(feed->player());
        VQPlayerClose(feed->player());
        failure = VQPlayerGetFailure(feed->player());
    }
    std::printf("presented: %" PRId64 "\nposition_ms: %" PRId64 "\n", events.Snapshot().presented,
                position);
    if (failure != kVQPlayerFailNone)
        return VQToolError(path, VQPlayerFailureText(failure));
    return 0;
}

const VQToolCommand command("stream", "feed a transport stream into a stream player", kUsage,
                            runStream);

} // namespace
