// `vqtool bench wall N FILE [--window] [--seconds S]`: a wall of N file
// players in one process, each on its own copy of FILE, playing at 1x for S
// seconds (30), then paused. Prints how many pictures came late (a picture
// shown more than one picture spacing after its place on the schedule the
// player's first picture set; the schedule then restarts from it) after the
// first second, within it (start-up) and after the fifth (settled), the
// worst lateness after the first, the pictures shown per player, the CPU
// the process used while playing and, per player, while paused. With
// --window every player draws into a window of its own, tiled in one
// top-level window on $DISPLAY, and the pictures drawn per player are
// printed too.
#include "bench/bench.h"
#include "tools/command.h"
#include "tools/engine_session.h"

#include "player/player_api.h"

#include <X11/Xlib.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The first second after a player's first picture is its start-up (every
// decoder of the wall starts at once): its late pictures are counted apart.
constexpr double kStartUpMs = 1000;
// Late pictures after this long are counted apart too: by then every
// decoder and renderer has started and filled its pictures.
constexpr double kSettledMs = 5000;

// Process CPU time (user + system) in seconds.
double cpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One player's presentation record: lateness against its own schedule.
class WallEvents : public VQPlayerCB {
public:
    // Called once for every picture a renderer converts (a draw thread).
    void OnDrawPicture(cairo_t*, const VQPicture&, const VQRect&, int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (counting_)
            ++drawn_;
    }
    void OnDrawWindow(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawNavigation(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnStateChanged(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void OnAudioDecoded(const VQAudioBlock&, int32_t) override {}
    void OnPictureDecoded(const VQPicture&, int32_t) override {}
    void OnEndOfStream(int32_t) override {}
    void OnPicturePresent(const VQPicture& picture, int32_t) override
    {
        const double now = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
        const int64_t t = picture.header.timestamp;
        std::lock_guard<std::mutex> guard(lock_);
        if (!counting_)
            return;
        ++shown_;
        if (shown_ > 1 && t > lastTime_ && (spacing_ == 0 || t - lastTime_ < spacing_))
            spacing_ = t - lastTime_;
        lastTime_ = t;
        if (shown_ == 1) {
            base_ = now - static_cast<double>(t);
            firstWall_ = now;
            return;
        }
        const double late = now - (base_ + static_cast<double>(t));
        const bool startUp = now - firstWall_ < kStartUpMs;
        if (!startUp)
            worst_ = std::max(worst_, late);
        if (spacing_ > 0 && late > static_cast<double>(spacing_)) {
            ++(startUp ? startUpLate_ : late_);
            if (now - firstWall_ >= kSettledMs)
                ++settledLate_;
            base_ = now - static_cast<double>(t);
        }
    }
    void Count(bool on)
    {
        std::lock_guard<std::mutex> guard(lock_);
        counting_ = on;
    }
    int64_t shown()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return shown_;
    }
    int64_t drawn()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return drawn_;
    }
    int64_t startUpLate()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return startUpLate_;
    }
    int64_t late()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return late_;
    }
    int64_t settledLate()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return settledLate_;
    }
    double worst()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return worst_;
    }

private:
    std::mutex lock_;
    bool counting_ = false;
    int64_t shown_ = 0;
    int64_t late_ = 0;
    int64_t startUpLate_ = 0;
    int64_t settledLate_ = 0;
    int64_t drawn_ = 0;
    double firstWall_ = 0;
    int64_t lastTime_ = 0;
    int64_t spacing_ = 0;
    double base_ = 0;
    double worst_ = 0;
};

// The tiled windows of --window: one top-level window, one child per player.
struct WallWindows {
    Display* display = nullptr;
    Window top = 0;
    std::vector<Window> tiles;

    bool Make(int32_t count)
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        const int32_t columns = static_cast<int32_t>(std::ceil(std::sqrt(count)));
        const int32_t rows = (count + columns - 1) / columns;
        constexpr int32_t kTileW = 320, kTileH = 180;
        const int screen = DefaultScreen(display);
        top = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                  static_cast<unsigned>(columns * kTileW),
                                  static_cast<unsigned>(rows * kTileH), 0, BlackPixel(display, screen),
                                  BlackPixel(display, screen));
        for (int32_t i = 0; i < count; ++i)
            tiles.push_back(XCreateSimpleWindow(display, top, (i % columns) * kTileW,
                                                (i / columns) * kTileH, kTileW, kTileH, 0,
                                                BlackPixel(display, screen), BlackPixel(display, screen)));
        XMapSubwindows(display, top);
        XMapWindow(display, top);
        XSync(display, False);
        return true;
    }
    ~WallWindows()
    {
        if (!display)
            return;
        if (top)
            XDestroyWindow(display, top);
        XCloseDisplay(display);
    }
};

