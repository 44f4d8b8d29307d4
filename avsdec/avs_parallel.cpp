// B pictures on worker threads. B pictures are never references, so a B
// picture depends only on its two anchors (their stores, and the co-located
// vectors and types the later one left, copied for the worker): each is
// decoded by a worker context of its own, pointed at the main context's
// anchor stores, while the main context goes on with the next units. The
// main context decodes everything else; before it writes a picture into its
// spare store, the workers reading that store finish (with two B pictures
// between anchors they run together, with one it runs beside the next
// anchor). Every picture is handed out one call late, in the order the
// serial decode gives them.
#include "avsdec/avs_context.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr int kWorkers = 2;
constexpr int kQueueSize = 8;

struct Worker {
    AvsDecContext* ctx = nullptr;
    std::vector<uint8_t> unit; // the access unit (its capacity is kept)
    AvsDecPicture out;
    int got = 0;
    bool queued = false; // its picture waits in the output queue
    // The main context's stores the running picture reads, and the
    // worker's copies of their records (the main context goes on writing
    // the records; the samples stay as they are while the worker reads).
    const AvsPictureBuffer* reads[2] = {};
    AvsPictureBuffer anchors[2];
    std::mutex lock;
    std::condition_variable wake;
    bool job = false;
    bool quit = false;
    std::thread thread;

    void run()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return job || quit; });
            if (!job)
                return;
            guard.unlock();
            got = 0;
            AvsDecodeSerial(ctx, unit.data(), unit.size(), &got, &out);
            guard.lock();
            job = false;
            wake.notify_all();
        }
    }
    void start()
    {
        std::lock_guard<std::mutex> guard(lock);
        job = true;
        wake.notify_all();
    }
    void finish()
    {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait(guard, [&] { return !job; });
    }
};

// A picture owed to the caller: a worker's, or the main context's record
// (with a copy of its planes once its stores may be freed).
struct Entry {
    Worker* worker = nullptr;
    AvsDecPicture picture;
    std::vector<uint8_t> copy;
};

} // namespace

struct AvsParallel {
    Worker workers[kWorkers];
    int next = 0;
    Entry queue[kQueueSize];
    int head = 0;
    int count = 0;
    bool anchorGiven = false; // the drain handed out the held anchor
};

namespace {

void finishAll(AvsParallel& p)
{
    for (Worker& w : p.workers)
        w.finish();
}

// Waits for the workers whose picture reads store.
void finishReaders(AvsParallel& p, const AvsPictureBuffer* store)
{
    for (Worker& w : p.workers)
        if (w.reads[0] == store || w.reads[1] == store)
            w.finish();
}

Entry& push(AvsParallel& p)
{
    Entry& e = p.queue[(p.head + p.count) % kQueueSize];
    ++p.count;
    e.worker = nullptr;
    return e;
}

// The front entry's picture, or false when the queue is empty. Worker
// entries without a picture (a B picture that failed) are passed over.
bool pop(AvsParallel& p, AvsDecPicture* picture)
{
    while (p.count > 0) {
        Entry& e = p.queue[p.head];
        p.head = (p.head + 1) % kQueueSize;
        --p.count;
        if (!e.worker) {
            *picture = e.picture;
            return true;
        }
        e.worker->finish();
        e.worker->queued = false;
        if (e.worker->got) {
            *picture = e.worker->out;
            return true;
        }
    }
    return false;
}

// Copies the planes of the main context's queued pictures: its stores were
// retired by a size change and are freed on the next call.
void keepMainPictures(AvsParallel& p)
{
    for (int i = 0; i < p.count; ++i) {
        Entry& e = p.queue[(p.head + i) % kQueueSize];
        if (e.worker || !e.copy.empty())
            continue;
        AvsDecPicture& pic = e.picture;
        const size_t w = size_t(pic.width), h = size_t(pic.height);
        const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        e.copy.resize(w * h + 2 * cw * ch);
        uint8_t* y = e.copy.data();
        uint8_t* cb = y + w * h;
        uint8_t* cr = cb + cw * ch;
        for (size_t r = 0; r < h; ++r)
            std::memcpy(y + r * w, pic.plane_y + r * size_t(pic.stride_y), w);
        for (size_t r = 0; r < ch; ++r) {
            std::memcpy(cb + r * cw, pic.plane_cb + r * size_t(pic.stride_cb), cw);
            std::memcpy(cr + r * cw, pic.plane_cr + r * size_t(pic.stride_cr), cw);
        }
        pic.plane_y = y;
        pic.plane_cb = cb;
        pic.plane_cr = cr;
        pic.stride_y = int32_t(w);
        pic.stride_cb = pic.stride_cr = int32_t(cw);
    }
}

// Points a worker at the main context's anchors; false when its buffers
// cannot be made.
bool prepare(Worker& w, const AvsDecContext& main)
{
    AvsDecContext& c = *w.ctx;
    if (!c.store[0].memory[0] || c.mb_width != main.mb_width || c.mb_height != main.mb_height) {
        if (AvsAllocBuffers(&c, main.mb_width, main.mb_height) < 0) {
            AvsFreeBuffers(&c);
            return false;
        }
    }
    c.seq = main.seq;
    c.seq_valid = true;
    c.anchor_count = main.anchor_count;
    c.loop_filter_skip = main.loop_filter_skip;
    c.cur = &c.store[0];
    w.anchors[0] = *main.ref0;
    w.anchors[1] = *main.ref1;
    for (AvsPictureBuffer& a : w.anchors)
        for (uint8_t*& m : a.memory)
            m = nullptr; // a view: the main context owns the samples
    c.ref0 = &w.anchors[0];
    c.ref1 = &w.anchors[1];
    c.deferred = nullptr;
    c.work_valid = false;
    c.pic_done = false;
    const size_t total = size_t(main.mb_total);
    std::memcpy(c.col_mv, main.col_mv, 4 * total * sizeof(AvsMv));
    std::memcpy(c.col_type, main.col_type, total);
    return true;
}

// Whether the access unit holds one picture and nothing that touches the
// sequence (a sequence header may free the stores, a video edit code forgets
// the anchors).
bool plainPicture(const uint8_t* data, size_t length)
{
    int headers = 0;
    for (size_t i = 0; i + 3 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const int code = 0x100 | data[i + 3];
        if (code == kAvsIPicture || code == kAvsPbPicture)
            ++headers;
        else if (code == kAvsSequenceHeader || code == kAvsVideoEdit || code > kAvsVideoEdit)
            return false;
        i += 3;
    }
    return headers == 1;
}

// A free worker (its last picture handed out), or null.
Worker* freeWorker(AvsParallel& p)
{
    for (int i = 0; i < kWorkers; ++i) {
        Worker& w = p.workers[(p.next + i) % kWorkers];
        if (!w.queued) {
            p.next = (p.next + i + 1) % kWorkers;
            return &w;
        }
    }
    return nullptr;
}

} // namespace

