// Presentation pacing on the timer thread: present the oldest ready
// picture(s), then set the next timer interval from the frame spacing, the
// speed and, in normal play with sound, the audio clock.
#include "player/player_base.h"

#include "foundation/frame_interval.h"
#include "foundation/timer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

constexpr int32_t kSyncTolerance = 200;
constexpr int32_t kSyncSwitchLead = 300;
constexpr int32_t kShortestFastInterval = 5;
// Wall time fast presentation may fall behind its clock before it starts
// again from the picture it has (the pictures could not be had in time).
constexpr int64_t kFastLagMs = 1000;
// Pictures decoded ahead before normal play presents a new run's first (all
// but three of the pool at most), and the longest it waits for them.
constexpr int32_t kPrerollPictures = 12;
constexpr int64_t kPrerollMaxMs = 600;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Interval arithmetic is done in 64 bits: spacings and declared durations
// come from the file and may be as large as an int32 holds.
int32_t saturate(int64_t v)
{
    // Clamps instead of wrapping, so an oversized spacing becomes a very long interval and not a
    // negative one.
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

} // namespace

void VQPlayerBase::OnTimerPresent(int32_t, void*, int32_t)
{
    const int32_t now = state.load();
    // Stream players are fed at the feeder's pace, with timestamps of its
    // making: they present one picture per call.
    const bool streamed = typeCode == kVQPlayerStreamRealTime || typeCode == kVQPlayerStreamFile;
    if (!streamed && (now == kVQStateFast || now == kVQStateReverseFast)) {
        PresentDue();
        return;
    }
    paceShown_ = -1;
    paceTarget.store(INT64_MIN, std::memory_order_relaxed);
    if (!streamed && now == kVQStatePlay && !Prerolled())
        return;
    for (int32_t i = 0; i < framesPerTick && pictures.NodeCount() > 0; ++i) {
        VQPictureNode* node = pictures.TakeReady();
        if (!node)
            return;
        PresentPicture(node);
        pictures.PutFree(node);
    }
}

bool VQPlayerBase::Prerolled()
{
    // A new run (a start, a seek, a resync: the decoder was reset) waits
    // until several pictures are decoded ahead, so that a decoder starting
    // beside many others (a wall of players) does not show its first
    // pictures late one after the other. With sound the sound's clock paces
    // the pictures from the start.
    const uint32_t epoch = paceEpoch.load();
    if (epoch != prerollEpoch_) {
        prerollEpoch_ = epoch;
        prerollSince_ = steadyMs();
        prerolling_ = true;
    }
    if (!prerolling_)
        return true;
    int32_t ready = 0;
    bool end = false;
    pictures.ForEachReady([&](const VQPicture& p) {
        ++ready;
        end = end || (p.header.flags & kVQHeaderEndOfStream) != 0;
    });
    int64_t clock = 0;
    if (ready >= std::min(kPrerollPictures, pictures.NodeCount() - 3) || end ||
        steadyMs() - prerollSince_ >= kPrerollMaxMs || AudioClock(&clock))
        prerolling_ = false;
    return !prerolling_;
}

void VQPlayerBase::PresentDue()
{
    const int64_t now = paceClock ? paceClock() : steadyMs();
    const int32_t st = state.load();
    const int32_t s = speed < 1 ? 1 : speed.load();
    const bool reverse = st == kVQStateReverseFast;
    const uint32_t epoch = paceEpoch.load();
    if (paceState_ != st || paceSpeed_ != s || paceEpoch_ != epoch || paceShown_ == -1 ||
        position.load() != paceShown_) {
        // A new run (a state or speed change, a seek, a step): the oldest
        // ready picture is shown now and the clock starts from it.
        VQPictureNode* node = pictures.TakeReady();
        if (!node)
            return;
        const bool end = (node->record->header.flags & kVQHeaderEndOfStream) != 0;
        PresentPicture(node);
        pictures.PutFree(node);
        paceShown_ = end ? -1 : position.load();
        paceState_ = st;
        paceSpeed_ = s;
        paceEpoch_ = epoch;
        paceAt_ = paceShown_;
        paceWall_ = now;
        paceTarget.store(end ? INT64_MIN : paceAt_, std::memory_order_relaxed);
        return;
    }
    int64_t run = 0;
    if (__builtin_mul_overflow(now - paceWall_, int64_t{s}, &run))
        run = INT64_MAX / 2;
    const int64_t target = reverse ? paceAt_ - run : paceAt_ + run;
    paceTarget.store(target, std::memory_order_relaxed);
    // Half a call's worth of stream: a call that comes a little early still
    // shows the picture it is there for.
    const int64_t slack = int64_t{s} * std::max<int32_t>(timerInterval, 2) / 2;
    const auto isDue = [&](const VQPicture& p) {
        const int64_t t = p.header.timestamp;
        return reverse ? t >= target - slack : t <= target + slack;
    };
    // The due pictures are presented in order (a hand-over each, no copy),
    // at most one more per call than the interval arithmetic gives
    // (framesPerTick, which truncates):
    // pictures that come in a burst (a group decoded at once) are spread
    // over the calls rather than shown all at once, while the clock keeps
    // the position. The end marker comes at the call after the last picture.
    bool shown = false;
    for (int32_t taken = 0; taken <= std::max<int32_t>(framesPerTick, 1); ++taken) {
        int32_t head = 0; // 1: a due picture, 2: the end marker
        bool first = true;
        pictures.ForEachReady([&](const VQPicture& p) {
            if (!first)
                return;
            first = false;
            if (p.header.flags & kVQHeaderEndOfStream)
                head = 2;
            else if (isDue(p))
                head = 1;
        });
        if (head == 0 || (head == 2 && shown))
            break;
        VQPictureNode* node = pictures.TakeReady();
        if (!node)
            break;
        PresentPicture(node);
        pictures.PutFree(node);
        if (head == 2) {
            paceShown_ = -1;
            return;
        }
        paceShown_ = position.load();
        shown = true;
    }
    if (shown)
        return;
    // Nothing due yet, or the pictures lag the clock: after a long lag the
    // run starts again from the picture on screen. A next picture far ahead
    // of the clock (a gap in the timestamps) starts a new run at once.
    const int64_t lag = reverse ? paceShown_ - target : target - paceShown_;
    if (lag > int64_t{s} * kFastLagMs) {
        paceAt_ = paceShown_;
        paceWall_ = now;
    }
    int64_t ahead = 0;
    bool first = true;
    pictures.ForEachReady([&](const VQPicture& p) {
        if (first && !(p.header.flags & kVQHeaderEndOfStream))
            ahead = reverse ? target - p.header.timestamp : p.header.timestamp - target;
        first = false;
    });
    if (ahead > int64_t{s} * kFastLagMs)
        paceShown_ = -1;
}

