// The engine's interface: creation, the decode call with its start-code
// scan and unit dispatch, picture output order and store rotation, reset,
// drain and destruction.
#include "avsdec/avs_aec.h"
#include "avsdec/avs_context.h"
#include "avsdec/avs_dsp.h"
#include "avsdec/avs_tables.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Turns a buffer of start-code units into at most one output picture per call. The serial decode
// call cuts the buffer at start codes and sends each unit to a handler; headers set up the
// context, and slices fill the current store until the slice decoder sets pic_done. The finished
// picture is then emitted or held as an anchor, and the three stores rotate. A sequence header
// must come before other units, and a picture header before its slices. Output records point into
// the stores, so their planes are borrowed, not copied.
std::once_flag g_tablesOnce;

// Contexts may be created on several threads at once; call_once makes the later callers wait until
// the shared tables are complete.
void initGlobalTables()
{
    std::call_once(g_tablesOnce, [] {
        AvsTablesInit();
        AvsDspInit();
    });
}

// Offset of the first 00 00 01 at or after from, or length if none.
size_t findStartCode(const uint8_t* data, size_t length, size_t from)
{
    size_t i = from;
    while (i + 2 < length) {
        uint8_t c = data[i + 2];
        // A byte above 1 cannot be part of a prefix, so the three positions that would include it
        // are skipped together.
        if (c > 1) {
            i += 3;
        } else if (c == 1) {
            if (data[i] == 0 && data[i + 1] == 0)
                return i;
            i += 3;
        } else {
            // A zero may be the first or second byte of a prefix, so only one position can be
            // ruled out.
            ++i;
        }
    }
    return length;
}

void releaseRetired(AvsDecContext* ctx)
{
    for (uint8_t*& p : ctx->retired) {
        std::free(p);
        p = nullptr;
    }
}

// Width and height are the display size from the sequence header, not the store's size rounded up
// to macroblocks. ctx->seq must therefore still be the header the picture was coded under.
void fillPicture(const AvsDecContext* ctx, const AvsPictureBuffer* s, AvsDecPicture* out)
{
    out->width = ctx->seq.horizontal_size;
    out->height = ctx->seq.vertical_size;
    out->plane_y = s->plane[0];
    out->plane_cb = s->plane[1];
    out->plane_cr = s->plane[2];
    out->stride_y = s->pitch[0];
    out->stride_cb = s->pitch[1];
    out->stride_cr = s->pitch[2];
    out->picture_type = s->type;
    out->picture_structure = s->picture_structure;
    out->top_field_first = s->top_field_first;
    // Drops the field bit: orders 14 and 15 both give distance 7.
    out->picture_distance = s->order / 2;
    out->timestamp = s->timestamp;
    out->timestamp2 = s->timestamp2;
}

// One decode call's output slot: the first picture made available fills the
// caller's record; a second one (possible only after a size change) is owed
// to the caller and handed out by the next call.
struct OutputSlot {
    AvsDecPicture* record;
    int* got;
};

void emit(AvsDecContext* ctx, OutputSlot& slot, AvsPictureBuffer* s)
{
    // Marked even when the picture is only deferred, so a later size change does not emit the same
    // anchor again.
    s->returned = true;
    if (*slot.got) {
        ctx->deferred = s;
        return;
    }
    fillPicture(ctx, s, slot.record);
    *slot.got = 1;
}

// Output and rotation after the last macroblock of a picture.
void finishPicture(AvsDecContext* ctx, OutputSlot& slot)
{
    AvsPictureBuffer* cur = ctx->cur;
    ctx->work_valid = false;
    ctx->pic_done = false;
    // A B picture is shown at once and never becomes a reference; ctx->cur stays put, so the next
    // picture reuses its store.
    if (cur->type == kAvsPictureB) {
        emit(ctx, slot, cur);
        return;
    }
    // Without low_delay a new anchor releases the one before it, which restores display order: for
    // decoding order I0 P3 B1 B2 P6, P3 releases I0, B1 and B2 go straight out, and P6 releases
    // P3.
    if (ctx->seq.low_delay)
        emit(ctx, slot, cur);
    else if (ctx->ref0)
        emit(ctx, slot, ctx->ref0);
    // Picks the next store before ref1 is overwritten. The first anchor leaves store 1 as current,
    // the second store 2; from then on the oldest anchor's store is recycled, as no later picture
    // refers to it.
    if (!ctx->ref0)
        ctx->cur = &ctx->store[1];
    else
        ctx->cur = ctx->ref1 ? ctx->ref1 : &ctx->store[2];
    ctx->ref1 = ctx->ref0;
    ctx->ref0 = cur;
}

