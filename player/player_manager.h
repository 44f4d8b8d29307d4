// The process-wide player manager: its thread asks every registered player's
// video renderer to draw, then present, at least 41 ms apart.
//
// Locks: `lock` guards `players` and is held while renderers draw, so a
// player that unregisters waits for a draw in progress. Order: manager lock
// before renderer locks.
#pragma once

#include "foundation/thread.h"

#include <cstdint>
#include <mutex>
#include <vector>

class VQPlayerBase;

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

    std::recursive_mutex lock;
    std::vector<VQPlayerBase*> players;
    VQThread thread;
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
    std::lock_guard<std::recursive_mutex> guard(manager->lock);
    fn();
}
void VQPlayerManagerUnregister(VQPlayerBase* player);
