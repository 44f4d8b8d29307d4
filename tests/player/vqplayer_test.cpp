// The embedding header as an application sees it: calls on null handles and
// without a running engine, a converted file played through the player
// functions, and streams fed through the pushes.
#include "player/vqplayer.h"

#include "running_engine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Records the callbacks a player makes, from its worker and timer threads.
class Recorder : public VQPlayerCB {
public:
    void OnDrawPicture(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawWindow(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawNavigation(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    // Keeps only the new state. The stepping test compares the length of this list before and
    // after a request to tell that the worker has taken it.
    void OnStateChanged(int32_t, int32_t newState, int32_t, int32_t, int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        states.push_back(newState);
        cond.notify_all();
    }
    void OnAudioDecoded(const VQAudioBlock&, int32_t) override {}
    void OnPictureDecoded(const VQPicture&, int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++decoded;
        cond.notify_all();
    }
    // Appends to three lists under one lock, so the same index in presented, sizes and users
    // describes one picture.
    void OnPicturePresent(const VQPicture& picture, int32_t user) override
    {
        std::lock_guard<std::mutex> guard(lock);
        presented.push_back(VQPictureTimestamp(picture));
        sizes.push_back({VQPictureWidth(picture), VQPictureHeight(picture)});
        users.push_back(user);
        cond.notify_all();
    }
    void OnEndOfStream(int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++ends;
        cond.notify_all();
    }

    // Blocks until pred holds or 30 seconds pass, and returns what pred gave last, so a timeout
    // shows up as false. pred runs with the lock held: it may read the fields directly, but must
    // not take the lock itself, since std::mutex is not recursive.
    bool waitFor(const std::function<bool()>& pred)
    {
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, std::chrono::seconds(30), pred);
    }

    // Guards the records below, which the player's threads write. A test thread takes it, directly
    // or through waitFor, before looking at records that may still grow.
    std::mutex lock;
    std::condition_variable cond;
    std::vector<int32_t> states;
    std::vector<int64_t> presented;
    // Width and height of each presented picture, in the order of presented.
    std::vector<std::pair<int32_t, int32_t>> sizes;
    std::vector<int32_t> users;
    int32_t decoded = 0;
    int32_t ends = 0;
};

// Works on a copy because the converter's output appears beside its input, as the input's path
// plus ".vqg", which keeps the source tree unchanged. Overwriting lets a test run again over
// leftovers. The name is appended directly, so TempDir must end in a separator.
std::string copyFixture(const std::string& relative, const std::string& name)
{
    const std::string to = ::testing::TempDir() + name;
    fs::copy_file(std::string(VQ_SOURCE_DIR) + "/tests/data/" + relative, to,
                  fs::copy_options::overwrite_existing);
    return to;
}

// Returns an empty vector when the file cannot be opened, not an error.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(VQPlayerHeader, NullHandlesFailWithoutEffect)
{
    const VQRectF whole{0, 0, 1, 1};
    VQSnapshotBitmap bitmap;
    VQStreamFrame frame;
    const uint8_t byte = 0;
    // Holds the calls whose failure value is 0, so that one loop can check them and name the one
    // that fails. Calls that report failure through another value, write an output or return
    // nothing follow the loop.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"OpenFile", [] { return VQPlayerOpenFile(nullptr, "x"); }},
        {"Start", [] { return VQPlayerStart(nullptr); }},
        {"SetCallback", [] { return VQPlayerSetCallback(nullptr, nullptr, 0); }},
        {"SetWindow", [] { return VQPlayerSetWindow(nullptr, 1); }},
        {"SetPlayState", [] { return VQPlayerSetPlayState(nullptr, kVQStatePlay, 1); }},
        {"Seek", [] { return VQPlayerSeek(nullptr, 0, 1); }},
        {"SetVolume", [] { return VQPlayerSetVolume(nullptr, 50); }},
        {"HasVideoRender", [] { return VQPlayerHasVideoRender(nullptr); }},
        {"SetZoomRect", [&] { return VQPlayerSetZoomRect(nullptr, whole); }},
        {"SetViewWindow", [] { return VQPlayerSetViewWindow(nullptr, 0, 1); }},
        {"SetViewSourceRect", [&] { return VQPlayerSetViewSourceRect(nullptr, 0, whole); }},
        {"SetViewTargetRect", [&] { return VQPlayerSetViewTargetRect(nullptr, 0, whole); }},
        {"SetNavigationWindow", [] { return VQPlayerSetNavigationWindow(nullptr, 1); }},
        {"SetRedrawAlways", [] { return VQPlayerSetRedrawAlways(nullptr); }},
        {"TakeSnapshot", [&] { return VQPlayerTakeSnapshot(nullptr, &bitmap); }},
        {"OpenFormatOf", [] { return VQPlayerOpenFormatOf(nullptr, nullptr); }},
        {"OpenStream", [] { return VQPlayerOpenStream(nullptr); }},
        {"PushFrame", [&] { return VQPlayerPushFrame(nullptr, frame); }},
        {"PushBytes", [&] { return VQPlayerPushBytes(nullptr, &byte, 1); }},
        {"PushPacket", [&] { return VQPlayerPushPacket(nullptr, &byte, 1); }},
        {"FinishStream", [] { return VQPlayerFinishStream(nullptr); }},
        {"IsDrained", [] { return VQPlayerIsDrained(nullptr); }},
        {"SetRingLimit", [] { return VQPlayerSetRingLimit(nullptr, 1 << 20); }},
        {"ReaderPut", [&] { return VQTransportStreamReaderPut(nullptr, &byte, 1); }},
        {"ReaderNext", [&] { return VQTransportStreamReaderNext(nullptr, &frame); }},
        {"ReaderGaveUp", [] { return VQTransportStreamReaderGaveUp(nullptr); }},
        {"IsTransportStreamFile", [] { return VQIsTransportStreamFile(nullptr); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), 0) << name;

    // Starts from 7 so that the 0 expected afterwards can only come from the call: a failing query
    // still has to clear its output.
    int64_t ms = 7;
    EXPECT_EQ(VQPlayerGetPosition(nullptr, &ms), 0);
    EXPECT_EQ(ms, 0);
    ms = 7;
    EXPECT_EQ(VQPlayerGetDuration(nullptr, &ms), 0);
    EXPECT_EQ(ms, 0);
    EXPECT_EQ(VQPlayerGetKind(nullptr), -1);
    EXPECT_EQ(VQPlayerGetPlayState(nullptr), kVQStateIdle);
    EXPECT_EQ(VQPlayerGetSpeed(nullptr), 0);
    EXPECT_EQ(VQPlayerPresentedPosition(nullptr), -1);
    // An unknown kind and a null file name give no handle at all, so callers have to test the
    // result before using it.
    EXPECT_EQ(VQPlayerCreate(99), nullptr);
    EXPECT_EQ(VQPlayerCreateByFileName(0, nullptr), nullptr);
    // These return nothing; getting past them without a crash is the check.
    VQPlayerDestroy(nullptr);
    VQTransportStreamReaderSkip(nullptr, 1);
    VQTransportStreamReaderDestroy(nullptr);
}

// The reader gives up once kVQTransportNoFrameLimit bytes went in, put or
// skipped, without a frame coming out; a frame starts the count again.
TEST(VQPlayerHeader, TransportStreamReaderGivesUpWithoutFrames)
{
    std::ifstream in(VQ_SOURCE_DIR "/tests/data/app_h264_10f.ts", std::ios::binary);
    // The parentheses around the first argument matter: without them this line would declare a
    // function named bytes, not a vector.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    VQTransportStreamReader* reader = VQTransportStreamReaderCreate();
    ASSERT_NE(reader, nullptr);
    // Leaves room for exactly the file. With a limit of L and a file of S bytes, skipping L - S
    // and then putting S brings the count to L, which is still allowed; the one byte skipped later
    // makes it L + 1, and the reader gives up.
    VQTransportStreamReaderSkip(reader, kVQTransportNoFrameLimit - static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(VQTransportStreamReaderGaveUp(reader), 0);
    ASSERT_EQ(VQTransportStreamReaderPut(reader, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    // Still 0 although the put bytes contain frames: the count has reached the limit without
    // passing it, and no frame has been taken out with Next yet.
    EXPECT_EQ(VQTransportStreamReaderGaveUp(reader), 0);
    VQTransportStreamReaderSkip(reader, 1);
    EXPECT_EQ(VQTransportStreamReaderGaveUp(reader), 1);
    // Giving up discards nothing. After the flush the ten frames can still be read, and taking
    // them out clears the state again.
    VQTransportStreamReaderFlush(reader);
    VQStreamFrame frame;
    int32_t frames = 0;
    while (VQTransportStreamReaderNext(reader, &frame))
        ++frames;
    EXPECT_EQ(frames, 10);
    EXPECT_EQ(VQTransportStreamReaderGaveUp(reader), 0);
    // The same boundary from a count of zero: the full limit passes, one more byte does not.
    VQTransportStreamReaderSkip(reader, kVQTransportNoFrameLimit);
    EXPECT_EQ(VQTransportStreamReaderGaveUp(reader), 0);
    VQTransportStreamReaderSkip(reader, 1);
    EXPECT_EQ(VQTransportStreamReaderGaveUp(reader), 1);
    VQTransportStreamReaderDestroy(reader);
}

// Opening registers a player with the timer and the manager: without a
// running engine no player kind can open.
TEST(VQPlayerHeader, PlayersWithoutARunningEngineDoNotOpen)
{
    // Needs a stopped engine, so a test in the same process that starts one must also stop it.
    ASSERT_EQ(VQEngineRunning(), 0);
    VQEngineStop(); // stopping a stopped engine does nothing
    const std::string avs = copyFixture("avs/320x180_mandel_qp26.avs", "noengine.avs");
    VQMediaConvertResult converted;
    // Conversion does not need the engine. Its success here means that the failures below come
    // from opening, not from a missing file.
    ASSERT_EQ(VQMediaConvertToVqg(avs.c_str(), VQMediaConvertInput::RawAvs, true, &converted), kVQMediaOk);
    const std::string vqg = avs + ".vqg";
    EXPECT_EQ(VQPlayerCreateByFileName(0, vqg.c_str()), nullptr);

    // Creating a stream player works without the engine and the handle already knows its kind;
    // only opening fails. The handle still belongs to the caller and has to be destroyed.
    for (const int32_t kind : {kVQPlayerStreamRealTime, kVQPlayerStreamFile}) {
        VQPlayerHandle* stream = VQPlayerCreate(kind);
        ASSERT_NE(stream, nullptr) << kind;
        EXPECT_EQ(VQPlayerGetKind(stream), kind);
        EXPECT_EQ(VQPlayerOpenStream(stream), 0) << kind;
        VQPlayerDestroy(stream);
    }
    VQPlayerHandle* seeker = VQPlayerCreate(kVQPlayerSeeker);
    ASSERT_NE(seeker, nullptr);
    EXPECT_EQ(VQPlayerOpenFile(seeker, vqg.c_str()), 0);
    VQPlayerDestroy(seeker);
}

// Starts are not counted: a second start reports success, yet a single stop ends the engine. Null
// options are accepted as well as a filled structure.
TEST(VQPlayerHeader, EngineStartsOnceAndStopsInFull)
{
    VQEngineOptions options;
    options.codecLibraries = 0;
    ASSERT_EQ(VQEngineStart(&options), 1);
    EXPECT_EQ(VQEngineRunning(), 1);
    EXPECT_EQ(VQEngineStart(&options), 1); // already running: nothing started twice
    VQEngineStop();
    EXPECT_EQ(VQEngineRunning(), 0);
    ASSERT_EQ(VQEngineStart(nullptr), 1); // and again after a stop
    VQEngineStop();
    EXPECT_EQ(VQEngineRunning(), 0);
}

// Runs each test inside a started engine. A test stores its player in the member, so that it is
// destroyed even when an assertion leaves the body early.
class RunningHeaderEngine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VQEngineStart(nullptr), 1); }
    void TearDown() override
    {
        // The player goes first, while the engine it is registered with still runs. It may be null
        // if the test failed before creating one. The recorder is a member of the fixture, so it
        // outlives the player that calls it.
        VQPlayerDestroy(player);
        VQEngineStop();
    }

    VQPlayerHandle* player = nullptr;
    Recorder rec;
};

// A converted AVS file: stepped, sought and played to its end through the
// player functions, with its callbacks.
TEST_F(RunningHeaderEngine, PlaysAConvertedFile)
{
    const std::string avs = copyFixture("avs/320x180_mandel_qp26.avs", "play.avs");
    EXPECT_EQ(VQIsTransportStreamFile(avs.c_str()), 0);
    VQMediaConvertResult converted;
    ASSERT_EQ(VQMediaConvertToVqg(avs.c_str(), VQMediaConvertInput::RawAvs, true, &converted), kVQMediaOk);
    player = VQPlayerCreateByFileName(0, (avs + ".vqg").c_str());
    ASSERT_NE(player, nullptr);
    int64_t duration = 0;
    ASSERT_EQ(VQPlayerGetDuration(player, &duration), 1);
    EXPECT_GT(duration, 0);
    // The 5 is the caller's own value, handed back as the last argument of the callbacks; users[0]
    // is compared with it below.
    ASSERT_EQ(VQPlayerSetCallback(player, &rec, 5), 1);
    ASSERT_EQ(VQPlayerStart(player), 1);

    // A step is taken once the worker reports it; the next request comes after.
    for (size_t step = 1; step <= 3; ++step) {
        // Counts the states before the request is made. Counting afterwards could include the
        // worker's report already, and the wait below would then look for one more that never
        // comes.
        const size_t before = [&] {
            std::lock_guard<std::mutex> guard(rec.lock);
            return rec.states.size();
        }();
        ASSERT_EQ(VQPlayerSetPlayState(player, kVQStateStepForward, 1), 1);
        // Waits for both the report and the picture, so the next request is not sent while either
        // is outstanding.
        ASSERT_TRUE(rec.waitFor([&] {
            return rec.states.size() > before && rec.presented.size() >= step;
        })) << step;
    }
    EXPECT_EQ(VQPlayerGetPlayState(player), kVQStatePause);
    {
        // The block releases the lock before the polling below, so the player's callbacks are not
        // held up meanwhile.
        std::lock_guard<std::mutex> guard(rec.lock);
        ASSERT_EQ(rec.presented.size(), 3u);
        EXPECT_LT(rec.presented[0], rec.presented[1]);
        EXPECT_LT(rec.presented[1], rec.presented[2]);
        EXPECT_EQ(rec.sizes[0], std::make_pair(320, 180));
        EXPECT_EQ(rec.users[0], 5);
    }
    // The position follows the presentation just after the callback.
    const int64_t third = rec.presented[2];
    int64_t position = -1;
    EXPECT_TRUE(waitUntil([&] {
        return VQPlayerGetPosition(player, &position) == 1 && position == third;
    })) << position;
    EXPECT_EQ(VQPlayerPresentedPosition(player), third);

    VQPlayerSeek(player, 0, 1);
    // Three pictures came from the steps, so the fourth or a later one must be the seek's.
    // Checking that the last timestamp is 0 confirms that it shows the target.
    ASSERT_TRUE(rec.waitFor([&] { return rec.presented.size() >= 4 && rec.presented.back() == 0; }));

    ASSERT_EQ(VQPlayerSetPlayState(player, kVQStatePlay, 1), 1);
    ASSERT_TRUE(rec.waitFor([&] { return rec.ends >= 1; }));
    // This guard ends with the test body, before TearDown destroys the player, so a callback still
    // waiting for the lock can finish.
    std::lock_guard<std::mutex> guard(rec.lock);
    // The duration includes the time the last picture stays on screen. With 25 pictures 40 ms
    // apart, for example, the last starts at 960 and the duration is 1000.
    EXPECT_EQ(rec.presented.back() + 40, duration); // one picture past the last
}

// The name serves as the test's suffix and as its temporary file's name, so it must be unique and
// valid in a GoogleTest name.
struct StreamCase {
    const char* name;
    int32_t kind;
};

// Joins the engine fixture to the parameter, so each kind of stream player gets its own engine,
// recorder and player.
class StreamFeeding : public RunningHeaderEngine,
                      public ::testing::WithParamInterface<StreamCase> {};

// The transport stream's frames go through the reader into a stream player
// opened with the reader's description: every picture is presented once, in
// order, then the end is reported.
TEST_P(StreamFeeding, PresentsEveryPictureAndTheEnd)
{
    const StreamCase& c = GetParam();
    player = VQPlayerCreate(c.kind);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(VQPlayerGetKind(player), c.kind);
    ASSERT_EQ(VQPlayerSetCallback(player, &rec, 0), 1);
    // A stream player refuses a file, and the refusal must leave it fit to be opened as a stream
    // below.
    EXPECT_EQ(VQPlayerOpenFile(player, "none"), 0);
    const std::string ts = copyFixture("app_h264_10f.ts", std::string(c.name) + ".ts");
    EXPECT_EQ(VQIsTransportStreamFile(ts.c_str()), 1);
    const std::vector<uint8_t> bytes = readFile(ts);
    // The file must consist of whole transport packets, with no partial one at its end.
    ASSERT_EQ(bytes.size() % kVQTransportPacketSize, 0u);
    VQTransportStreamReader* reader = VQTransportStreamReaderCreate();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(VQTransportStreamReaderPut(reader, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    VQTransportStreamReaderFlush(reader);
    VQStreamFrame frame;
    int32_t pushed = 0;
    while (VQTransportStreamReaderNext(reader, &frame)) {
        // Opens the player only when the first frame is out, using the description the reader
        // holds by then. Opening, the ring limit, the play state and the start all come before the
        // first push.
        if (pushed == 0) {
            ASSERT_EQ(VQPlayerOpenFormatOf(player, reader), 1);
            ASSERT_EQ(VQPlayerSetRingLimit(player, 1 << 22), 1);
            ASSERT_EQ(VQPlayerSetPlayState(player, kVQStatePlay, 1), 1);
            ASSERT_EQ(VQPlayerStart(player), 1);
        }
        // Replaces the reader's timestamp by one computed from the frame's index, giving 0, 40 and
        // so on up to 360 for ten frames. The presented order can then be checked on a known, even
        // spacing.
        frame.timestamp = static_cast<int64_t>(frame.index) * 40;
        EXPECT_EQ(VQStreamFrameIsVideo(frame), 1);
        ASSERT_EQ(VQPlayerPushFrame(player, frame), 1);
        ++pushed;
    }
    VQTransportStreamReaderDestroy(reader);
    EXPECT_EQ(pushed, 10);
    // Tells the player that no more frames will come; the test waits for the end report only after
    // this.
    ASSERT_EQ(VQPlayerFinishStream(player), 1);
    ASSERT_TRUE(rec.waitFor([&] { return rec.ends >= 1; }));
    // Polled apart from the end callback, because the drained state need not be visible at the
    // moment the callback arrives.
    EXPECT_TRUE(waitUntil([&] { return VQPlayerIsDrained(player) == 1; }));
    std::lock_guard<std::mutex> guard(rec.lock);
    EXPECT_EQ(rec.presented.size(), 10u);
    // Strictly rising timestamps rule out repeats as well as disorder. Together with the count of
    // ten, this shows that each pushed picture was presented once.
    for (size_t i = 1; i < rec.presented.size(); ++i)
        EXPECT_LT(rec.presented[i - 1], rec.presented[i]) << i;
}

// Makes one test for each kind, ending in /File and /RealTime.
INSTANTIATE_TEST_SUITE_P(Streams, StreamFeeding,
                         ::testing::Values(StreamCase{"File", kVQPlayerStreamFile},
                                           StreamCase{"RealTime", kVQPlayerStreamRealTime}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
