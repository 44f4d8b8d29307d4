// Player creation, requests, registration, the manager's drawing and the
// timer callback's state filter.
#include "foundation/log.h"
#include "foundation/timer.h"
#include "player/player_api.h"
#include "player/player_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks creation, state requests, failure logging and registration on bare players, then drives
// drawing passes and timer ticks through a fixture that sets up a manager and a current timer.
// Fake renderers attached to minimal players are reached by the manager's passes through Draw and
// Present. They write to the shared log g_events or to counters owned by the test, which are then
// compared with the expected order and number of calls. A player must have both timer and manager
// to register, and Close takes it out of both.
std::mutex g_eventsLock;
std::vector<std::string> g_events;

// Takes the lock because the manager's own thread may append while a test polls the log. Tests
// that read g_events without the lock have stopped that thread first.
void event(const std::string& e)
{
    std::lock_guard<std::mutex> guard(g_eventsLock);
    g_events.push_back(e);
}

// The result given here decides whether Present follows: with 1 a pass logs "draw" and "present",
// with 0 only "draw".
class RecordingRender : public VQPlayerVideoRenderBase {
public:
    explicit RecordingRender(std::string n, int32_t drawResult) : name(std::move(n)), result(drawResult) {}
    int32_t Draw() override
    {
        event("draw " + name);
        return result;
    }
    void Present() override { event("present " + name); }
    std::string name;
    int32_t result;
};

class TestPlayer : public VQPlayerBase {
public:
    TestPlayer() : VQPlayerBase(kVQPlayerDirect) {}
    ~TestPlayer() override
    {
        // Leaving the manager and the timer comes first, so that no pass or tick can reach the
        // renderer freed next or the overrides of an object already half destroyed.
        Close();
        videoRender.reset();
    }
    void OnTimerPresent(int32_t, void*, int32_t) override { ++presents; }
    void OnTimerInterval(int32_t, void*, int32_t) override { ++intervals; }
    int presents = 0;
    int intervals = 0;
};

class ManagerAndTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(VQPlayerManagerCreate(), 1);
        VQTimerSet(&timer);
        // The log is global, so entries of an earlier test would otherwise be compared in this
        // one.
        g_events.clear();
    }
    void TearDown() override
    {
        // The current timer is a member of this fixture, so the global pointer to it has to go
        // before the fixture does.
        VQTimerSet(nullptr);
        VQPlayerManagerDestroy();
    }
    VQTimer timer;
};

TEST(PlayerApi, CreateByKind)
{
    // Kinds 0 to 4 are the whole valid range; 5 and -1 below lie just outside it and give null.
    for (int32_t kind = 0; kind <= 4; ++kind) {
        VQPlayerHandle* h = VQPlayerCreate(kind);
        ASSERT_NE(h, nullptr) << kind;
        EXPECT_EQ(h->object->typeCode, kind);
        EXPECT_EQ(h->object->GetPlayState(), kVQStateIdle);
        EXPECT_EQ(h->object->speed.load(), 0);
        VQPlayerDestroy(h);
    }
    EXPECT_EQ(VQPlayerCreate(5), nullptr);
    EXPECT_EQ(VQPlayerCreate(-1), nullptr);
    VQPlayerDestroy(nullptr);
}

TEST(PlayerApi, RequestsClampSpeed)
{
    VQPlayerHandle* h = VQPlayerCreate(kVQPlayerFile);
    // A speed of 0 is stored as 1, while the 8 below is stored unchanged.
    h->object->SetPlayState(kVQStateFast, 0);
    EXPECT_EQ(h->object->requestedState, kVQStateFast);
    EXPECT_EQ(h->object->requestedSpeed, 1);
    h->object->SetPlayState(kVQStateReverseFast, 8);
    EXPECT_EQ(h->object->requestedSpeed, 8);
    VQPlayerDestroy(h);
}

