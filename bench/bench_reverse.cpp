// `vqtool bench reverse FILE`: backwards at the picture rate, as a user
// holding the step-back key or playing reverse at 1x sees it (headless, null
// sound): step-back latency of steps requested one picture interval apart
// (mean, p95, worst), and reverse play at 1x across group boundaries (pictures
// per second, the longest wait between two pictures), with the pictures
// checked to come one by one in falling order.
#include "bench/bench.h"
#include "tools/command.h"
#include "tools/engine_session.h"

#include "player/player_api.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Every presented picture's time and when it was presented.
class Presented : public VQPlayerCB {
public:
    // The drawing and decoding callbacks stay empty because the figures come from presentations
    // and state reports alone.
    void OnDrawPicture(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawWindow(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawNavigation(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnStateChanged(int32_t, int32_t, int32_t, int32_t, int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++states;
        cond.notify_all();
    }
    void OnAudioDecoded(const VQAudioBlock&, int32_t) override {}
    void OnPictureDecoded(const VQPicture&, int32_t) override {}
    // Time and arrival are appended under one lock, so index i means the same picture in both
    // vectors.
    void OnPicturePresent(const VQPicture& picture, int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        times.push_back(picture.header.timestamp);
        at.push_back(Clock::now());
        cond.notify_all();
    }
    void OnEndOfStream(int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++ends;
        cond.notify_all();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return times.size();
    }
    // `n` is a total since the object was created, not a number of new pictures. Callers add to an
    // earlier count, and a total already reached returns at once; false means the limit ran out.
    bool waitCount(size_t n, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, limit, [&] { return times.size() >= n; });
    }
    bool waitStates(int64_t n, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, limit, [&] { return states >= n; });
    }

    // Guards the fields below, which the callbacks write while runReverse reads them. The mutex is
    // not recursive, so count() and the wait methods must not be called while it is held.
    std::mutex lock;
    std::condition_variable cond;
    std::vector<int64_t> times;
    std::vector<Clock::time_point> at;
    int64_t states = 0;
    int64_t ends = 0;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(p * static_cast<double>(v.size()) + 0.999999);
    return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

// Pictures after the first that are not the one just before the previous:
// the spacing is the file's smallest picture interval.
int64_t outOfOrder(const std::vector<int64_t>& times, int64_t spacing)
{
    int64_t bad = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        // Falling times give a positive difference. With a spacing of 40, 40 passes and anything
        // up to 60 is tolerated, while 80 (a skipped picture), 0 (a repeat) and negative values
        // (forward) count as bad.
        const int64_t d = times[i - 1] - times[i];
        if (d <= 0 || d > spacing + spacing / 2)
            ++bad;
    }
    return bad;
}

int runReverse(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 2)
        return VQToolError("bench reverse", "usage: vqtool bench reverse FILE [STEPS]", kVqToolUsage);
    // Text that atoi cannot read gives 0, which is raised to one step.
    const int steps = args.size() == 2 ? std::max(1, std::atoi(args[1].c_str())) : 100;
    VQEngineSession session("null", false);
    if (!session.ok())
        return VQToolError("bench reverse", "the engine could not start");
    // The player is given this object's address, so it has to outlive the player, which is
    // destroyed before the function returns.
    Presented shown;
    VQPlayerHandle* handle = VQPlayerCreateByFileName(0, args[0].c_str());
    if (!handle)
        return VQToolError(args[0], "cannot be opened");
    VQPlayerBase* player = handle->object;
    player->SetCallback(&shown, 0);
    player->Start();
    int64_t duration = 0;
    player->GetDuration(&duration, 0);

