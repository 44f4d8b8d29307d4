// Frame-interval measurement and the interval for each state.
#include "foundation/timer.h"
#include "player/player_base.h"
#include "render/audio_render_base.h"

#include "foundation/codec_id.h"
#include "foundation/media_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

class PacedPlayer : public VQPlayerBase {
public:
    PacedPlayer() : VQPlayerBase(kVQPlayerDirect) {}
    using VQPlayerBase::SyncInterval;
    // Feeds a presented timestamp the way PresentPicture does.
    void shown(int64_t t)
    {
        prevShown = lastShown.load();
        lastShown = t;
    }
};

TEST(FrameInterval, DeclaredRateWins)
{
    PacedPlayer p;
    p.format.video.rateMode = 2;
    p.format.video.frameDuration = 33;
    p.shown(0);
    p.shown(100);
    EXPECT_EQ(p.FrameInterval(), 33);
}

TEST(FrameInterval, MeasuredSpacingAndJumpReset)
{
    PacedPlayer p;
    EXPECT_EQ(p.FrameInterval(), 40); // nothing shown yet
    std::vector<int32_t> got;
    for (int64_t t : {0, 40, 80, 120, 5000, 5040}) {
        p.shown(t);
        got.push_back(p.FrameInterval());
    }
    // 40 before two pictures; then 40s; the jump to 5000 resets; 5040 again
    // needs two pictures after the reset.
    EXPECT_EQ(got, (std::vector<int32_t>{40, 40, 40, 40, 40, 40}));
    EXPECT_EQ(p.intervalCount, 0);
    p.shown(5080);
    EXPECT_EQ(p.FrameInterval(), 40);
    EXPECT_EQ(p.intervalCount, 1);
}

TEST(FrameInterval, ReverseMeasuresTheSameSpacing)
{
    PacedPlayer p;
    for (int64_t t : {400, 360, 320}) {
        p.shown(t);
        p.FrameInterval();
    }
    p.shown(280);
    EXPECT_EQ(p.FrameInterval(), 40);
    EXPECT_EQ(p.meanInterval, 40);
}

TEST(FrameInterval, SpacingsBeyondTheRangeSaturate)
{
    PacedPlayer p;
    p.shown(INT64_MAX);
    p.shown(-5); // the difference does not fit in 64 bits
    EXPECT_EQ(p.FrameInterval(), INT32_MAX);
}

uint32_t fixedNow()
{
    return 1000;
}

TEST(TimerInterval, SpeedsGiveTheWorkedValues)
{
    struct Case {
        int32_t state;
        int32_t speed;
        int32_t interval;
        int32_t framesPerTick;
    };
    const Case cases[] = {
        {kVQStatePlay, 1, 40, 1},        {kVQStateFast, 4, 10, 1},  {kVQStateFast, 8, 5, 1},
        {kVQStateReverseFast, 16, 5, 2}, {kVQStateSlow, 2, 80, 1},  {kVQStateReverseSlow, 16, 640, 1},
        {kVQStatePause, 1, 40, 1},
    };
    for (const Case& c : cases) {
        VQTimer timer;
        timer.now = fixedNow;
        PacedPlayer p;
        p.format.video.rateMode = 2;
        p.format.video.frameDuration = 40;
        p.timer = &timer;
        p.timerSlot = timer.Register(&p, &p, nullptr);
        p.state = c.state;
        p.speed = c.speed;
        p.OnTimerInterval(0, &p, 0);
        EXPECT_EQ(p.timerInterval, c.interval) << c.state << "x" << c.speed;
        EXPECT_EQ(timer.Client(p.timerSlot).interval, c.interval) << c.state << "x" << c.speed;
        EXPECT_EQ(p.framesPerTick, c.framesPerTick) << c.state << "x" << c.speed;
    }
}

// A sound device that only reports a playback clock.
class ClockOnlyAudio : public VQPlayerAudioRenderBase {
public:
    ClockOnlyAudio()
    {
        started = 1;
        playing = 1;
    }
    int32_t Open() override { return 1; }
    int32_t DevicePlay() override { return 1; }
    int32_t DeviceStop() override { return 1; }
    int32_t WriteChunk(const uint8_t*) override { return 1; }
    int32_t ApplyVolume(int32_t) override { return 1; }
    int32_t ClearBuffer() override { return 1; }
    void Close() override {}
};