TEST(PlayerApi, CreateByFileNameFailureIsLoggedOnce)
{
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("vqplayer-log-" + std::to_string(::getpid()));
    // A directory left by an earlier run would break both the check that nothing was logged and
    // the line count.
    fs::remove_all(dir);
    LogSetDirectory(dir.string().c_str());
    EXPECT_EQ(VQPlayerCreateByFileName(0, nullptr), nullptr);
    EXPECT_FALSE(fs::exists(dir)); // a null name logs nothing
    EXPECT_EQ(VQPlayerCreateByFileName(0, "/nonexistent/clip.vqg"), nullptr);
    LogSetDirectory("");
    int lines = 0;
    // Goes through whatever files are there, so the test does not depend on the log file's name.
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            ++lines;
            EXPECT_NE(line.find("$VQPlayerCreateByFileName failed /nonexistent/clip.vqg: no such file"), std::string::npos);
        }
    }
    EXPECT_EQ(lines, 1);
    fs::remove_all(dir);
}

TEST(PlayerApi, RegistrationNeedsTimerAndManager)
{
    // Made without the fixture: the first attempt has no timer, the second has a timer but no
    // manager.
    TestPlayer player;
    VQTimerSet(nullptr);
    EXPECT_EQ(player.RegisterPlayer(), 0);
    VQTimer timer;
    VQTimerSet(&timer);
    EXPECT_EQ(player.RegisterPlayer(), 0); // no manager
    player.Close();
    // A failed registration must not leave the player behind as a timer client.
    EXPECT_EQ(timer.ClientCount(), 0);
    VQTimerSet(nullptr);
}

TEST_F(ManagerAndTimer, DrawsRegisteredPlayersInOrder)
{
    TestPlayer first, second;
    first.videoRender.reset(VQMakeHandle<VQPlayerVideoRenderBase>(new RecordingRender("first", 1)));
    second.videoRender.reset(VQMakeHandle<VQPlayerVideoRenderBase>(new RecordingRender("second", 0)));
    ASSERT_EQ(first.RegisterPlayer(), 1);
    ASSERT_EQ(second.RegisterPlayer(), 1);
    EXPECT_EQ(first.timerSlot, 0);
    EXPECT_EQ(second.timerSlot, 1);
    EXPECT_EQ(first.timerInterval, 40);

    VQPlayerManagerGet()->StopThread(); // drive the passes by hand
    // The manager's thread may already have logged passes between registration and its stop.
    g_events.clear();
    VQPlayerManagerGet()->DrawAll();
    EXPECT_EQ(g_events, (std::vector<std::string>{"draw first", "present first", "draw second"}));

    first.Close();
    g_events.clear();
    VQPlayerManagerGet()->DrawAll();
    EXPECT_EQ(g_events, (std::vector<std::string>{"draw second"}));
    // The second player held slot 1; once the first has closed, it is the only client and is found
    // at index 0.
    EXPECT_EQ(timer.ClientCount(), 1);
    EXPECT_EQ(timer.Client(0).client, &second);
}

// Renderers that may draw on any thread: each cycle counts itself (in the
// test's counters, which outlive the renderer) and notes whether another
// cycle of the same renderer was running.
struct CycleCounts {
    std::atomic<int> draws{0};
    std::atomic<int> presents{0};
    std::atomic<bool> overlapped{false};
};

// Draw sets inCycle and Present clears it, so a Draw that finds it set has run into an unfinished
// cycle. Draw must return 1: without the Present that follows, the flag would stay set and the
// next pass would count as an overlap.
class AnyThreadRender : public VQPlayerVideoRenderBase {
public:
    explicit AnyThreadRender(CycleCounts& c) : counts(c) {}
    bool DrawsOnAnyThread() const override { return true; }
    int32_t Draw() override
    {
        // Reading and setting in one atomic step means that of two simultaneous draws, one is sure
        // to see the other.
        if (inCycle.exchange(true))
            counts.overlapped = true;
        ++counts.draws;
        return 1;
    }
    void Present() override
    {
        ++counts.presents;
        inCycle = false;
    }
    CycleCounts& counts;
    std::atomic<bool> inCycle{false};
};

