// `vqtool bench trick FILE [--speeds]`: trick-play figures of a file player
// on the real engine (headless, null sound): step-back latency (mean, p95,
// worst), ReverseFast and Fast at speed 16 as position speed (ms of stream
// per second) and as distinct pictures shown per second, and peak resident
// memory during reverse play; with --speeds, the position speed of every
// fast and slow speed both ways.
#include "bench/bench.h"
#include "tools/command.h"
#include "tools/engine_session.h"
#include "tools/play_events.h"

#include "player/player_api.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the count of presented pictures exceeds `before`.
bool waitPresented(VQToolPlayEvents& events, int64_t before, std::chrono::milliseconds limit)
{
    return events.WaitUntil([before](const VQToolPlayEvents::Counts& c) { return c.presented > before; },
                            Clock::now() + limit);
}

void request(VQPlayerBase* player, VQToolPlayEvents& events, int32_t state, int32_t speed)
{
    if (player->state.load() == state && player->speed.load() == speed)
        return; // nothing would be reported
    const int64_t before = events.Snapshot().states;
    player->SetPlayState(state, speed);
    events.WaitUntil([before](const VQToolPlayEvents::Counts& c) { return c.states > before; },
                     Clock::now() + std::chrono::seconds(10));
}

// The counts of the tool's events, and the presentations of a measured span:
// the first and last picture (wall time, timestamp) and how many distinct
// pictures were shown.
class TrickEvents : public VQToolPlayEvents {
public:
    TrickEvents() : VQToolPlayEvents(false) {}
    void OnPicturePresent(const VQPicture& picture, int32_t user) override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (measuring_) {
                const auto now = Clock::now();
                const int64_t t = picture.header.timestamp;
                if (shown_ == 0) {
                    firstWall_ = now;
                    firstTime_ = t;
                }
                if (shown_ == 0 || t != lastTime_)
                    ++distinct_;
                ++shown_;
                lastWall_ = now;
                lastTime_ = t;
            }
        }
        VQToolPlayEvents::OnPicturePresent(picture, user);
    }
    void Begin()
    {
        std::lock_guard<std::mutex> guard(lock_);
        measuring_ = true;
        shown_ = distinct_ = 0;
        start_ = Clock::now();
    }
    struct Span {
        double positionSpeed = 0; // ms of stream per second
        double distinctRate = 0;  // distinct pictures per second
        double screenRate = 0;    // new pictures per second at 25 draws a second
    };
    Span End()
    {
        std::lock_guard<std::mutex> guard(lock_);
        measuring_ = false;
        Span span;
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        if (seconds > 0)
            span.distinctRate = static_cast<double>(distinct_) / seconds;
        const double between = std::chrono::duration<double>(lastWall_ - firstWall_).count();
        if (shown_ > 1 && between > 0)
            span.positionSpeed = std::fabs(static_cast<double>(lastTime_ - firstTime_)) / between;
        return span;
    }

private:
    std::mutex lock_;
    bool measuring_ = false;
    int64_t shown_ = 0;
    int64_t distinct_ = 0;
    int64_t firstTime_ = 0;
    int64_t lastTime_ = 0;
    Clock::time_point start_;
    Clock::time_point firstWall_;
    Clock::time_point lastWall_;
};

// Seeks to ms and waits for its picture.
void seekTo(VQPlayerBase* player, TrickEvents& events, int64_t ms)
{
    request(player, events, kVQStatePause, 1);
    const int64_t before = events.Snapshot().presented;
    player->Seek(ms, 1);
    waitPresented(events, before, std::chrono::seconds(10));
}

// Plays in the given state and speed from `from` for at most `span` (less
// when the stream would end first) after settling, and measures it.
TrickEvents::Span measureSpeed(VQPlayerBase* player, TrickEvents& events, int32_t state, int32_t speed,
                               int64_t from, int64_t room, std::chrono::milliseconds span)
{
    constexpr int64_t kSettleMs = 300;
    const bool fast = state == kVQStateFast || state == kVQStateReverseFast;
    // Wall time the stream lasts from `from` at this speed, with a margin.
    const int64_t lasts = fast ? room * 8 / 10 / speed : room * 8 / 10 * speed;
    const int64_t ms = std::max<int64_t>(200, std::min<int64_t>(span.count(), lasts - kSettleMs));
    seekTo(player, events, from);
    request(player, events, state, speed);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    events.Begin();
    // What a screen drawn every 40 ms (the manager's pace) gets: the
    // position sampled at each draw, counted when it changed.
    int64_t changes = 0;
    int64_t seen = player->position.load();
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (auto next = Clock::now(); next < until;) {
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
        const int64_t now = player->position.load();
        changes += now != seen ? 1 : 0;
        seen = now;
    }
    TrickEvents::Span result = events.End();
    result.screenRate = static_cast<double>(changes) * 1000.0 / static_cast<double>(ms);
    request(player, events, kVQStatePause, 1);
    return result;
}