// A/V correction and the other state intervals, also with the extreme
// durations and times a hostile file can declare: no overflow, results
// saturate.
TEST(TimerInterval, AudioCorrectionAndExtremeDurations)
{
    struct Case {
        int32_t state;
        int32_t speed;
        int32_t duration;
        int64_t audioClock;
        int64_t shown;
        int32_t interval;
    };
    const Case cases[] = {
        {kVQStatePlay, 1, 40, 1000, 1000, 40},               // in step
        {kVQStatePlay, 1, 40, 1260, 1000, 50},               // picture behind the sound: wait longer
        {kVQStatePlay, 1, 40, 2000, 1000, 32},               // far behind: catch up
        {kVQStatePlay, 1, INT32_MAX, int64_t(5) << 32, 0, 1717986917},
        {kVQStatePlay, 1, 40, 0, INT64_MIN, 32},             // the time difference itself overflows
        {kVQStatePlay, 1, 40, INT64_MIN, INT64_MAX, 50},
        {kVQStateSlow, 16, INT32_MAX, 0, 0, INT32_MAX},
        {kVQStateReverseSlow, 16, INT32_MIN + 1, 0, 0, INT32_MIN},
        {kVQStateFast, INT32_MAX, 40, 0, 0, 5},
    };
    for (const Case& c : cases) {
        VQTimer timer;
        timer.now = fixedNow;
        PacedPlayer p;
        VQHandle<VQPlayerAudioRenderBase> audio(new ClockOnlyAudio);
        audio.object->clock = c.audioClock;
        p.audioRender.reset(&audio); // borrowed for the case
        p.format.video.rateMode = 2;
        p.format.video.frameDuration = c.duration;
        p.lastShown = c.shown;
        p.timer = &timer;
        p.timerSlot = timer.Register(&p, &p, nullptr);
        p.state = c.state;
        p.speed = c.speed;
        p.OnTimerInterval(0, &p, 0);
        EXPECT_EQ(p.timerInterval, c.interval) << c.state << "x" << c.speed << " " << c.duration;
        (void)p.audioRender.release();
    }
}

// The worker replaces the audio renderer on every audio format change while
// the timer thread corrects the pacing by its clock and the application sets
// the volume: neither reaches a renderer being destroyed (the sanitizer
// builds report it otherwise).
TEST(TimerInterval, AudioFormatChangesWhilePlayingLeaveTheClockReadable)
{
    ASSERT_EQ(setenv("VQ_AUDIO", "null", 1), 0);
    PacedPlayer p;
    VQMediaFormat formats[2];
    for (int i = 0; i < 2; ++i) {
        formats[i].flags = 1 | kVQFormatHasAudio;
        formats[i].audio.codec = kVQCodecPCM;
        formats[i].audio.sampleFormat = 1;
        formats[i].audio.channelLayout = i == 0 ? 3 : 4;
        formats[i].audio.sampleRate = i == 0 ? 8000 : 16000;
    }
    p.lastShown = 0;
    std::atomic<bool> done{false};
    std::atomic<int64_t> clockReads{0};
    std::thread timerThread([&] {
        while (!done) {
            p.SyncInterval(40);
            ++clockReads;
        }
    });
    std::thread application([&] {
        for (int32_t volume = 0; !done; volume = (volume + 7) % 101)
            p.SetVolume(volume);
    });
    bool renderers = true;
    for (int i = 0; i < 200 && renderers; ++i) {
        p.HandleFormatChange(&formats[i % 2]);
        renderers = p.GetAudioRender() != nullptr;
        if (renderers)
            p.GetAudioRender()->object->Play();
    }
    done = true;
    timerThread.join();
    application.join();
    ASSERT_TRUE(renderers);
    EXPECT_GT(clockReads.load(), 0);
    EXPECT_EQ(p.GetAudioRender()->object->sampleRate, 16000);
}

int64_t g_paceNow = 0;
int64_t paceNow()
{
    return g_paceNow;
}
uint32_t paceNowTicks()
{
    return static_cast<uint32_t>(g_paceNow);
}