bool storesExist(const AvsDecContext* ctx)
{
    return ctx->store[0].memory[0] != nullptr;
}

// Sequence header: a size change hands out the held anchor first, then
// reallocates. Stores that hold the picture handed out by this call (the
// anchor, or a picture finished earlier in the same buffer) are retired
// rather than freed, so that it stays valid until the next call.
int handleSequenceHeader(AvsDecContext* ctx, OutputSlot& slot)
{
    // Parsed into a local copy because an anchor emitted below still needs the old display size
    // from ctx->seq.
    AvsSequenceHeader seq;
    if (AvsParseSequenceHeader(ctx, &seq) < 0)
        return -1;
    int mbWidth = (seq.horizontal_size + 15) / 16;
    // Interlaced sequences code whole field pairs, so the height is rounded
    // to an even number of macroblock rows.
    int mbHeight = seq.progressive_sequence ? (seq.vertical_size + 15) / 16
                                            : 2 * ((seq.vertical_size + 31) / 32);
    if (mbWidth <= 0 || mbHeight <= 0)
        return -1;
    if (!storesExist(ctx) || mbWidth != ctx->mb_width || mbHeight != ctx->mb_height) {
        bool handedOut = false;
        // The record may already be filled from a store retired by an earlier size change in this
        // call. No current plane matches then, and the retired memory is left alone.
        if (*slot.got) {
            for (const AvsPictureBuffer& store : ctx->store)
                handedOut = handedOut || slot.record->plane_y == store.plane[0];
        } else if (ctx->ref0 && !ctx->ref0->returned) {
            emit(ctx, slot, ctx->ref0);
            handedOut = true;
        }
        // A deferred picture lives in the stores being replaced, so the pointer must not outlive
        // them.
        ctx->deferred = nullptr;
        if (handedOut) {
            releaseRetired(ctx);
            for (int s = 0; s < 3; ++s)
                for (int p = 0; p < 3; ++p) {
                    ctx->retired[3 * s + p] = ctx->store[s].memory[p];
                    // Ownership moves to the retired list; clearing the store's pointer prevents a
                    // second free.
                    ctx->store[s].memory[p] = nullptr;
                }
        }
        // Stays false if allocation fails, which makes decodeUnit ignore everything up to the next
        // usable sequence header.
        ctx->seq_valid = false;
        ctx->ref0 = ctx->ref1 = nullptr;
        ctx->work_valid = false;
        if (AvsAllocBuffers(ctx, mbWidth, mbHeight) < 0) {
            AvsFreeBuffers(ctx);
            return -1;
        }
    }
    ctx->seq = seq;
    ctx->seq_valid = true;
    return 0;
}

int handlePictureHeader(AvsDecContext* ctx, int code, int64_t timestamp)
{
    int r = code == kAvsIPicture ? AvsParseIPictureHeader(ctx) : AvsParsePbPictureHeader(ctx);
    AvsInitPicture(ctx);
    if (!ctx->work_valid)
        return -1;
    ctx->cur->timestamp = timestamp;
    ctx->cur->timestamp2 = timestamp;
    if (code == kAvsIPicture)
        ++ctx->anchor_count;
    else if (ctx->anchor_count == 1 && ctx->pic.picture_coding_type == kAvsPictureP)
        ctx->anchor_count = 2;
    return r;
}

