/*
 * Works out the decoder thread count afresh on each query, trying the calling thread's value, the
 * process-wide one, then the environment and affinity mask, with a stored 0 meaning "ask the next
 * source".
 */
#include "codec/decoder_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sched.h>

namespace {

std::atomic<int32_t> g_threads{0}; // 0: the default
thread_local int32_t t_threads = 0;  // 0: the engine's count

int32_t usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return CPU_COUNT(&set);
    return 1;
}

} // namespace

void VQSetDecoderThreads(int32_t threads)
{
    g_threads = threads <= 0 ? 0 : std::min(threads, kVQMaxDecoderThreads);
}

int32_t VQDefaultDecoderThreads(const char* text, int32_t cores)
{
    if (text && *text) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // Text left after the number voids it: "12" gives 8, while "4x" and "0" fall back to
        // cores.
        if (*end == '\0' && value >= 1)
            return static_cast<int32_t>(std::min<long>(value, kVQMaxDecoderThreads));
    }
    return std::clamp(cores, 1, kVQMaxDecoderThreads);
}

void VQSetThreadDecoderThreads(int32_t threads)
{
    t_threads = threads <= 0 ? 0 : std::min(threads, kVQMaxDecoderThreads);
}

int32_t VQGetDecoderThreads()
{
    if (t_threads > 0)
        return t_threads;
    // Loaded once, so the value tested is the value returned even if another thread stores a new
    // one in between.
    const int32_t set = g_threads;
    if (set > 0)
        return set;
    return VQDefaultDecoderThreads(std::getenv("VQ_DECODER_THREADS"), usableCores());
}