int AvsParallelCreate(AvsDecContext* ctx)
{
    auto* p = new (std::nothrow) AvsParallel();
    if (!p)
        return kAvsFail;
    for (Worker& w : p->workers) {
        if (AvsDecCreate(&w.ctx) != kAvsOk)
            break;
        try {
            w.thread = std::thread([&w] { w.run(); });
        } catch (...) {
            AvsDecDestroy(w.ctx);
            w.ctx = nullptr;
            break;
        }
    }
    ctx->parallel = p;
    for (Worker& w : p->workers) {
        if (!w.ctx) {
            AvsParallelDestroy(ctx);
            return kAvsFail;
        }
    }
    return kAvsOk;
}

void AvsParallelDestroy(AvsDecContext* ctx)
{
    AvsParallel* p = ctx->parallel;
    if (!p)
        return;
    for (Worker& w : p->workers) {
        if (w.thread.joinable()) {
            {
                std::lock_guard<std::mutex> guard(w.lock);
                w.quit = true;
                w.wake.notify_all();
            }
            w.thread.join();
        }
        AvsDecDestroy(w.ctx);
    }
    delete p;
    ctx->parallel = nullptr;
}

void AvsParallelReset(AvsDecContext* ctx)
{
    AvsParallel* p = ctx->parallel;
    if (!p)
        return;
    finishAll(*p);
    for (Worker& w : p->workers) {
        w.queued = false;
        if (w.ctx)
            AvsDecReset(w.ctx);
    }
    p->count = 0;
    p->anchorGiven = false;
}

int AvsParallelDecode(AvsDecContext* ctx, const uint8_t* data, size_t length, int* got_picture,
                      AvsDecPicture* picture)
{
    AvsParallel& p = *ctx->parallel;
    if (!data || length == 0) {
        finishAll(p);
        if (pop(p, picture)) {
            *got_picture = 1;
            return kAvsOk;
        }
        if (p.anchorGiven)
            return kAvsFail;
        p.anchorGiven = true;
        return AvsDecodeSerial(ctx, nullptr, 0, got_picture, picture);
    }
    p.anchorGiven = false;
    const int64_t timestamp = picture->timestamp;
    // Whatever the unit is, its picture header is read into the spare store.
    finishReaders(p, ctx->cur);
    Worker* w = p.count < kQueueSize - 1 ? freeWorker(p) : nullptr;
    if (w) {
        w->finish();
        if (!ctx->ref0 || !ctx->ref1 || !prepare(*w, *ctx) ||
            !AvsTakeBPicture(ctx, data, length, timestamp))
            w = nullptr;
    }
    if (w) {
        w->unit.assign(data, data + length);
        w->out = AvsDecPicture();
        w->out.timestamp = timestamp;
        w->queued = true;
        w->reads[0] = ctx->ref0;
        w->reads[1] = ctx->ref1;
        push(p).worker = w;
        w->start();
    } else {
        // The picture is decoded into the main context's spare store: the
        // workers reading it finish first (a B picture reads only the two
        // anchors, so it may go on while the next anchor is decoded).
        if (!plainPicture(data, length))
            finishAll(p);
        AvsDecPicture out;
        out.timestamp = timestamp;
        int got = 0;
        AvsDecodeSerial(ctx, data, length, &got, &out);
        if (got) {
            Entry& e = push(p);
            e.picture = out;
            e.copy.clear();
        }
        if (ctx->retired[0])
            keepMainPictures(p);
    }
    if (p.count > 1 && pop(p, picture)) {
        *got_picture = 1;
        return kAvsOk;
    }
    return kAvsFail;
}