    // Held step-back key: a step every picture interval (measured by the
    // first step, which the figures include), or as soon as the previous one
    // showed its picture when that takes longer.
    size_t base = shown.count();
    player->Seek(duration / 2, 1);
    shown.waitCount(base + 1, std::chrono::seconds(10));
    // Gives further pictures time to arrive before the count is taken again, so that they are not
    // mistaken for the first step's picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    base = shown.count();
    int32_t interval = 0;
    std::vector<double> latency;
    auto next = Clock::now();
    for (int i = 0; i < steps; ++i) {
        std::this_thread::sleep_until(next);
        const auto start = Clock::now();
        // Counted from this step's actual start, so a late step leaves no backlog. At an interval
        // of 40 ms, a step that takes 70 ms is followed at once, and the one after is again due 40
        // ms later.
        next = start + std::chrono::milliseconds(std::max(interval, 1));
        int64_t states;
        {
            // Taken before the request, so a report that arrives ahead of the picture still
            // satisfies the later wait.
            std::lock_guard<std::mutex> guard(shown.lock);
            states = shown.states;
        }
        player->SetPlayState(kVQStateStepBack, 1);
        // Each completed step adds one latency, so the threshold rises with them: from a base of
        // 1, the third step waits for 4 pictures. A timeout ends the run, and the steps done so
        // far are still reported.
        if (!shown.waitCount(base + latency.size() + 1, std::chrono::seconds(10)))
            break;
        latency.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        shown.waitStates(states + 1, std::chrono::seconds(10)); // the step's report
        if (interval <= 0) {
            std::lock_guard<std::mutex> guard(shown.lock);
            // The picture before the first step minus the one it showed: 5000 and 4960 give 40 ms.
            // A difference that is not positive falls back to 40, as the value both paces the
            // steps and serves as the spacing for outOfOrder.
            interval = static_cast<int32_t>(shown.times[base - 1] - shown.times[base]);
            if (interval <= 0)
                interval = 40;
            next = start + std::chrono::milliseconds(interval);
        }
    }
    std::vector<int64_t> stepTimes;
    {
        std::lock_guard<std::mutex> guard(shown.lock);
        stepTimes.assign(shown.times.begin() + static_cast<std::ptrdiff_t>(base), shown.times.end());
    }
    double sum = 0;
    for (double ms : latency)
        sum += ms;

    // Reverse at 1x from near the end for a few seconds.
    base = shown.count();
    player->Seek(duration - duration / 10, 1);
    shown.waitCount(base + 1, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    base = shown.count();
    player->SetPlayState(kVQStateReverse, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // the first run is decoded here
    // The rate covers pictures from index `first` up to, but not including, `last`, so those shown
    // while reverse play starts up are left out.
    const size_t first = shown.count();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const size_t last = shown.count();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    player->SetPlayState(kVQStatePause, 1);
    std::vector<int64_t> reverseTimes;
    double longestGap = 0;
    {
        std::lock_guard<std::mutex> guard(shown.lock);
        // The order check starts at `base` and so includes the start-up pictures. It stops at
        // `last`, because more may have been presented before the pause took effect.
        reverseTimes.assign(shown.times.begin() + static_cast<std::ptrdiff_t>(base),
                            shown.times.begin() + static_cast<std::ptrdiff_t>(last));
        // Starts at first + 1 so that both pictures of a gap lie inside the measured window; with
        // fewer than two pictures the gap stays 0.
        for (size_t i = first + 1; i < last; ++i)
            longestGap = std::max(longestGap,
                                  std::chrono::duration<double, std::milli>(shown.at[i] - shown.at[i - 1]).count());
    }
    const double peak = VQBenchPeakResidentMiB();
    VQPlayerDestroy(handle);

    std::printf("picture_interval: %d ms\n", interval);
    std::printf("held_stepback_steps: %zu count\n", latency.size());
    std::printf("held_stepback_mean: %.1f ms\n", latency.empty() ? 0.0 : sum / static_cast<double>(latency.size()));
    std::printf("held_stepback_p95: %.1f ms\n", percentile(latency, 0.95));
    std::printf("held_stepback_worst: %.1f ms\n", percentile(latency, 1.0));
    std::printf("held_stepback_out_of_order: %lld count\n",
                static_cast<long long>(outOfOrder(stepTimes, interval)));
    // 100 pictures over 4 s print as 25.0; the divisor is the measured time, since the sleep may
    // overrun.
    std::printf("reverse1x_rate: %.1f pictures/s\n", static_cast<double>(last - first) / seconds);
    std::printf("reverse1x_longest_gap: %.1f ms\n", longestGap);
    std::printf("reverse1x_out_of_order: %lld count\n",
                static_cast<long long>(outOfOrder(reverseTimes, interval)));
    std::printf("peak_rss: %.1f MiB\n", peak);
    return 0;
}

const VQBench bench("reverse", "held step back and reverse at 1x: latency, rate, order",
                    "usage: vqtool bench reverse FILE [STEPS]\n\n"
                    "Steps back STEPS times (default 100) one picture interval apart from the middle\n"
                    "of FILE and prints held_stepback_mean/p95/worst (ms); plays reverse at 1x for 4 s\n"
                    "from near the end and prints reverse1x_rate (pictures/s) and reverse1x_longest_gap\n"
                    "(ms); the *_out_of_order counts are pictures that were not the one just before\n"
                    "the previous; peak_rss (MiB).\n",
                    runReverse);

} // namespace
