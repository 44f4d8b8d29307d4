// The player manager and its tick loop.
#include "player/player_manager.h"

#include "foundation/vq_time.h"
#include "player/player_base.h"
#include "render/video_render_base.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

namespace {

// Runs a paced loop on one thread that makes the registered players' renderers draw and present.
// Create publishes the single manager through an atomic pointer, which Register and Unregister
// load to reach its player list. Each due tick of Run calls DrawAll, which queues the cycles that
// may run anywhere, runs the others itself, then helps empty the queue and waits for the last
// cycle. The player lock spans the whole pass, while a second lock guards only the queue and its
// counters.
std::atomic<VQPlayerManager*> g_manager{nullptr};
// Serializes Create and Destroy, so two simultaneous Creates cannot both build a manager.
std::mutex g_managerLifetime;

constexpr uint32_t kTickSpacingMs = 40;

int32_t managerRoutine(void* argument)
{
    return static_cast<VQPlayerManager*>(argument)->Run();
}

int32_t usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return CPU_COUNT(&set);
    // With the count unknown, 1 keeps DrawAll from starting any draw threads.
    return 1;
}

// One draw-present cycle of a renderer.
void runCycle(VQPlayerVideoRenderBase& renderer)
{
    VQRenderCycle cycle(renderer);
    if (cycle.Draw() == 1)
        cycle.Present();
}

} // namespace

VQPlayerManager::VQPlayerManager()
    : drawThreads_(std::clamp(usableCores(), 1, kMaxDrawThreads))
{
}

VQPlayerManager::~VQPlayerManager()
{
    // The manager's thread must end first, because DrawAll uses drawers_ without holding
    // jobsLock_.
    StopThread();
    stopDrawThreads();
}

void VQPlayerManager::startDrawThreads()
{
    if (drawThreadsStarted_)
        return;
    // Set before the attempts, so a failed start is not retried at every tick.
    drawThreadsStarted_ = true;
    jobs_.reserve(64);
    // Counts from 1 because the calling thread draws too: a limit of 4 starts 3 threads.
    for (int32_t i = 1; i < drawThreads_; ++i) {
        try {
            drawers_.emplace_back([this] { drawLoop(); });
        } catch (const std::system_error&) {
            break; // the threads that started share the work
        }
    }
}

void VQPlayerManager::stopDrawThreads()
{
    {
        // Without the lock, a drawer between testing quit_ and falling asleep could miss the
        // notification, and join would hang.
        std::lock_guard<std::mutex> jobs(jobsLock_);
        quit_ = true;
    }
    jobsReady_.notify_all();
    for (std::thread& drawer : drawers_)
        drawer.join();
    drawers_.clear();
}

// Called with jobsLock_ held and returns with it held, but releases it while drawing so that other
// threads can take jobs. Each call runs at most one cycle.
bool VQPlayerManager::runQueuedCycle(std::unique_lock<std::mutex>& jobs)
{
    if (nextJob_ >= jobs_.size())
        return false;
    VQPlayerVideoRenderBase* renderer = jobs_[nextJob_++];
    // Raised before unlocking, so DrawAll cannot take an emptied queue for a finished pass.
    ++jobsRunning_;
    jobs.unlock();
    runCycle(*renderer);
    jobs.lock();
    --jobsRunning_;
    if (jobsRunning_ == 0 && nextJob_ >= jobs_.size())
        jobsDone_.notify_all();
    return true;
}

void VQPlayerManager::drawLoop()
{
    std::unique_lock<std::mutex> jobs(jobsLock_);
    for (;;) {
        jobsReady_.wait(jobs, [this] { return quit_ || nextJob_ < jobs_.size(); });
        if (quit_)
            return;
        runQueuedCycle(jobs);
    }
}

int32_t VQPlayerManager::StartThread()
{
    return thread.Start(managerRoutine, this);
}

void VQPlayerManager::StopThread()
{
    thread.Stop(-1);
}

