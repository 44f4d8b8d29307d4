// The process-wide player manager: its thread asks every registered player's
// video renderer to draw, then present, at least 41 ms apart. Renderers that
// may draw on any thread (VQPlayerVideoRenderBase::DrawsOnAnyThread) run
// their cycles in parallel on the manager's draw threads; the others run on
// the manager's thread, in registration order.
#pragma once

#include "foundation/thread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class VQPlayerBase;
class VQPlayerVideoRenderBase;

// Threads and locks (order: README "Locks"): `lock_` guards `players_` and
// every registered player's videoRender, and is held for a whole draw pass
// (DrawAll, on the manager's thread), so a player that unregisters or
// changes its renderer waits for a draw in progress. Register and Unregister
// come from the players' owners and workers; BetweenPasses from a player
// that creates or releases its renderer. Nothing that runs inside a draw
// pass (the renderers and the overlay callbacks they call) may call into
// the manager. A pass hands the cycles of renderers that draw on any thread
// to the draw threads (jobsLock_ guards the hand-over; it is a leaf, taken
// with lock_ held or alone) and waits for every one of them before it ends,
// so lock_ still covers every cycle of the pass.
class VQPlayerManager {
public:
    VQPlayerManager();
    virtual ~VQPlayerManager();
    // The tick loop, on the manager's thread.
    virtual int32_t Run();

    // Starts the manager's thread; 1 on success.
    int32_t StartThread();
    void StopThread();
    // One draw pass over the registered players (what a tick does).
    void DrawAll();
    // How many threads run the cycles of a pass at most, the manager's own
    // included: the cores this process may run on, at most kMaxDrawThreads.
    int32_t DrawThreads() const { return drawThreads_; }
    static constexpr int32_t kMaxDrawThreads = 8;

    // Adds or removes a player (1 when added).
    int32_t Add(VQPlayerBase* player);
    void Remove(VQPlayerBase* player);
    // Runs fn under the manager's lock, that is between two draw passes; fn
    // must not call into the manager.
    template <typename Fn>
    void BetweenPasses(Fn fn)
    {
        std::lock_guard<std::mutex> guard(lock_);
        fn();
    }

    VQThread thread;

private:
    // Starts the draw threads on first use; with none, every cycle runs on
    // the calling thread.
    void startDrawThreads();
    void stopDrawThreads();
    void drawLoop();
    // Runs queued cycles until none is left to start; true when it ran one.
    bool runQueuedCycle(std::unique_lock<std::mutex>& jobs);

    std::mutex lock_;
    std::vector<VQPlayerBase*> players_;

    const int32_t drawThreads_;
    bool drawThreadsStarted_ = false;
    std::vector<std::thread> drawers_;
    std::mutex jobsLock_;
    std::condition_variable jobsReady_;
    std::condition_variable jobsDone_;
    std::vector<VQPlayerVideoRenderBase*> jobs_;
    size_t nextJob_ = 0;
    size_t jobsRunning_ = 0;
    bool quit_ = false;
};

// The process-wide manager, null until the host creates it.
VQPlayerManager* VQPlayerManagerGet();
// Creates the manager and starts its thread; 1 on success (also when it
// already exists).
int32_t VQPlayerManagerCreate();
// Stops the thread (waiting without limit) and destroys the manager.
void VQPlayerManagerDestroy();

int32_t VQPlayerManagerRegister(VQPlayerBase* player);

// Runs fn under the manager's lock (or plainly when there is no manager), so
// that a player's renderer handle changes between two draw passes.
template <typename Fn>
void VQPlayerManagerWithLock(Fn fn)
{
    VQPlayerManager* manager = VQPlayerManagerGet();
    if (!manager) {
        fn();
        return;
    }
    manager->BetweenPasses(fn);
}
void VQPlayerManagerUnregister(VQPlayerBase* player);
