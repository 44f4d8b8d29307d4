// Engine start and stop: the process-wide objects every player runs in,
// started in one order and stopped in the reverse one.
#include "player/vqplayer.h"

#include "codec/codec_libraries.h"
#include "codec/decoder_threads.h"
#include "foundation/log.h"
#include "foundation/timer.h"
#include "player/player_manager.h"
#include "render/audio_render_base.h"
#include "render/display_devices.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Guards the running engine's record; held for a whole start or stop, so
// the two never interleave. Called from the application's thread.
std::mutex engineLock;

struct RunningEngine {
    std::unique_ptr<VQTimer> timer;
    bool displays = false; // this start built the display devices
};
std::unique_ptr<RunningEngine> engine;

// The display devices once per process: kept when they exist already, and a
// partial set is released again.
bool startDisplays(VQWindow focus)
{
    if (DisplayDevicesAvailable())
        return false;
    if (!InitDisplayDevices(focus)) {
        ReleaseDisplayDevices();
        return false;
    }
    return true;
}

void stopEngine(RunningEngine& running)
{
    if (running.timer) {
        running.timer->StopTimer();
        VQTimerSet(nullptr);
        running.timer.reset();
    }
    VQPlayerManagerDestroy();
    if (running.displays)
        ReleaseDisplayDevices();
}

} // namespace

int32_t VQEngineStart(const VQEngineOptions* options)
{
    const VQEngineOptions defaults;
    const VQEngineOptions& o = options ? *options : defaults;
    std::lock_guard<std::mutex> guard(engineLock);
    if (engine)
        return 1;
    auto running = std::unique_ptr<RunningEngine>(new (std::nothrow) RunningEngine());
    if (!running)
        return 0;
    if (o.codecLibraries)
        LoadCodecLibraries();
    if (o.decoderThreads > 0)
        VQSetDecoderThreads(o.decoderThreads);
    if (o.encoder)
        LoadEncoderLibrary();
    if (o.displays)
        running->displays = startDisplays(o.focusWindow);
    if (!VQPlayerManagerCreate()) {
        stopEngine(*running);
        return 0;
    }
    running->timer = std::unique_ptr<VQTimer>(new (std::nothrow) VQTimer());
    if (!running->timer || !running->timer->StartTimer()) {
        running->timer.reset();
        stopEngine(*running);
        return 0;
    }
    VQTimerSet(running->timer.get());
    engine = std::move(running);
    return 1;
}

void VQEngineStop()
{
    std::lock_guard<std::mutex> guard(engineLock);
    if (!engine)
        return;
    stopEngine(*engine);
    engine.reset();
}

int32_t VQEngineRunning()
{
    std::lock_guard<std::mutex> guard(engineLock);
    return engine ? 1 : 0;
}

int32_t VQEngineDisplaysAvailable()
{
    return DisplayDevicesAvailable() ? 1 : 0;
}

int32_t VQEngineSetLogDirectory(const char* directory, std::string* why)
{
    return LogSetDirectory(directory, why);
}

void VQEngineSetLogSource(const char* source)
{
    LogSetSource(source);
}

int32_t VQEngineCheckAudioSink(const char* sink, std::string* why)
{
    return VQAudioSinkIsValid(sink ? sink : std::getenv("VQ_AUDIO"), why);
}