void VQPlayerManager::DrawAll()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (drawThreads_ > 1)
        startDrawThreads();
    // Also false when no thread could be started; every cycle then runs here.
    const bool parallel = !drawers_.empty();
    auto rendererOf = [](VQPlayerBase* player) -> VQPlayerVideoRenderBase* {
        VQHandle<VQPlayerVideoRenderBase>* render = player->GetVideoRender();
        return render ? render->object : nullptr;
    };
    // 1. The cycles that may run anywhere go to the draw threads.
    bool queued = false;
    if (parallel) {
        std::lock_guard<std::mutex> jobs(jobsLock_);
        jobs_.clear();
        nextJob_ = 0;
        for (VQPlayerBase* player : players_)
            if (VQPlayerVideoRenderBase* renderer = rendererOf(player))
                if (renderer->DrawsOnAnyThread())
                    jobs_.push_back(renderer);
        queued = !jobs_.empty();
    }
    if (queued)
        jobsReady_.notify_all();
    // 2. The others here, in registration order.
    for (VQPlayerBase* player : players_)
        if (VQPlayerVideoRenderBase* renderer = rendererOf(player))
            if (!parallel || !renderer->DrawsOnAnyThread())
                runCycle(*renderer);
    if (!queued)
        return;
    // 3. This thread helps with the queued cycles, then waits for the last.
    std::unique_lock<std::mutex> jobs(jobsLock_);
    while (runQueuedCycle(jobs)) {
    }
    jobsDone_.wait(jobs, [this] { return jobsRunning_ == 0 && nextJob_ >= jobs_.size(); });
    // Drops the renderer pointers before lock_ is released, after which players may replace their
    // renderers.
    jobs_.clear();
    nextJob_ = 0;
}

int32_t VQPlayerManager::Add(VQPlayerBase* player)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Duplicates are not filtered: a player added twice is drawn twice per pass, and Remove erases
    // one entry.
    players_.push_back(player);
    return 1;
}

void VQPlayerManager::Remove(VQPlayerBase* player)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find(players_.begin(), players_.end(), player);
    if (it != players_.end())
        players_.erase(it);
}

int32_t VQPlayerManager::Run()
{
    uint32_t last = 0;
    bool first = true;
    while (!thread.stop) {
        const uint32_t now = GetTickCountMs();
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 10 gives
        // 26.
        const uint32_t since = now - last;
        if (!first && since <= kTickSpacingMs) {
            // Sleep on the stop event so that StopThread ends the loop at once.
            const uint32_t wait = kTickSpacingMs - since;
            // At exactly 40 ms the remainder is 0, so it is raised to 1.
            thread.WaitStop(static_cast<int32_t>(wait > 0 ? wait : 1));
            continue;
        }
        first = false;
        DrawAll();
        // Uses the time from before the pass, so drawing counts towards the spacing: after a 30 ms
        // pass about 11 ms remain.
        last = now;
    }
    return 0;
}

VQPlayerManager* VQPlayerManagerGet()
{
    return g_manager.load();
}

int32_t VQPlayerManagerCreate()
{
    std::lock_guard<std::mutex> guard(g_managerLifetime);
    if (g_manager.load())
        return 1;
    auto* manager = new (std::nothrow) VQPlayerManager();
    if (!manager)
        return 0;
    if (!manager->StartThread()) {
        delete manager;
        return 0;
    }
    // Published only once the thread runs, so callers never get a manager whose start failed.
    g_manager.store(manager);
    return 1;
}

void VQPlayerManagerDestroy()
{
    std::lock_guard<std::mutex> guard(g_managerLifetime);
    // Cleared before stopping, so later lookups find no manager while this one shuts down.
    VQPlayerManager* manager = g_manager.exchange(nullptr);
    if (!manager)
        return;
    manager->StopThread();
    delete manager;
}

int32_t VQPlayerManagerRegister(VQPlayerBase* player)
{
    VQPlayerManager* manager = g_manager.load();
    if (!player || !manager)
        return 0;
    return manager->Add(player);
}

void VQPlayerManagerUnregister(VQPlayerBase* player)
{
    VQPlayerManager* manager = g_manager.load();
    if (!player || !manager)
        return;
    manager->Remove(player);
}
