// The file player's worker and trick play on a synthetic indexed file whose
// frames decode (by a stand-in decoder) to pictures that carry their number.
#include "codec/decoder_threads.h"
#include "codec/pixel_format.h"
#include "codec/video_decoder.h"
#include "foundation/codec_id.h"
#include "foundation/timer.h"
#include "player/number_decoder.h"
#include "player/player_api.h"
#include "player/player_file.h"
#include "player/player_manager.h"
#include "source/file_source.h"
#include "source/splitter_index.h"
#include "player/reverse_ahead.h"

#include "running_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kTestCodec = 0x54455354; // 'TEST'
// Timestamps are frame number times this, so dividing by it gives the number back: 560 / 40 is
// frame 14.
constexpr int32_t kFrameMs = 40;

// Frame i: 4 bytes holding i; key frames every `gop` frames.
class SyntheticSplitter : public VQPlayerSplitterIndexAllFrame {
public:
    SyntheticSplitter(int32_t frames, int32_t gop) : frames_(frames), gop_(gop) {}
    int32_t Open() override
    {
        // The entries must match the bytes that open() writes. With a gop of 12, frame 13 is a
        // predicted frame at offset 52 with timestamp 520, and its key frame is 12.
        for (int32_t i = 0; i < frames_; ++i) {
            VQIndexEntry* e = NewEntry();
            e->type = (i % gop_ == 0) ? kVQFrameKey : kVQFramePredicted;
            e->ordinal = static_cast<uint32_t>(i);
            e->size = 4;
            e->offset = static_cast<int64_t>(i) * 4;
            e->timestamp = static_cast<int64_t>(i) * kFrameMs;
            index.push_back(e);
        }
        mediaFormat.flags = 1 | kVQFormatHasVideo;
        mediaFormat.video.codec = kTestCodec;
        mediaFormat.video.width = 16;
        mediaFormat.video.height = 16;
        // With this mode the declared duration is used instead of the measured spacing, so
        // pictures are paced 4 ms apart although their timestamps are 40 apart.
        mediaFormat.video.rateMode = 2;
        mediaFormat.video.frameDuration = 4; // fast presentation keeps tests short
        // This is the timestamp of the last frame, not the time at which it ends: 30 frames give
        // 29 * 40 = 1160.
        duration = static_cast<int64_t>(frames_ - 1) * kFrameMs;
        extent = frames_;
        // AttachSplitter refuses a splitter without this mark.
        opened = 1;
        // Zero means success here, while the source's Open reports success with a nonzero value.
        return 0;
    }

private:
    int32_t frames_;
    int32_t gop_;
};

// The worker's decoder may be slowed down too (ms per frame).
std::atomic<int32_t> g_decodeDelayMs{0};