int runWall(const std::vector<std::string>& args)
{
    const char* usage = "usage: vqtool bench wall N FILE [--window] [--seconds S]";
    bool withWindow = false;
    int32_t seconds = 30;
    std::vector<std::string> plain;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--window") {
            withWindow = true;
        } else if (args[i] == "--seconds" && i + 1 < args.size()) {
            seconds = std::atoi(args[++i].c_str());
        } else {
            plain.push_back(args[i]);
        }
    }
    const int32_t count = plain.size() == 2 ? std::atoi(plain[0].c_str()) : 0;
    if (count < 1 || count > 64 || seconds < 1)
        return VQToolError("bench wall", usage, kVqToolUsage);
    const std::filesystem::path source = plain[1];

    // Each player reads a copy of its own, as cameras' recordings would be.
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path(error) / ("vq-wall-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder, error);
    std::vector<std::string> copies;
    for (int32_t i = 0; i < count && !error; ++i) {
        const std::filesystem::path copy = folder / (std::to_string(i) + source.extension().string());
        std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing, error);
        copies.push_back(copy.string());
    }
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{folder};
    if (error)
        return VQToolError(source.string(), "cannot be copied: " + error.message());

    VQEngineSession session("null", withWindow);
    if (!session.ok())
        return VQToolError("bench wall", "the engine could not start");
    WallWindows windows;
    if (withWindow && !windows.Make(count))
        return VQToolError("bench wall", "no X display for --window");

    std::vector<std::unique_ptr<WallEvents>> events;
    std::vector<VQPlayerHandle*> handles;
    for (int32_t i = 0; i < count; ++i) {
        events.push_back(std::make_unique<WallEvents>());
        VQPlayerHandle* handle =
            VQPlayerCreateByFileName(withWindow ? windows.tiles[static_cast<size_t>(i)] : 0, copies[static_cast<size_t>(i)].c_str());
        if (!handle) {
            for (VQPlayerHandle* h : handles)
                VQPlayerDestroy(h);
            return VQToolError(source.string(), "cannot be opened");
        }
        handle->object->SetCallback(events.back().get(), i);
        // As Corvane does when it opens a file: the first picture is drawn
        // at the next pass.
        if (VQHandle<VQPlayerVideoRenderBase>* render = handle->object->GetVideoRender())
            if (render->object)
                render->object->SetRedrawAlways();
        handle->object->Start();
        handles.push_back(handle);
    }
    for (auto& e : events)
        e->Count(true);
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    for (VQPlayerHandle* handle : handles)
        handle->object->SetPlayState(kVQStatePlay, 1);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double playWall = std::chrono::duration<double>(Clock::now() - start).count();
    const double playCpu = cpuSeconds() - cpuStart;
    for (auto& e : events)
        e->Count(false);

    for (VQPlayerHandle* handle : handles)
        handle->object->SetPlayState(kVQStatePause, 1);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // settle
    const double pauseCpuStart = cpuSeconds();
    const auto pauseStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double pauseWall = std::chrono::duration<double>(Clock::now() - pauseStart).count();
    const double pauseCpu = cpuSeconds() - pauseCpuStart;

    for (VQPlayerHandle* handle : handles)
        VQPlayerDestroy(handle);

    int64_t late = 0, startUpLate = 0, settledLate = 0, shown = 0, drawn = 0;
    double worst = 0;
    for (auto& e : events) {
        late += e->late();
        startUpLate += e->startUpLate();
        settledLate += e->settledLate();
        drawn += e->drawn();
        shown += e->shown();
        worst = std::max(worst, e->worst());
    }
    std::printf("wall_players: %d count\n", count);
    std::printf("wall_window: %d flag\n", withWindow ? 1 : 0);
    std::printf("wall_seconds: %.1f s\n", playWall);
    std::printf("wall_late_pictures: %lld count\n", static_cast<long long>(late));
    std::printf("wall_worst_late: %.1f ms\n", worst);
    std::printf("wall_startup_late_pictures: %lld count\n", static_cast<long long>(startUpLate));
    std::printf("wall_late_after_5s_pictures: %lld count\n", static_cast<long long>(settledLate));
    std::printf("wall_shown_per_player: %.1f pictures/s\n", static_cast<double>(shown) / count / playWall);
    if (withWindow)
        std::printf("wall_drawn_per_player: %.1f pictures/s\n", static_cast<double>(drawn) / count / playWall);
    std::printf("wall_play_cpu: %.1f %%core\n", 100.0 * playCpu / playWall);
    std::printf("wall_paused_cpu_per_player: %.2f %%core\n", 100.0 * pauseCpu / pauseWall / count);
    return 0;
}

const VQBench bench("wall", "N players at 1x in one process: late pictures, CPU playing and paused",
                    "usage: vqtool bench wall N FILE [--window] [--seconds S]\n\n"
                    "Plays N copies of FILE (in a temporary folder) at 1x for S seconds (30) in one\n"
                    "process, then pauses them for 5 s. Prints wall_late_pictures (pictures shown\n"
                    "more than one picture spacing behind their schedule, after each player's first\n"
                    "second), wall_worst_late (ms), wall_startup_late_pictures (in that second),\n"
                    "wall_late_after_5s_pictures (those of wall_late_pictures after 5 s),\n"
                    "wall_shown_per_player (pictures/s), wall_play_cpu and\n"
                    "wall_paused_cpu_per_player (% of one core). --window draws every player into\n"
                    "a window of its own on $DISPLAY and adds wall_drawn_per_player (pictures/s).\n",
                    runWall);

} // namespace