int32_t VQPlayerBase::FrameInterval()
{
    if (format.video.rateMode == 2 && format.video.frameDuration != 0)
        return format.video.frameDuration;
    // A value of -1 means that no picture time is known, and two equal times would give a spacing
    // of 0; both cases fall back to the default.
    if (lastShown == -1 || prevShown == -1 || lastShown == prevShown)
        return kVQDefaultFrameInterval;
    int64_t delta = 0;
    const bool overflow = __builtin_sub_overflow(lastShown.load(), prevShown.load(), &delta);
    // The absolute value serves reverse play, where times fall. INT64_MIN is caught first because
    // it has no positive counterpart.
    const int64_t spacing = overflow || delta == INT64_MIN ? INT64_MAX : std::llabs(delta);
    const int32_t d = spacing > INT32_MAX ? INT32_MAX : static_cast<int32_t>(spacing);
    if (intervalCount == 0) {
        intervalSum += d;
        meanInterval = d;
        intervalCount = 1;
        return d;
    }
    // A spacing between a third and three times the mean is believed. With mean 40 the range is 13
    // to 120: a spacing of 60 after a single 40 makes the sum 100, the count 2 and the mean 50,
    // while 60 itself is returned.
    if (meanInterval / 3 <= d && d <= 3 * static_cast<int64_t>(meanInterval)) {
        intervalSum += d;
        ++intervalCount;
        meanInterval = static_cast<int32_t>(intervalSum / intervalCount);
        return d;
    }
    // An outlier, such as a jump in the timestamps, discards the mean and both shown times, so
    // measuring starts over with the default interval until two new times exist.
    intervalCount = 0;
    intervalSum = 0;
    lastShown = prevShown = -1;
    return kVQDefaultFrameInterval;
}

int32_t VQPlayerBase::SyncInterval(int32_t c)
{
    int64_t clock = 0;
    if (!AudioClock(&clock))
        return c;
    audioClock = clock;
    int64_t diff = 0;
    // Subtraction overflows only when the operands have opposite signs, so the sign of the audio
    // clock tells which way the difference went.
    if (__builtin_sub_overflow(audioClock, lastShown.load(), &diff))
        diff = audioClock < 0 ? INT64_MIN : INT64_MAX;
    const int64_t tolerance = static_cast<int64_t>(c) + kSyncTolerance;
    // A correction, once begun, goes on even when the difference is back in range. With c 40 it
    // starts beyond 240 either way, and the limit is 10000 / 800 = 12, so the 13th corrected call
    // clears the count and the next call tests the range again.
    if (diff > tolerance || diff < -tolerance || syncCount != 0) {
        ++syncCount;
        if (c > 0 && syncCount > 10000 / (20 * static_cast<int64_t>(c)))
            syncCount = 0;
        const int64_t wide = c;
        // With c 40, a difference up to 300 gives 50 and a larger one gives 32.
        return saturate(diff <= kSyncSwitchLead ? wide * 100 / 80 : wide * 80 / 100);
    }
    syncCount = 0;
    return c;
}

int32_t VQPlayerBase::PaceInterval(int32_t c)
{
    const int32_t s = speed < 1 ? 1 : speed.load();
    switch (state.load()) {
    case kVQStatePlay:
    case kVQStateReverse:
        return SyncInterval(c);
    case kVQStateFast:
    case kVQStateReverseFast: {
        const int32_t q = c / s;
        if (q >= kShortestFastInterval)
            return q;
        // Below the shortest interval, more pictures per tick make up the speed. With c 40 and
        // speed 16, q is 2, so the timer runs at 5 and shows 5 * 16 / 40 = 2 pictures each time.
        // At speed 4, q is 10 and one picture is enough.
        framesPerTick = c > 0 ? saturate(int64_t{kShortestFastInterval} * s / c) : 1;
        if (framesPerTick < 1)
            framesPerTick = 1;
        return kShortestFastInterval;
    }
    case kVQStateSlow:
    case kVQStateReverseSlow:
        return saturate(static_cast<int64_t>(c) * s);
    default:
        return c;
    }
}

void VQPlayerBase::OnTimerInterval(int32_t, void*, int32_t)
{
    // Reset on each call, because only the fast branch sets it; otherwise the count would outlast
    // fast play.
    framesPerTick = 1;
    ApplyTimerInterval(PaceInterval(FrameInterval()));
}

void VQPlayerBase::ApplyTimerInterval(int32_t c)
{
    // An interval of 0 or one already in force never reaches the timer.
    if (c != 0 && timer && c != timerInterval) {
        timer->SetInterval(c, timerSlot, this);
        timerInterval = c;
    }
}