int runTrick(const std::vector<std::string>& args)
{
    const bool speeds = args.size() == 2 && args[1] == "--speeds";
    if (args.size() != 1 && !speeds)
        return VQToolError("bench trick", "usage: vqtool bench trick FILE [--speeds]", kVqToolUsage);
    VQEngineSession session("null", false);
    if (!session.ok())
        return VQToolError("bench trick", "the engine could not start");
    TrickEvents events;
    VQPlayerHandle* handle = VQPlayerCreateByFileName(0, args[0].c_str());
    if (!handle)
        return VQToolError(args[0], "cannot be opened");
    VQPlayerBase* player = handle->object;
    player->SetCallback(&events, 0);
    player->Start();
    int64_t duration = 0;
    player->GetDuration(&duration, 0);

    // Step back from the middle of the file: request to picture presented.
    int64_t before = events.Snapshot().presented;
    player->Seek(duration / 2, 1);
    waitPresented(events, before, std::chrono::seconds(10));
    constexpr int kSteps = 30;
    double sumMs = 0, worstMs = 0;
    int steps = 0;
    std::vector<double> stepMs;
    for (int i = 0; i < kSteps; ++i) {
        const VQToolPlayEvents::Counts counts = events.Snapshot();
        before = counts.presented;
        const auto start = Clock::now();
        player->SetPlayState(kVQStateStepBack, 1);
        if (!waitPresented(events, before, std::chrono::seconds(10)))
            break;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        sumMs += ms;
        worstMs = std::max(worstMs, ms);
        stepMs.push_back(ms);
        ++steps;
        // The step's own report (a change to Pause) follows its picture.
        const int64_t states = counts.states;
        events.WaitUntil([states](const VQToolPlayEvents::Counts& c) { return c.states > states; },
                         Clock::now() + std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Reverse fast from near the end, then fast from the start.
    const int64_t nearEnd = duration - duration / 10;
    const TrickEvents::Span reverse = measureSpeed(player, events, kVQStateReverseFast, 16, nearEnd,
                                                   nearEnd, std::chrono::milliseconds(2000));
    const double reversePeak = VQBenchPeakResidentMiB();
    const TrickEvents::Span fast = measureSpeed(player, events, kVQStateFast, 16, 0, duration,
                                                std::chrono::milliseconds(2000));

    struct SpeedFigure {
        const char* name;
        int32_t speed;
        bool slow;
        double positionSpeed;
        double distinctRate;
    };
    std::vector<SpeedFigure> figures;
    if (speeds) {
        const struct {
            const char* name;
            int32_t state;
        } states[] = {{"fast", kVQStateFast},
                      {"reverse_fast", kVQStateReverseFast},
                      {"slow", kVQStateSlow},
                      {"reverse_slow", kVQStateReverseSlow}};
        for (const auto& st : states) {
            const bool backwards = st.state == kVQStateReverseFast || st.state == kVQStateReverseSlow;
            const bool fastState = st.state == kVQStateFast || st.state == kVQStateReverseFast;
            for (int32_t speed : {2, 4, 8, 16}) {
                // Slow speeds run long enough for 25 pictures.
                const auto span = std::chrono::milliseconds(fastState ? 2000 : 25 * 40 * speed);
                const int64_t from = backwards ? nearEnd : 0;
                const TrickEvents::Span got = measureSpeed(player, events, st.state, speed, from,
                                                           backwards ? nearEnd : duration, span);
                figures.push_back({st.name, speed, !fastState, got.positionSpeed, got.distinctRate});
            }
        }
    }

    VQPlayerDestroy(handle);
    std::sort(stepMs.begin(), stepMs.end());
    const double p95 = stepMs.empty() ? 0.0
                                      : stepMs[std::min(stepMs.size() - 1,
                                                        static_cast<size_t>(std::ceil(0.95 * stepMs.size())) - 1)];
    std::printf("stepback_steps: %d count\n", steps);
    std::printf("stepback_mean: %.1f ms\n", steps ? sumMs / steps : 0.0);
    std::printf("stepback_p95: %.1f ms\n", p95);
    std::printf("stepback_worst: %.1f ms\n", worstMs);
    std::printf("reverse_fast16_position_speed: %.0f ms/s\n", reverse.positionSpeed);
    std::printf("reverse_fast16_distinct: %.1f pictures/s\n", reverse.distinctRate);
    std::printf("reverse_fast16_screen: %.1f pictures/s\n", reverse.screenRate);
    std::printf("fast16_position_speed: %.0f ms/s\n", fast.positionSpeed);
    std::printf("fast16_distinct: %.1f pictures/s\n", fast.distinctRate);
    std::printf("fast16_screen: %.1f pictures/s\n", fast.screenRate);
    std::printf("reverse_peak_rss: %.1f MiB\n", reversePeak);
    for (const SpeedFigure& f : figures) {
        std::printf("%s%d_position_speed: %.0f ms/s (asked %.0f)\n", f.name, f.speed, f.positionSpeed,
                    f.slow ? 1000.0 / f.speed : 1000.0 * f.speed);
        std::printf("%s%d_distinct: %.1f pictures/s\n", f.name, f.speed, f.distinctRate);
    }
    std::printf("peak_rss: %.1f MiB\n", VQBenchPeakResidentMiB());
    return 0;
}

const VQBench bench("trick", "step-back latency, fast and reverse-fast rates, reverse memory",
                    "usage: vqtool bench trick FILE [--speeds]\n\n"
                    "Plays FILE headless and prints stepback_mean/p95/worst (ms), for ReverseFast and\n"
                    "Fast at speed 16 the position speed (ms of stream per second; 16000 asked) and\n"
                    "the distinct pictures presented per second, and _screen: the new pictures a\n"
                    "screen drawn 25 times a second gets; reverse_peak_rss and peak_rss (MiB).\n"
                    "--speeds adds the position speed and the distinct pictures per second of Fast,\n"
                    "ReverseFast, Slow and ReverseSlow at 2, 4, 8 and 16 (slow: 1/2 .. 1/16).\n",
                    runTrick);

} // namespace
