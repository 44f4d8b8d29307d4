// The loop filter of a picture on a helper thread, one macroblock row behind
// the reconstruction. After row r is reconstructed the decoder hands over
// the rows before it: nothing reconstructed later reads their samples (intra
// prediction reads only the row just above and the current row, unfiltered),
// and their filtering writes only those rows and the row above them. The
// helper filters in raster order, as the calling thread would; the slice
// waits for it before it ends, so the picture leaves AvsDecodeSlice filtered.
#include "avsdec/avs_context.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

struct AvsFilterThread {
    AvsDecContext* ctx = nullptr;
    std::mutex lock;
    std::condition_variable wake; // a range was handed over, or quit
    std::condition_variable idle; // the handed-over range is filtered
    int done = 0;   // macroblocks before this one are filtered
    int target = 0; // filter up to this one
    bool quit = false;
    std::thread thread;

    void run()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return quit || done < target; });
            if (done >= target)
                return;
            const int from = done, to = target;
            guard.unlock();
            for (int m = from; m < to; ++m)
                AvsFilterOneMacroblock(ctx, m);
            guard.lock();
            done = to;
            if (done >= target)
                idle.notify_all();
        }
    }
};

int AvsFilterThreadCreate(AvsDecContext* ctx)
{
    if (ctx->filter_thread)
        return kAvsOk;
    auto* f = new (std::nothrow) AvsFilterThread();
    if (!f)
        return kAvsFail;
    f->ctx = ctx;
    try {
        f->thread = std::thread([f] { f->run(); });
    } catch (...) {
        delete f;
        return kAvsFail;
    }
    ctx->filter_thread = f;
    return kAvsOk;
}

void AvsFilterThreadDestroy(AvsDecContext* ctx)
{
    AvsFilterThread* f = ctx->filter_thread;
    if (!f)
        return;
    {
        std::lock_guard<std::mutex> guard(f->lock);
        f->quit = true;
        f->wake.notify_all();
    }
    f->thread.join();
    delete f;
    ctx->filter_thread = nullptr;
}

void AvsFilterThreadPost(AvsDecContext* ctx, int from, int upTo)
{
    AvsFilterThread* f = ctx->filter_thread;
    std::lock_guard<std::mutex> guard(f->lock);
    // A range that does not continue the last one (a new slice) is handed
    // over only once the last one was waited for.
    if (f->done >= f->target)
        f->done = f->target = from;
    if (upTo > f->target) {
        f->target = upTo;
        f->wake.notify_all();
    }
}

void AvsFilterThreadWait(AvsDecContext* ctx)
{
    AvsFilterThread* f = ctx->filter_thread;
    if (!f)
        return;
    std::unique_lock<std::mutex> guard(f->lock);
    f->idle.wait(guard, [&] { return f->done >= f->target; });
}