// Every renderer is drawn once per pass wherever it runs, the pass ends
// only after the last cycle, and renderers bound to the manager's thread
// keep their registration order around the others.
TEST_F(ManagerAndTimer, RenderersDrawingAnywhereAreEachDrawnOncePerPass)
{
    constexpr int kAnywhere = 12;
    VQPlayerManager* manager = VQPlayerManagerGet();
    manager->StopThread(); // the passes are driven by hand
    TestPlayer first, second;
    // The two recording renderers are registered before and after the twelve others, so their
    // order is checked around the parallel work.
    first.videoRender.reset(VQMakeHandle<VQPlayerVideoRenderBase>(new RecordingRender("first", 1)));
    second.videoRender.reset(VQMakeHandle<VQPlayerVideoRenderBase>(new RecordingRender("second", 1)));
    ASSERT_EQ(first.RegisterPlayer(), 1);
    // Declared before the players, so the counters are destroyed after the renderers that refer to
    // them.
    CycleCounts counts[kAnywhere];
    std::vector<std::unique_ptr<TestPlayer>> players;
    for (int i = 0; i < kAnywhere; ++i) {
        players.push_back(std::make_unique<TestPlayer>());
        players.back()->videoRender.reset(
            VQMakeHandle<VQPlayerVideoRenderBase>(new AnyThreadRender(counts[i])));
        ASSERT_EQ(players.back()->RegisterPlayer(), 1);
    }
    ASSERT_EQ(second.RegisterPlayer(), 1);
    EXPECT_GE(manager->DrawThreads(), 1);
    EXPECT_LE(manager->DrawThreads(), VQPlayerManager::kMaxDrawThreads);
    for (int pass = 1; pass <= 3; ++pass) {
        g_events.clear();
        manager->DrawAll();
        EXPECT_EQ(g_events, (std::vector<std::string>{"draw first", "present first", "draw second",
                                                      "present second"}));
        // Read right after DrawAll returns: after pass 2 each counter must be exactly 2, and a
        // pass that returned before its last cycle could show less.
        for (const CycleCounts& c : counts) {
            EXPECT_EQ(c.draws.load(), pass);
            EXPECT_EQ(c.presents.load(), pass);
            EXPECT_FALSE(c.overlapped.load());
        }
    }
    // A player gone between passes is not drawn again.
    players.front()->Close();
    // The fourth pass: the closed player's count stays at 3 while the last one's reaches 4.
    manager->DrawAll();
    EXPECT_EQ(counts[0].draws.load(), 3);
    EXPECT_EQ(counts[kAnywhere - 1].draws.load(), 4);
}

TEST_F(ManagerAndTimer, ThreadTicksAtLeast41MsApart)
{
    TestPlayer player;
    // With a draw result of 0 each tick logs a single event, so three events mean three ticks.
    player.videoRender.reset(VQMakeHandle<VQPlayerVideoRenderBase>(new RecordingRender("p", 0)));
    ASSERT_EQ(player.RegisterPlayer(), 1);
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(g_eventsLock);
            if (g_events.size() >= 3)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Fails the test instead of looping for ever if the manager's thread never draws.
        ASSERT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    }
    // Three ticks need at least two spacings of more than 40 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(80));
    player.Close();
}

uint32_t g_tick = 100;
// Moves on 2 ms at each reading, so time passes without sleeping and the first reading gives 102.
uint32_t fakeNow()
{
    return g_tick += 2;
}

TEST_F(ManagerAndTimer, PausedPlayerGetsNoTimerCalls)
{
    timer.now = fakeNow;
    TestPlayer player;
    ASSERT_EQ(player.RegisterPlayer(), 1);
    // The interval equals the step of fakeNow, so a single tick is enough for a call to fall due.
    timer.SetInterval(2, player.timerSlot, &player);
    for (int32_t s : {kVQStateIdle, kVQStatePause}) {
        player.state = s;
        for (int i = 0; i < 10; ++i)
            timer.Tick();
    }
    EXPECT_EQ(player.presents, 0);
    EXPECT_EQ(player.intervals, 0);
    // Relies on the active states being consecutive values, eight of them; one tick in each gives
    // the 8 calls of either kind expected below. A state added in between changes that number.
    for (int32_t s = kVQStatePlay; s <= kVQStateStepBack; ++s) {
        player.state = s;
        timer.Tick();
    }
    EXPECT_EQ(player.presents, 8);
    EXPECT_EQ(player.intervals, 8);
    player.Close();
}

} // namespace