// Every speed both ways, through the timer's tick counting and the player's
// pacing on a simulated clock, with a worker that always has the next
// pictures ready: the position runs at the asked rate within 2 %, also for a
// picture spacing that is not a multiple of the timer's period, and also
// when fast play gets only every third picture (the others left undecoded);
// fast play shows at least 25 new pictures a second.
TEST(TimerInterval, EverySpeedAdvancesThePositionAtItsRate)
{
    struct Case {
        int32_t state;
        int32_t spacing; // ms between the pictures of the stream
        int32_t every;   // the worker delivers every n-th picture
    };
    std::vector<Case> cases;
    for (int32_t spacing : {40, 33}) {
        cases.push_back({kVQStatePlay, spacing, 1});
        for (int32_t state : {kVQStateFast, kVQStateReverseFast, kVQStateSlow, kVQStateReverseSlow})
            cases.push_back({state, spacing, 1});
        cases.push_back({kVQStateFast, spacing, 3});
        cases.push_back({kVQStateReverseFast, spacing, 3});
    }
    for (const Case& c : cases) {
        const bool reverse = c.state == kVQStateReverseFast || c.state == kVQStateReverseSlow;
        const bool fast = c.state == kVQStateFast || c.state == kVQStateReverseFast;
        const int32_t lastSpeed = c.state == kVQStatePlay ? 1 : 16;
        for (int32_t speed = c.state == kVQStatePlay ? 1 : 2; speed <= lastSpeed; ++speed) {
            g_paceNow = 100000;
            VQTimer timer;
            timer.now = paceNowTicks;
            PacedPlayer p;
            p.format.video.rateMode = 2;
            p.format.video.frameDuration = c.spacing;
            ASSERT_EQ(p.pictures.Build(kVQPicturePoolSize), 1);
            p.paceClock = paceNow;
            p.timer = &timer;
            p.timerSlot = timer.Register(&p, &p, VQPlayerTimerCallback);
            p.state = c.state;
            p.speed = speed;
            const int64_t step = int64_t{c.spacing} * c.every;
            int64_t next = reverse ? 100000000 : 0;
            const auto feed = [&] {
                while (VQPictureNode* node = p.pictures.TakeFree()) {
                    node->record->header.timestamp = next;
                    next += reverse ? -step : step;
                    p.pictures.PutReady(node);
                }
            };
            // 400 pictures' worth of stream in the measured span.
            const int64_t stream = 400 * int64_t{c.spacing};
            const int64_t span = fast ? stream / speed : stream * speed;
            const auto run = [&](int64_t ms, int64_t* changes) {
                for (int64_t end = g_paceNow + ms; g_paceNow < end;) {
                    feed();
                    g_paceNow += 2;
                    const int64_t before = p.position.load();
                    timer.Tick();
                    if (changes && p.position.load() != before)
                        ++*changes;
                }
            };
            run(500, nullptr);
            const int64_t from = p.position.load();
            int64_t changes = 0;
            run(span, &changes);
            const int64_t to = p.position.load();
            const double moved = static_cast<double>(reverse ? from - to : to - from);
            const double rate = moved / static_cast<double>(span);
            const double asked = fast ? speed : (c.state == kVQStatePlay ? 1.0 : 1.0 / speed);
            EXPECT_NEAR(rate / asked, 1.0, 0.02)
                << "state " << c.state << " speed " << speed << " spacing " << c.spacing << " every "
                << c.every;
            // (when the stream has that many at this speed)
            if (fast && speed * 1000 / step >= 30) {
                EXPECT_GE(changes * 1000 / span, 25) << "state " << c.state << " speed " << speed;
            }
            p.pictures.Release();
        }
    }
}

// A jump in the timestamps (a recording with a gap) does not hold fast play
// until the clock reaches the picture after it: that picture starts a new
// run within a second.
TEST(TimerInterval, FastPlayCrossesAGapInTheTimestamps)
{
    for (int32_t state : {kVQStateFast, kVQStateReverseFast}) {
        const bool reverse = state == kVQStateReverseFast;
        g_paceNow = 100000;
        VQTimer timer;
        timer.now = paceNowTicks;
        PacedPlayer p;
        ASSERT_EQ(p.pictures.Build(kVQPicturePoolSize), 1);
        p.paceClock = paceNow;
        p.timer = &timer;
        p.timerSlot = timer.Register(&p, &p, VQPlayerTimerCallback);
        p.state = state;
        p.speed = 4;
        const int64_t gap = 3600000;
        int64_t next = reverse ? 2 * gap : 0;
        int32_t fed = 0;
        const auto feed = [&] {
            while (VQPictureNode* node = p.pictures.TakeFree()) {
                node->record->header.timestamp = next;
                ++fed;
                next += (fed == 10 ? gap : 40) * (reverse ? -1 : 1);
                p.pictures.PutReady(node);
            }
        };
        for (int32_t i = 0; i < 1500; ++i) { // 3 s
            feed();
            g_paceNow += 2;
            timer.Tick();
        }
        const int64_t moved = reverse ? 2 * gap - p.position.load() : p.position.load();
        EXPECT_GT(moved, gap) << "state " << state;
        p.pictures.Release();
    }
}

} // namespace
