// The process-wide player manager: its thread asks every registered player's
// video renderer to draw, then present, at least 41 ms apart.
#pragma once

#include "foundation/thread.h"

#include <cstdint>
#include <mutex>
#include <vector>

class VQPlayerBase;

// Threads and locks (order: README "Locks"): `lock_` guards `players_` and
// every registered player's videoRender, and is held for a whole draw pass
// (DrawAll, on the manager's thread), so a player that unregisters or
// changes its renderer waits for a draw in progress. Register and Unregister
// come from the players' owners and workers; BetweenPasses from a player
// that creates or releases its renderer. Nothing that runs inside a draw
// pass (the renderers and the overlay callbacks they call) may call into
// the manager.
class VQPlayerManager {
public:
    VQPlayerManager() = default;
    virtual ~VQPlayerManager();
    // The tick loop, on the manager's thread.
    virtual int32_t Run();

    // Starts the manager's thread; 1 on success.
    int32_t StartThread();
    void StopThread();
    // One draw pass over the registered players (what a tick does).
    void DrawAll();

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
    std::mutex lock_;
    std::vector<VQPlayerBase*> players_;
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