int handleSlice(AvsDecContext* ctx, int code, OutputSlot& slot)
{
    // Slices without an open picture, such as those following a completed one, are passed over
    // without an error.
    if (!ctx->work_valid)
        return 0;
    int type = ctx->pic.picture_coding_type;
    if (type == kAvsPictureB && (!ctx->ref0 || !ctx->ref1))
        return 0;
    if (type == kAvsPictureP && !ctx->ref0)
        return 0;
    if (code < kAvsSliceFirst || code > kAvsSliceLast)
        return -1;
    if ((type == kAvsPictureP && ctx->anchor_count < 1) ||
        (type == kAvsPictureB && ctx->anchor_count < 2))
        return -1;
    int r = AvsDecodeSlice(ctx, code);
    if (ctx->pic_done)
        finishPicture(ctx, slot);
    return r;
}

// Dispatches one unit (start code included); true when a picture completed.
bool decodeUnit(AvsDecContext* ctx, const uint8_t* unit, size_t length, int64_t timestamp,
                OutputSlot& slot)
{
    // Needs at least four bytes, which the caller checks before dispatching.
    int code = 0x100 | unit[3];
    const uint8_t* payload = unit + 4;
    size_t payloadLength = length - 4;
    if (code != kAvsSequenceHeader && (!ctx->seq_valid || !storesExist(ctx)))
        return false;
    AvsBitReaderInit(&ctx->br, payload, payloadLength);
    switch (code) {
    case kAvsSequenceHeader:
        handleSequenceHeader(ctx, slot);
        return false;
    case kAvsSequenceEnd:
    case kAvsUserData:
    case kAvsExtension:
        return false;
    case kAvsIPicture:
    case kAvsPbPicture:
        handlePictureHeader(ctx, code, timestamp);
        return false;
    case kAvsVideoEdit:
        ctx->anchor_count = 0;
        return false;
    default: {
        // Completion shows either as a newly filled record or, when an owed picture already took
        // it, as a newly deferred one. A first anchor that is merely held reports false, so
        // scanning goes on.
        int before = *slot.got;
        bool hadDeferred = ctx->deferred != nullptr;
        handleSlice(ctx, code, slot);
        return *slot.got != before || (ctx->deferred != nullptr && !hadDeferred);
    }
    }
}

} // namespace

int AvsDecCreate(AvsDecContext** ctx)
{
    if (!ctx)
        return kAvsFail;
    initGlobalTables();
    AvsDecContext* c = new (std::nothrow) AvsDecContext();
    if (!c)
        return kAvsFail;
    std::memset(c->coef, 0, sizeof(c->coef));
    std::memset(c->wq_matrix, 0, sizeof(c->wq_matrix));
    *ctx = c;
    return kAvsOk;
}

int AvsDecDecode(AvsDecContext* ctx, const uint8_t* data, size_t length, int* got_picture,
                 AvsDecPicture* picture)
{
    if (got_picture)
        *got_picture = 0;
    if (!ctx || !got_picture || !picture)
        return kAvsFail;
    if (ctx->parallel)
        return AvsParallelDecode(ctx, data, length, got_picture, picture);
    return AvsDecodeSerial(ctx, data, length, got_picture, picture);
}

bool AvsTakeBPicture(AvsDecContext* ctx, const uint8_t* data, size_t length, int64_t timestamp)
{
    if (!ctx->seq_valid || !storesExist(ctx) || !ctx->ref0 || !ctx->ref1 || ctx->anchor_count < 2 ||
        ctx->work_valid || ctx->deferred || ctx->slice_hook)
        return false;
    // The value length means that no picture header has been found yet.
    size_t header = length, headerEnd = length;
    bool slices = false;
    size_t start = findStartCode(data, length, 0);
    while (start < length) {
        const size_t next = findStartCode(data, length, start + 3);
        if (next - start >= 4) {
            const int code = 0x100 | data[start + 3];
            if (code == kAvsPbPicture) {
                // A second picture header, or a slice ahead of the header, disqualifies the unit.
                if (header != length)
                    return false;
                header = start;
                headerEnd = next;
            } else if (code >= kAvsSliceFirst && code <= kAvsSliceLast) {
                if (header == length)
                    return false;
                slices = true;
            } else if (code != kAvsUserData && code != kAvsExtension && code != kAvsSequenceEnd) {
                return false;
            }
        }
        start = next;
    }
    if (header == length || !slices)
        return false;
    // The header as the serial decode reads it: parsing it again there, when
    // the picture is not taken, gives the same state.
    AvsBitReaderInit(&ctx->br, data + header + 4, headerEnd - header - 4);
    AvsParsePbPictureHeader(ctx);
    if (ctx->pic.picture_coding_type != kAvsPictureB)
        return false;
    AvsInitPicture(ctx);
    if (!ctx->work_valid)
        return false;
    ctx->cur->timestamp = timestamp;
    ctx->cur->timestamp2 = timestamp;
    // As finishPicture leaves a B picture.
    ctx->work_valid = false;
    ctx->pic_done = false;
    ctx->cur->returned = true;
    return true;
}

