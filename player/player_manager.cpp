// The player manager and its tick loop.
#include "player/player_manager.h"

#include "foundation/vq_time.h"
#include "player/player_base.h"
#include "render/video_render_base.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

// Create stores the pointer only once the thread runs, and Destroy clears it before stopping the
// thread; both do so under g_managerLifetime. Get, Register and Unregister load it without that
// lock.
std::atomic<VQPlayerManager*> g_manager{nullptr};
std::mutex g_managerLifetime;

constexpr uint32_t kTickSpacingMs = 40;

int32_t managerRoutine(void* argument)
{
    return static_cast<VQPlayerManager*>(argument)->Run();
}

} // namespace

VQPlayerManager::~VQPlayerManager()
{
    StopThread();
}

int32_t VQPlayerManager::StartThread()
{
    return thread.Start(managerRoutine, this);
}

void VQPlayerManager::StopThread()
{
    // Destroy calls this and then deletes the manager, whose destructor calls it again, so
    // stopping a stopped thread has to be harmless.
    thread.Stop(-1);
}

void VQPlayerManager::DrawAll()
{
    std::lock_guard<std::mutex> guard(lock_);
    for (VQPlayerBase* player : players_) {
        VQHandle<VQPlayerVideoRenderBase>* render = player->GetVideoRender();
        // A player whose renderer is not made yet, or was just moved out by ReleaseVideoRender, is
        // skipped for this pass.
        if (!render || !render->object)
            continue;
        VQRenderCycle cycle(*render->object);
        if (cycle.Draw() == 1)
            cycle.Present();
    }
}

int32_t VQPlayerManager::Add(VQPlayerBase* player)
{
    std::lock_guard<std::mutex> guard(lock_);
    players_.push_back(player);
    return 1;
}

void VQPlayerManager::Remove(VQPlayerBase* player)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Only the first match is erased, and Add does not look for duplicates, so a player added
    // twice needs two calls. An unknown player is ignored.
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
        // Unsigned subtraction stays right when the tick count wraps: last 0xFFFFFFF0 and now 0x10
        // give 32.
        const uint32_t since = now - last;
        if (!first && since <= kTickSpacingMs) {
            // Sleep on the stop event so that StopThread ends the loop at once.
            const uint32_t wait = kTickSpacingMs - since;
            // At since 40 the remainder is 0 and is raised to 1, so the loop sleeps instead of
            // spinning.
            thread.WaitStop(static_cast<int32_t>(wait > 0 ? wait : 1));
            continue;
        }
        first = false;
        DrawAll();
        // The spacing runs from start to start. A pass that took 60 ms is followed by the next one
        // without a wait.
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
    g_manager.store(manager);
    return 1;
}

void VQPlayerManagerDestroy()
{
    std::lock_guard<std::mutex> guard(g_managerLifetime);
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
