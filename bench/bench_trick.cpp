// `vqtool bench trick FILE`: trick-play figures of a file player on the real
// engine (headless, null sound): step-back latency, the sustained picture
// rates of ReverseFast and Fast at speed 16, and peak resident memory during
// reverse play.
#include "bench/bench.h"
#include "tools/command.h"
#include "tools/engine_session.h"
#include "tools/play_events.h"

#include "player/player_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Peak resident set of the process in MiB (VmHWM).
double peakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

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

// Pictures per second presented during `span` in the given state.
double sustainedRate(VQPlayerBase* player, VQToolPlayEvents& events, int32_t state,
                     std::chrono::milliseconds span)
{
    request(player, events, state, 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // settle
    const int64_t first = events.Snapshot().presented;
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const int64_t last = events.Snapshot().presented;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    request(player, events, kVQStatePause, 1);
    return (last - first) / seconds;
}

int runTrick(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return VQToolError("bench trick", "usage: vqtool bench trick FILE", kVqToolUsage);
    VQEngineSession session("null", false);
    if (!session.ok())
        return VQToolError("bench trick", "the engine could not start");
    VQToolPlayEvents events(false);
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
    for (int i = 0; i < kSteps; ++i) {
        before = events.Snapshot().presented;
        const auto start = Clock::now();
        player->SetPlayState(kVQStateStepBack, 1);
        if (!waitPresented(events, before, std::chrono::seconds(10)))
            break;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        sumMs += ms;
        worstMs = std::max(worstMs, ms);
        ++steps;
        // The step's own report (a change to Pause) follows its picture.
        const int64_t states = events.Snapshot().states;
        events.WaitUntil([states](const VQToolPlayEvents::Counts& c) { return c.states >= states; },
                         Clock::now() + std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Reverse fast from near the end, then fast from the start.
    before = events.Snapshot().presented;
    player->Seek(duration - duration / 10, 1);
    waitPresented(events, before, std::chrono::seconds(10));
    const double reverseRate = sustainedRate(player, events, kVQStateReverseFast,
                                             std::chrono::milliseconds(2000));
    const double reversePeak = peakResidentMiB();
    before = events.Snapshot().presented;
    player->Seek(0, 1);
    waitPresented(events, before, std::chrono::seconds(10));
    const double fastRate = sustainedRate(player, events, kVQStateFast, std::chrono::milliseconds(2000));

    VQPlayerDestroy(handle);
    std::printf("stepback_steps: %d count\n", steps);
    std::printf("stepback_mean: %.1f ms\n", steps ? sumMs / steps : 0.0);
    std::printf("stepback_worst: %.1f ms\n", worstMs);
    std::printf("reverse_fast16_rate: %.1f pictures/s\n", reverseRate);
    std::printf("fast16_rate: %.1f pictures/s\n", fastRate);
    std::printf("reverse_peak_rss: %.1f MiB\n", reversePeak);
    return 0;
}

const VQBench bench("trick", "step-back latency, fast and reverse-fast rates, reverse memory",
                    "usage: vqtool bench trick FILE\n\n"
                    "Plays FILE headless and prints stepback_mean/worst (ms), reverse_fast16_rate and\n"
                    "fast16_rate (pictures/s; speed 16 asks for 400 at 25 pictures/s) and\n"
                    "reverse_peak_rss (MiB).\n",
                    runTrick);

} // namespace