class SlowNumberDecoder : public NumberDecoder {
public:
    int32_t Decode(const VQPacket* packet) override
    {
        if (const int32_t ms = g_decodeDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return NumberDecoder::Decode(packet);
    }
};

// A file player whose video decoder is the stand-in above.
class TestFilePlayer : public VQPlayerFile {
public:
    int32_t AttachSplitter(std::unique_ptr<VQPlayerSplitterBase> s) override
    {
        if (!s || !s->opened)
            return 0;
        CopyFormat(&format, s->mediaFormat);
        videoDecoder.reset(VQMakeHandle<VQPlayerVideoDecoderBase>(new SlowNumberDecoder()));
        if (!CreateVideoSide() || !RegisterPlayer())
            return 0;
        splitter = std::move(s);
        return 1;
    }
    // The stand-in is kept: reset, as a new one would start.
    void RestartVideoDecoder() override
    {
        videoDecoder->object->Reset();
        inFlight = 0;
    }
};

// The look-ahead's stand-in: its pictures carry a mark, and a test may slow
// it down to keep a job running while it makes requests.
constexpr uint32_t kAheadMark = 0xAEAD;
std::atomic<int32_t> g_aheadDelayMs{0};

// Look-ahead decoders decoding at once now, and the most there were.
std::atomic<int32_t> g_aheadBusy{0};
std::atomic<int32_t> g_aheadMostBusy{0};

class AheadDecoder : public NumberDecoder {
public:
    int32_t Decode(const VQPacket* packet) override
    {
        const int32_t busy = ++g_aheadBusy;
        for (int32_t most = g_aheadMostBusy.load(); busy > most && !g_aheadMostBusy.compare_exchange_weak(most, busy);) {
        }
        if (const int32_t ms = g_aheadDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        --g_aheadBusy;
        return NumberDecoder::Decode(packet);
    }
    int32_t GetPicture(VQImage* out) override
    {
        if (!NumberDecoder::GetPicture(out))
            return 0;
        out->carried0 = kAheadMark;
        return 1;
    }
};

VQVideoDecoderHandle* makeAheadDecoder(const VQMediaFormat&)
{
    return VQMakeHandle<VQPlayerVideoDecoderBase>(new AheadDecoder());
}

class Recorder : public VQPlayerCB {
public:
    void OnDrawPicture(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawWindow(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawNavigation(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnStateChanged(int32_t, int32_t newState, int32_t, int32_t, int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        states.push_back(newState);
        cond.notify_all();
    }
    void OnAudioDecoded(const VQAudioBlock&, int32_t) override {}
    void OnPictureDecoded(const VQPicture&, int32_t) override {}
    void OnPicturePresent(const VQPicture& picture, int32_t) override
    {
        if (onShown)
            onShown(static_cast<int32_t>(picture.header.timestamp / kFrameMs));
        std::lock_guard<std::mutex> guard(lock);
        shown.push_back(static_cast<int32_t>(picture.header.timestamp / kFrameMs));
        // The picture is the frame's own: luma carries the frame number.
        if (picture.image.plane[0] &&
            picture.image.plane[0][0] != static_cast<uint8_t>(picture.header.timestamp / kFrameMs))
            mismatches++;
        if (picture.image.carried0 == kAheadMark)
            ahead.push_back(static_cast<int32_t>(picture.header.timestamp / kFrameMs));
        cond.notify_all();
    }
    void OnEndOfStream(int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++ends;
        cond.notify_all();
    }

    // Waits (generously) until pred holds under the lock.
    template <typename Pred>
    bool waitFor(Pred pred)
    {
        // pred runs with the lock held, so it reads the fields directly. It must not call
        // takeShown or stateCount, which would lock the same non-recursive mutex again. The result
        // is false if pred still fails after 20 seconds.
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, std::chrono::seconds(20), pred);
    }
    std::vector<int32_t> takeShown()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int32_t> out;
        // Taking also empties the list, so later checks and waits see only the pictures shown
        // since.
        out.swap(shown);
        return out;
    }

    // Called on the presenting thread before a picture is recorded (set
    // while the player is paused).
    std::function<void(int32_t)> onShown;
    std::mutex lock;
    std::condition_variable cond;
    std::vector<int32_t> shown;
    std::vector<int32_t> states;
    // Pictures decoded by the look-ahead, as shown.
    std::vector<int32_t> ahead;
    int ends = 0;
    int mismatches = 0;
};

std::vector<int32_t> range(int32_t from, int32_t to) // inclusive, either direction
{
    std::vector<int32_t> v;
    // The end test comes after the push, so both ends are included and equal ends give one
    // element: range(29, 27) is 29, 28, 27.
    for (int32_t i = from;; i += (to >= from ? 1 : -1)) {
        v.push_back(i);
        if (i == to)
            break;
    }
    return v;
}

class FilePlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.Start();
    }
    void TearDown() override
    {
        if (player)
            player->Close(); // off the timer before any destructor runs
        player.reset();
        g_aheadDelayMs = 0;
        g_decodeDelayMs = 0;
        engine.Stop();
        if (!path.empty())
            fs::remove(path);
    }
    // Opens a synthetic file of `frames` frames with a key frame every `gop`.
    void open(int32_t frames, int32_t gop)
    {
        path = (fs::temp_directory_path() /
                ("vqfile-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (uint32_t i = 0; i < static_cast<uint32_t>(frames); ++i)
            std::fwrite(&i, 4, 1, f);
        std::fclose(f);
        auto s = std::make_unique<SyntheticSplitter>(frames, gop);
        s->source = std::make_unique<VQPlayerFileSourcePosix>();
        ASSERT_NE(s->source->Open(path.c_str()), 0);
        ASSERT_EQ(s->Open(), 0);
        player = std::make_unique<TestFilePlayer>();
        player->SetCallback(&rec, 0);
        if (aheadDecoders)
            player->lookAheadDecoders = aheadDecoders;
        ASSERT_EQ(player->AttachSplitter(std::move(s)), 1);
        ASSERT_EQ(player->Start(), 1);
    }
    // Requests a state and waits until the worker has reported a change.
    void request(int32_t state, int32_t speed = 1)
    {
        const size_t before = stateCount();
        player->SetPlayState(state, speed);
        ASSERT_TRUE(rec.waitFor([&] { return rec.states.size() > before; })) << "state " << state;
    }
    size_t stateCount()
    {
        std::lock_guard<std::mutex> guard(rec.lock);
        return rec.states.size();
    }
    void waitShown(size_t n)
    {
        ASSERT_TRUE(rec.waitFor([&] { return rec.shown.size() >= n; })) << "shown " << rec.shown.size();
    }
    void waitEnds(int n)
    {
        ASSERT_TRUE(rec.waitFor([&] { return rec.ends >= n; }));
    }

    // The look-ahead's decoders when set (else the factory's, which has
    // none for this file: everything is decoded on the worker).
    VQLookAheadDecoderMaker aheadDecoders = nullptr;
    RunningEngine engine;
    Recorder rec;
    std::unique_ptr<TestFilePlayer> player;
    std::string path;
};

TEST_F(FilePlayer, PlaysToTheEndAndPauses)
{
    open(30, 12);
    request(kVQStatePlay);
    waitEnds(1);
    EXPECT_EQ(rec.takeShown(), range(0, 29));
    ASSERT_TRUE(rec.waitFor([&] { return rec.states.back() == kVQStatePause; }));
    int64_t pos = 0, dur = 0;
    player->GetPosition(&pos, 0);
    player->GetDuration(&dur, 0);
    EXPECT_EQ(pos, 29 * kFrameMs);
    EXPECT_EQ(dur, 30 * kFrameMs); // one picture past the last
    EXPECT_EQ(rec.mismatches, 0);
}

// Play starts once most of the pool is decoded ahead (or after a bound
// wait), so that a decoder slowed down by others does not show its first
// pictures late one after the other; every picture is still shown.
TEST_F(FilePlayer, PlayStartsWithPicturesDecodedAhead)
{
    open(16, 12);
    g_decodeDelayMs = 30; // the first pictures come one by one
    std::atomic<int32_t> readyAtFirst{-1};
    const auto asked = std::chrono::steady_clock::now();
    std::atomic<int64_t> waitedMs{0};
    rec.onShown = [&](int32_t) {
        if (readyAtFirst.load() < 0) {
            waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                           .count();
            readyAtFirst = player->pictures.ReadyCount();
        }
    };
    request(kVQStatePlay);
    waitEnds(1);
    rec.onShown = nullptr;
    // At least half the pool ahead (the one shown taken from it), unless
    // the wait's bound (600 ms) passed first on a starved machine.
    EXPECT_TRUE(readyAtFirst.load() >= kVQPicturePoolSize / 2 - 1 || waitedMs.load() >= 600)
        << readyAtFirst.load() << " ready after " << waitedMs.load() << " ms";
    EXPECT_EQ(rec.takeShown(), range(0, 15));
}

TEST_F(FilePlayer, StepsForwardAndBackFromTheirKeyFrames)
{
    open(30, 12);
    for (int i = 0; i < 3; ++i)
        request(kVQStateStepForward);
    // request() returns on the state report, so this relies on each picture being recorded before
    // its step is reported.
    EXPECT_EQ(rec.takeShown(), range(0, 2));
    EXPECT_EQ(player->state.load(), kVQStatePause);

    // A seek on a paused player shows just the sought picture. Frame 14 depends on key frame 12,
    // but 12 and 13 must not appear. The test waits for the picture rather than a state report.
    player->Seek(14 * kFrameMs, 1);
    waitShown(1);
    EXPECT_EQ(rec.takeShown(), std::vector<int32_t>{14});
    request(kVQStateStepBack);
    request(kVQStateStepBack);
    EXPECT_EQ(rec.takeShown(), (std::vector<int32_t>{13, 12})); // 12 decoded from key 0... 12
    request(kVQStateStepForward);
    EXPECT_EQ(rec.takeShown(), std::vector<int32_t>{13});
    EXPECT_EQ(rec.mismatches, 0);
}

TEST_F(FilePlayer, StepsPastEitherEndReportTheEnd)
{
    open(10, 5);
    request(kVQStateStepForward); // picture 0
    request(kVQStateStepBack);    // first picture: the end, no picture
    EXPECT_EQ(rec.ends, 1);
    EXPECT_EQ(rec.takeShown(), std::vector<int32_t>{0});

    player->Seek(8 * kFrameMs, 1);
    waitShown(1);
    request(kVQStateStepForward);
    // The sought picture 8 was not taken earlier, so it is still in the list ahead of 9.
    EXPECT_EQ(rec.takeShown(), (std::vector<int32_t>{8, 9}));
    request(kVQStateStepForward); // on the last picture: the end, no read
    EXPECT_EQ(rec.ends, 2);
    EXPECT_TRUE(rec.takeShown().empty());
    EXPECT_EQ(player->state.load(), kVQStatePause);
}

// A request made while the worker is still applying a step, or just before
// the end is reported, is applied after it instead of being dropped.
TEST_F(FilePlayer, RequestsMadeWhileAStepOrTheEndIsHandledAreKept)
{
    open(30, 12);
    player->Seek(14 * kFrameMs, 1);
    waitShown(1);
    rec.takeShown();
    rec.onShown = [this](int32_t n) {
        if (n == 13)
            player->SetPlayState(kVQStateStepBack, 1);
    };
    request(kVQStateStepBack);
    waitShown(2);
    EXPECT_EQ(rec.takeShown(), (std::vector<int32_t>{13, 12}));

    rec.onShown = [this](int32_t n) {
        if (n == 29)
            player->SetPlayState(kVQStateStepBack, 1);
    };
    request(kVQStatePlay);
    waitShown(30 - 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rec.onShown = nullptr;
    std::vector<int32_t> expected = range(13, 29);
    expected.push_back(28);
    EXPECT_EQ(rec.takeShown(), expected);
    EXPECT_EQ(player->state.load(), kVQStatePause);
}

// Requests signal the worker's event: a paused worker applies them at once
// rather than at the end of its idle wait.
TEST(FilePlayerRequests, WakeTheWorker)
{
    TestFilePlayer player; // not started: the event stays signalled
    EXPECT_FALSE(player.worker.WaitStop(0));
    player.SetPlayState(kVQStateStepBack, 1);
    EXPECT_TRUE(player.worker.WaitStop(0));
    EXPECT_EQ(player.worker.wake.load(), 1);
    player.Seek(0, 1);
    EXPECT_TRUE(player.worker.WaitStop(0));
}

TEST_F(FilePlayer, ReversePlayShowsEveryGroupBackwardsThenEnds)
{
    open(36, 12); // key frames 0, 12, 24
    player->Seek(30 * kFrameMs, 1);
    waitShown(1);
    EXPECT_EQ(rec.takeShown(), std::vector<int32_t>{30});
    request(kVQStateReverse);
    waitEnds(1);
    // Picture 30 is already on screen, so reverse starts at 29. Groups decode forwards from their
    // key frames but are shown backwards: 29 to 24, 23 to 12, then 11 to 0.
    EXPECT_EQ(rec.takeShown(), range(29, 0));
    EXPECT_EQ(rec.mismatches, 0);
}

TEST_F(FilePlayer, PlayAfterReverseContinuesFromThePictureOnScreen)
{
    open(36, 12);
    player->Seek(30 * kFrameMs, 1);
    waitShown(1);
    rec.takeShown();
    request(kVQStateReverseSlow, 2);
    waitShown(3); // 29, 28, 27 (at least)
    request(kVQStatePause);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a timer call in flight ends
    std::vector<int32_t> back = rec.takeShown();
    ASSERT_GE(back.size(), 3u);
    // More pictures may have been shown before the pause took effect, so only the first three are
    // fixed.
    EXPECT_EQ(std::vector<int32_t>(back.begin(), back.begin() + 3), range(29, 27));
    int64_t pos = 0;
    player->GetPosition(&pos, 0);
    const int32_t onScreen = static_cast<int32_t>(pos / kFrameMs);
    // The position follows the last picture presented, and play must resume with the one after it.
    EXPECT_EQ(onScreen, back.back());
    request(kVQStatePlay);
    waitEnds(1);
    EXPECT_EQ(rec.takeShown(), range(onScreen + 1, 35));
}

TEST_F(FilePlayer, SeekDuringReverseRebuildsAroundTheSoughtPicture)
{
    open(36, 12);
    player->Seek(30 * kFrameMs, 1);
    waitShown(1);
    // At 4 ms and speed 16 a picture stays about 64 ms, so the thirty from 29 down take nearly two
    // seconds.
    request(kVQStateReverseSlow, 16); // slow enough not to reach the start first
    waitShown(2);
    rec.takeShown();
    player->Seek(20 * kFrameMs, 1);
    // Pictures from before the seek may still arrive first, so 20 is searched for instead of
    // expected at the front. Waiting until the last one is 18 or lower ensures that two entries
    // follow it, which the checks below read.
    ASSERT_TRUE(rec.waitFor([&] {
        return std::find(rec.shown.begin(), rec.shown.end(), 20) != rec.shown.end() &&
               rec.shown.back() <= 18;
    }));
    std::vector<int32_t> shown = rec.takeShown();
    auto at = std::find(shown.begin(), shown.end(), 20);
    ASSERT_NE(at, shown.end());
    EXPECT_EQ(*(at + 1), 19);
    EXPECT_EQ(*(at + 2), 18);
    request(kVQStatePause);
}

TEST_F(FilePlayer, FastPlayPresentsSeveralPicturesPerCall)
{
    open(60, 12);
    // 4 ms at speed 16 is a quarter of a millisecond per picture, too short for one timer call
    // each, so a call has to present several.
    request(kVQStateFast, 16);
    waitEnds(1);
    EXPECT_EQ(rec.takeShown(), range(0, 59)); // nothing skipped, nothing repeated
    EXPECT_EQ(player->speed.load(), 16);
}

// Across every group boundary the run before comes from the look-ahead: the
// pictures are exactly the previous ones, in order, each its frame's own.
TEST_F(FilePlayer, StepsBackAcrossGroupsShowTheLookAheadsPicturesInOrder)
{
    aheadDecoders = makeAheadDecoder;
    open(48, 12); // key frames 0, 12, 24, 36
    player->Seek(40 * kFrameMs, 1);
    waitShown(1);
    for (int i = 0; i < 40; ++i)
        request(kVQStateStepBack);
    EXPECT_EQ(rec.takeShown(), range(40, 0));
    request(kVQStateStepBack); // the first picture: the end
    EXPECT_EQ(rec.ends, 1);
    EXPECT_EQ(rec.mismatches, 0);
    // 36..39 were decoded for the first step; every earlier group ahead.
    EXPECT_EQ(rec.ahead, range(35, 0));
}

TEST_F(FilePlayer, ReverseAcrossGroupsShowsTheLookAheadsPicturesInOrder)
{
    aheadDecoders = makeAheadDecoder;
    g_aheadDelayMs = 2; // the timer waits for each group at its boundary
    open(48, 12);
    player->Seek(40 * kFrameMs, 1);
    waitShown(1);
    rec.takeShown();
    request(kVQStateReverse);
    waitEnds(1);
    EXPECT_EQ(rec.takeShown(), range(39, 0));
    EXPECT_EQ(rec.mismatches, 0);
    EXPECT_EQ(rec.ahead, range(35, 0));
}

// Requests made while a group is decoded ahead (slowly): a seek shows its
// target and then that target's neighbours, and a change of direction goes
// on from the picture on screen; nothing decoded for the earlier position
// is shown.
TEST_F(FilePlayer, RequestsDuringTheLookAheadNeverShowItsPictures)
{
    aheadDecoders = makeAheadDecoder;
    g_aheadDelayMs = 5; // a group ahead takes about 180 ms
    open(72, 12);
    player->Seek(50 * kFrameMs, 1);
    waitShown(1);
    request(kVQStateStepBack); // 49; the group 36..47 is decoded ahead
    player->Seek(20 * kFrameMs, 1);
    waitShown(3);
    request(kVQStateStepBack);
    request(kVQStateStepBack);
    request(kVQStateStepForward);
    EXPECT_EQ(rec.takeShown(), (std::vector<int32_t>{50, 49, 20, 19, 18, 19}));

    // Reverse, then play while the group before is still decoded ahead.
    request(kVQStateReverse);
    waitShown(3);
    request(kVQStatePlay);
    waitEnds(1);
    const std::vector<int32_t> shown = rec.takeShown();
    ASSERT_GE(shown.size(), 3u);
    const auto turn = std::adjacent_find(shown.begin(), shown.end(), std::less<int32_t>());
    ASSERT_NE(turn, shown.end());
    EXPECT_EQ(std::vector<int32_t>(shown.begin(), turn + 1), range(18, *turn));
    EXPECT_EQ(std::vector<int32_t>(turn + 1, shown.end()), range(*turn + 1, 71));
    EXPECT_EQ(rec.mismatches, 0);
}

// Reverse fast play's presentation clock in the tests below, moved by the
// test (or by the pictures shown) alone.
std::atomic<int64_t> g_paceClock{100000};

int64_t testPaceClock()
{
    return g_paceClock.load();
}

// The decoder threads the engine gives look-aheads, for one test.
struct DecoderThreads {
    explicit DecoderThreads(int32_t n) { VQSetDecoderThreads(n); }
    ~DecoderThreads() { VQSetDecoderThreads(0); }
};

// Reverse fast 16 decodes several groups before the one shown at once, each
// on a look-ahead of its own, and shows every picture while it keeps up with
// its clock (here the clock follows the pictures shown).
TEST_F(FilePlayer, ReverseFastDecodesSeveralGroupsAheadAtOnce)
{
    DecoderThreads threads(4);
    aheadDecoders = makeAheadDecoder;
    g_aheadDelayMs = 10; // a group ahead takes 120 ms
    g_aheadMostBusy = 0;
    open(96, 12);
    player->Seek(95 * kFrameMs, 1);
    waitShown(1);
    rec.takeShown();
    player->paceClock = testPaceClock;
    // The clock is at each picture as it is shown: nothing falls behind.
    const int64_t base = g_paceClock.load();
    int32_t anchor = -1;
    rec.onShown = [&](int32_t n) {
        if (anchor < 0)
            anchor = n;
        g_paceClock = base + ((anchor - n) * kFrameMs + 15) / 16;
    };
    request(kVQStateReverseFast, 16);
    waitEnds(1);
    rec.onShown = nullptr;
    EXPECT_EQ(rec.takeShown(), range(94, 0));
    EXPECT_EQ(rec.mismatches, 0);
    // The first run was decoded on the worker; every earlier group ahead.
    EXPECT_EQ(rec.ahead, range(83, 0));
    EXPECT_GE(g_aheadMostBusy.load(), 2);
}

// Far behind its clock (its pictures could not be had in time), reverse
// fast 16 goes over to where the clock will be once the groups there are
// decoded: falling pictures of the file, each its frame's own, every one
// from there on while it keeps up; a step after it is frame-exact. Below a
// screen's picture rate (2x: 50 pictures a second) every picture is shown
// however far behind.
TEST_F(FilePlayer, ReverseFastFarBehindItsClockGoesOverToTheClocksPosition)
{
    DecoderThreads threads(2);
    aheadDecoders = makeAheadDecoder;
    open(600, 25);
    player->paceClock = testPaceClock;
    player->Seek(599 * kFrameMs, 1);
    waitShown(1);
    rec.takeShown();
    request(kVQStateReverseFast, 16);
    waitShown(1); // 598 starts the clock
    // 900 ms of the clock at once: 360 pictures, 14.4 s of stream.
    g_paceClock += 900;
    // 238 is where the clock is, 158 where it will be 200 ms later: the
    // next picture queued once the late ones are shown.
    const auto queuedFirst = [&] {
        int64_t t = -1;
        player->pictures.ForEachReady([&](const VQPicture& p) {
            if (t < 0)
                t = p.header.timestamp;
        });
        return t;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (queuedFirst() != 158 * kFrameMs && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(queuedFirst(), 158 * kFrameMs);
    g_paceClock += 200;
    ASSERT_TRUE(rec.waitFor([&] { return rec.shown.back() <= 157; }));
    for (int32_t i = 1; i <= 20; ++i) {
        g_paceClock += 5; // two pictures of the clock, each waited for
        ASSERT_TRUE(rec.waitFor([&] { return rec.shown.back() <= 157 - 2 * i; }));
    }
    request(kVQStatePause);
    // A presentation the timer began before the pause ends (and hands its
    // node back under the pool's lock, taken here) before the step below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    player->pictures.ReadyCount();
    const std::vector<int32_t> shown = rec.takeShown();
    ASSERT_GE(shown.size(), 40u);
    EXPECT_EQ(shown.front(), 598);
    EXPECT_TRUE(std::is_sorted(shown.rbegin(), shown.rend()) &&
                std::adjacent_find(shown.begin(), shown.end()) == shown.end());
    // The pictures queued when the clock jumped, then every one from 158.
    const auto jump = std::find(shown.begin(), shown.end(), 158);
    ASSERT_NE(jump, shown.end());
    EXPECT_EQ(std::vector<int32_t>(shown.begin(), jump), range(598, *(jump - 1)));
    EXPECT_EQ(std::vector<int32_t>(jump, shown.end()), range(158, shown.back()));
    EXPECT_GT(*(jump - 1), 560);
    EXPECT_EQ(rec.mismatches, 0);
    request(kVQStateStepForward);
    waitShown(1);
    EXPECT_EQ(rec.takeShown(), std::vector<int32_t>{shown.back() + 1});

    // 2x, as far behind: every picture down to the first.
    player->Seek(60 * kFrameMs, 1);
    waitShown(1);
    rec.takeShown();
    request(kVQStateReverseFast, 2);
    waitShown(1);
    g_paceClock += 5000;
    waitEnds(1);
    EXPECT_EQ(rec.takeShown(), range(59, 0));
    EXPECT_EQ(rec.mismatches, 0);
}

TEST(FilePlayerOpen, FailsWithoutManagerOrForMissingFiles)
{
    VQTimer timer;
    VQTimerSet(&timer);
    EXPECT_EQ(VQPlayerCreateByFileName(0, "/nonexistent/file.vqg"), nullptr);
    // The global pointer must not outlive the local timer.
    VQTimerSet(nullptr);
}

} // namespace

namespace {

// Fast play's choice of frames left undecoded, frame by frame.
class SkippingPlayer : public VQPlayerFile {
public:
    using VQPlayerFile::SkipInFast;
};

TEST(FastSkipping, OnlyLatePicturesThatNothingNeedsAndGroupsFarBehind)
{
    // H.264 slices in start-code form: nal_ref_idc 2 (a reference B
    // picture) and 0 (a B picture nothing refers to).
    uint8_t referenceB[] = {0, 0, 1, 0x41, 0x9A};
    uint8_t disposableB[] = {0, 0, 1, 0x01, 0x9E};
    uint8_t predicted[] = {0, 0, 1, 0x41, 0x9A};
    uint8_t key[] = {0, 0, 1, 0x65, 0x88};
    struct Step {
        int32_t type;
        uint8_t* bytes;
        int64_t time;
        int64_t target; // where the presentation stands (INT64_MIN: none yet)
        bool skipped;
    };
    const Step steps[] = {
        // Ahead of the presentation, or no presentation yet: all decoded.
        {kVQFrameKey, key, 0, INT64_MIN, false},
        {kVQFrameBidir, disposableB, 40, INT64_MIN, false},
        {kVQFrameBidir, disposableB, 80, 0, false},
        // Late: the B picture nothing refers to is left, references are not.
        {kVQFrameBidir, disposableB, 120, 400, true},
        {kVQFrameBidir, referenceB, 160, 400, false},
        {kVQFramePredicted, predicted, 200, 400, false},
        // More than a second (and 100 ms at speed 8) behind: everything up to
        // the next key frame goes, then the pictures shown before that key.
        {kVQFramePredicted, predicted, 240, 2000, true},
        {kVQFrameBidir, referenceB, 280, 0, true},
        {kVQFramePredicted, predicted, 320, 0, true},
        {kVQFrameKey, key, 1000, 0, false},
        {kVQFrameBidir, referenceB, 920, 0, true},
        {kVQFrameBidir, disposableB, 960, 0, true},
        {kVQFramePredicted, predicted, 1120, 0, false},
        {kVQFrameBidir, referenceB, 1040, 0, false},
    };
    SkippingPlayer player;
    player.format.video.codec = kVQCodecH264;
    player.speed = 8;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        VQFrame frame;
        VQFramePrepare(&frame);
        frame.packet.type = s.type;
        frame.packet.payload.data = s.bytes;
        frame.packet.payload.len = 5;
        frame.packet.timestamp = s.time;
        player.paceTarget = s.target;
        EXPECT_EQ(player.SkipInFast(frame), s.skipped) << "step " << i;
    }
}

} // namespace