int AvsDecodeSerial(AvsDecContext* ctx, const uint8_t* data, size_t length, int* got_picture,
                    AvsDecPicture* picture)
{
    *got_picture = 0;
    releaseRetired(ctx);
    OutputSlot slot{picture, got_picture};
    if (!data || length == 0) {
        // An empty call drains: the owed picture goes first, otherwise the most recent anchor.
        AvsPictureBuffer* held = ctx->deferred ? ctx->deferred : ctx->ref0;
        ctx->deferred = nullptr;
        if (!held)
            return kAvsFail;
        fillPicture(ctx, held, picture);
        held->returned = true;
        *got_picture = 1;
        return kAvsOk;
    }
    if (ctx->deferred) {
        AvsPictureBuffer* owed = ctx->deferred;
        ctx->deferred = nullptr;
        emit(ctx, slot, owed);
    }
    int64_t timestamp = picture->timestamp;
    size_t start = findStartCode(data, length, 0);
    while (start < length) {
        size_t next = findStartCode(data, length, start + 3);
        if (next - start >= 4) {
            // Units after the completed picture are not read, so the caller has to pass them
            // again.
            if (decodeUnit(ctx, data + start, next - start, timestamp, slot))
                break;
        }
        start = next;
    }
    // Also the result when the data only yielded headers or a first anchor that is being held.
    if (!*got_picture)
        return kAvsFail;
    picture->bit_rate = int32_t(ctx->seq.bit_rate);
    return kAvsOk;
}

int AvsDecReset(AvsDecContext* ctx)
{
    if (!ctx)
        return kAvsFail;
    AvsParallelReset(ctx);
    releaseRetired(ctx);
    ctx->anchor_count = 0;
    for (AvsPictureBuffer& r : ctx->ref)
        r = AvsPictureBuffer();
    for (AvsPictureBuffer& s : ctx->store) {
        s.order = 0;
        s.returned = false;
    }
    // The rotation in finishPicture expects the first anchor in store 0, since it moves on to
    // store 1.
    ctx->cur = &ctx->store[0];
    ctx->ref0 = ctx->ref1 = nullptr;
    ctx->deferred = nullptr;
    // A picture interrupted by the reset is abandoned: its later slices have
    // no picture header and are ignored.
    ctx->work_valid = false;
    ctx->pic_done = false;
    std::memset(ctx->coef, 0, sizeof(ctx->coef));
    return kAvsOk;
}

void AvsDecDestroy(AvsDecContext* ctx)
{
    if (!ctx)
        return;
    AvsParallelDestroy(ctx);
    // The stores gave up their pointers to retired planes, so these need their own release.
    releaseRetired(ctx);
    AvsFreeBuffers(ctx);
    AvsAecFree(ctx);
    delete ctx;
}

int AvsDecSetLoopFilterSkip(AvsDecContext* ctx, int loop_filter_skip)
{
    if (!ctx || loop_filter_skip < 0)
        return kAvsFail;
    ctx->loop_filter_skip = loop_filter_skip;
    return kAvsOk;
}

int AvsDecSetThreads(AvsDecContext* ctx, int threads)
{
    if (!ctx || threads < 1)
        return kAvsFail;
    if (threads == 1) {
        AvsParallelDestroy(ctx);
        return kAvsOk;
    }
    // Every count above 1 has the same effect, and nothing changes if threading is already on.
    return ctx->parallel || AvsParallelCreate(ctx) == kAvsOk ? kAvsOk : kAvsFail;
}
