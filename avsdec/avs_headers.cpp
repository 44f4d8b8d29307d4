// Sequence, picture and slice headers; allocation of the picture stores and
// line buffers; picture and reference set-up; the slice start.
#include "avsdec/avs_context.h"
#include "avsdec/avs_tables.h"

#include <cstdlib>
#include <cstring>

namespace {

// Largest picture the engine allocates stores for (a hostile header must
// not make it reserve gigabytes).
constexpr int kMaxDimension = 8192;
// Both limits apply together. A picture of 8192 by 8192 passes the limit on each side but exceeds
// the 35,389,440 samples allowed here.
constexpr int64_t kMaxSamples = int64_t(8192) * 4320;

// Both ends are included. The callers in this code pass 64, so a coded offset of 70 becomes 64 and
// the header stays usable instead of being refused.
int clampOffset(int v, int limit)
{
    return v < -limit ? -limit : (v > limit ? limit : v);
}

// The caller owns the memory and releases it with std::free. A size of zero still requests 32
// bytes, so a null result means failure and not an empty request.
void* alignedZeroed(size_t size)
{
    void* p = nullptr;
    if (posix_memalign(&p, 32, size ? size : 32) != 0)
        return nullptr;
    std::memset(p, 0, size);
    return p;
}

// Both picture header parsers end here, with the reader at the first bit after their own fields.
// ctx->pic is reused from picture to picture, so each optional field gets its default before the
// test that may skip reading it.
void parseCommonTail(AvsDecContext* ctx)
{
    AvsBitReader* br = &ctx->br;
    AvsPictureHeader& h = ctx->pic;
    h.loop_filter_disable = int(AvsReadBit(br));
    h.loop_filter_parameter_flag = 0;
    h.alpha_c_offset = 0;
    h.beta_offset = 0;
    if (!h.loop_filter_disable) {
        h.loop_filter_parameter_flag = int(AvsReadBit(br));
        if (h.loop_filter_parameter_flag) {
            h.alpha_c_offset = clampOffset(AvsReadSe(br), 64);
            h.beta_offset = clampOffset(AvsReadSe(br), 64);
        }
    }
    // These defaults must be set before the profile test below, because other profiles return
    // there without reading any of this part. With weighting_quant_flag at 0, applyResidual uses
    // plain dequantisation.
    h.weighting_quant_flag = 0;
    h.chroma_quant_param_disable = 1;
    h.chroma_quant_param_delta_cb = 0;
    h.chroma_quant_param_delta_cr = 0;
    h.weighting_quant_param_index = 0;
    h.weighting_quant_model = 0;
    std::memset(h.weighting_quant_param_delta1, 0, sizeof(h.weighting_quant_param_delta1));
    std::memset(h.weighting_quant_param_delta2, 0, sizeof(h.weighting_quant_param_delta2));
    h.aec_enable = 0;
    if (ctx->seq.profile_id != kAvsProfileGuangdian)
        return;
    h.weighting_quant_flag = int(AvsReadBit(br));
    if (h.weighting_quant_flag) {
        AvsReadBit(br); // reserved
        h.chroma_quant_param_disable = int(AvsReadBit(br));
        if (!h.chroma_quant_param_disable) {
            h.chroma_quant_param_delta_cb = clampOffset(AvsReadSe(br), 64);
            h.chroma_quant_param_delta_cr = clampOffset(AvsReadSe(br), 64);
        }
        h.weighting_quant_param_index = int(AvsReadBits(br, 2));
        h.weighting_quant_model = int(AvsReadBits(br, 2));
        // Only indices 1 and 2 are followed by six deltas in the stream. For 0 and 3 the pointer
        // stays null and no bits are consumed, so aec_enable is still read from its right
        // position.
        int* deltas = h.weighting_quant_param_index == 1   ? h.weighting_quant_param_delta1
                      : h.weighting_quant_param_index == 2 ? h.weighting_quant_param_delta2
                                                           : nullptr;
        if (deltas)
            for (int i = 0; i < 6; ++i)
                deltas[i] = AvsReadSe(br);
    }
    h.aec_enable = int(AvsReadBit(br));
}

// Parameter numbers (0..5) of the weighted-quantisation models, rows 0..5;
// rows 6 and 7 are all 5.
constexpr uint8_t kWqModels[4][6][8] = {
    {{0, 0, 0, 4, 4, 4, 5, 5}, {0, 0, 3, 3, 3, 3, 5, 5}, {0, 3, 2, 2, 1, 1, 5, 5},
     {4, 3, 2, 2, 1, 5, 5, 5}, {4, 3, 1, 1, 5, 5, 5, 5}, {4, 3, 1, 5, 5, 5, 5, 5}},
    {{0, 0, 0, 4, 4, 4, 5, 5}, {0, 0, 4, 4, 4, 4, 5, 5}, {0, 3, 2, 2, 2, 1, 5, 5},
     {3, 3, 2, 2, 1, 5, 5, 5}, {3, 3, 2, 1, 5, 5, 5, 5}, {3, 3, 1, 5, 5, 5, 5, 5}},
    {{0, 0, 0, 4, 4, 3, 5, 5}, {0, 0, 4, 4, 3, 2, 5, 5}, {0, 4, 4, 3, 2, 1, 5, 5},
     {4, 4, 3, 2, 1, 5, 5, 5}, {4, 3, 2, 1, 5, 5, 5, 5}, {3, 2, 1, 5, 5, 5, 5, 5}},
    {{0, 0, 0, 3, 2, 1, 5, 5}, {0, 0, 4, 3, 2, 1, 5, 5}, {0, 4, 4, 3, 2, 1, 5, 5},
     {3, 3, 3, 3, 2, 5, 5, 5}, {2, 2, 2, 2, 5, 5, 5, 5}, {1, 1, 1, 5, 5, 5, 5, 5}},
};
// A weight of 128 is neutral: applyResidual multiplies by it and then shifts right by 3 and by 4
// bits, which divides by 128 again. The flat first set therefore changes nothing.
constexpr uint8_t kWqDefaultSets[3][6] = {
    {128, 128, 128, 128, 128, 128},
    {135, 143, 143, 160, 160, 213},
    {128, 98, 106, 116, 116, 128},
};

// Expands six parameters into 64 weights through two lookups: the model gives a parameter number
// for the position, and the set gives its weight. With index 1, zero deltas and model 0, position
// 10 is row 1, column 2, so parameter 3 and weight 160.
void buildWeightingMatrix(AvsDecContext* ctx)
{
    const AvsPictureHeader& h = ctx->pic;
    uint8_t sets[3][6];
    // The deltas are added to a local copy, so they apply to the defaults for each picture and do
    // not add up over time. The sums are kept in eight bits: 128 plus 200 is stored as 72.
    std::memcpy(sets, kWqDefaultSets, sizeof(sets));
    for (int i = 0; i < 6; ++i) {
        if (h.weighting_quant_param_index == 1)
            sets[1][i] = uint8_t(sets[1][i] + h.weighting_quant_param_delta1[i]);
        if (h.weighting_quant_param_index == 2)
            sets[2][i] = uint8_t(sets[2][i] + h.weighting_quant_param_delta2[i]);
    }
    // The reserved index 3 selects the flat set.
    int index = h.weighting_quant_param_index < 3 ? h.weighting_quant_param_index : 0;
    const uint8_t(*model)[8] = kWqModels[h.weighting_quant_model & 3];
    for (int j = 0; j < 64; ++j) {
        int row = j >> 3, col = j & 7;
        int param = row < 6 ? model[row][col] : 5;
        ctx->wq_matrix[j] = sets[index][param];
    }
}

// A field of a store: which = 0 the field first in time, 1 the second.
AvsPictureBuffer fieldOf(const AvsPictureBuffer& s, int which)
{
    AvsPictureBuffer f = s;
    // Converts order in time to line parity. With top_field_first set the second field is the
    // bottom one, otherwise the first is.
    bool bottom = s.top_field_first ? which == 1 : which == 0;
    for (int p = 0; p < 3; ++p) {
        if (bottom && f.plane[p])
            f.plane[p] += s.pitch[p];
        f.pitch[p] = s.pitch[p] * 2;
        // A view must not own memory; only the entries of ctx->store are freed.
        f.memory[p] = nullptr;
    }
    f.height = s.height / 2;
    // AvsInitPicture gives stores even orders, which leaves the odd number for the second field: a
    // store of order 8 has fields 8 and 9.
    f.order = s.order + which;
    return f;
}

// The frame counterpart of fieldOf: the plane pointers stay valid while the store lives, and the
// ownership pointers are cleared so that a view can be overwritten freely.
AvsPictureBuffer viewOf(const AvsPictureBuffer& s)
{
    AvsPictureBuffer v = s;
    for (uint8_t*& m : v.memory)
        m = nullptr;
    return v;
}

// A distance of zero occurs when a reference is missing or has the same order. The factor then
// becomes 0, without a division by zero.
int divideOrZero(int num, int d)
{
    return d ? num / d : 0;
}

// Reference order values a non-B picture keeps for direct mode of later B
// pictures.
void recordReferenceOrders(AvsDecContext* ctx)
{
    AvsPictureBuffer* cur = ctx->cur;
    int own = cur->order;
    // An intra picture has no earlier references, so its own order fills all entries. In
    // setupColocated a frame then gives distance 0 and scale 0, while the second field of a pair
    // gives distance 1 and scale 16384.
    if (ctx->pic.picture_coding_type == kAvsPictureI) {
        for (int i = 0; i < 4; ++i) {
            cur->ref_order[i] = own;
            cur->ref_order_field[0][i] = own;
            cur->ref_order_field[1][i] = own;
        }
        return;
    }
    // A missing reference 0 falls back to the picture's own order, and a missing reference 1 to
    // that of reference 0, so the entries are defined in either case.
    int r0 = ctx->ref0 ? ctx->ref0->order : own;
    int r1 = ctx->ref1 ? ctx->ref1->order : r0;
    cur->ref_order[0] = r0;
    cur->ref_order[1] = r1;
    cur->ref_order[2] = r0;
    cur->ref_order[3] = r1;
    // The entries follow the record order that AvsSetupReferences uses for P fields, since a
    // stored vector's ref indexes them later. For own order 8 and references 4 and 2, the first
    // field gets 5, 4, 3, 2 and the second 8, 5, 4, 3.
    const int first[4] = {r0 + 1, r0, r1 + 1, r1};
    const int second[4] = {own, r0 + 1, r0, r1 + 1};
    for (int i = 0; i < 4; ++i) {
        cur->ref_order_field[0][i] = first[i];
        cur->ref_order_field[1][i] = second[i];
    }
}

// Co-located picture of direct mode: reference 0, or the matching field.
void setupColocated(AvsDecContext* ctx)
{
    const AvsPictureBuffer* col = ctx->ref0;
    if (!col)
        return;
    ctx->col_is_field = col->picture_structure == 0;
    if (!ctx->field_pair) {
        // A frame B picture over a field pair uses the top field.
        ctx->col_field = ctx->col_is_field ? (col->top_field_first ? 0 : 1) : 0;
    } else {
        // Each field of a B pair takes the co-located field with the same place in time. With
        // pb_field_enhanced_flag set, the second field takes the first one instead.
        ctx->col_field = ctx->second_field;
        if (ctx->second_field && ctx->pic.pb_field_enhanced_flag)
            ctx->col_field = 0;
    }
    if (ctx->col_is_field) {
        ctx->col_order = col->order + ctx->col_field;
        ctx->col_ref_order = col->ref_order_field[ctx->col_field];
    } else {
        ctx->col_order = col->order;
        ctx->col_ref_order = col->ref_order;
    }
    // The scale is 16384 divided by the distance the co-located vector spans, for use in
    // directForward. Orders wrap at 512, so the mask keeps the distance positive: order 2 against
    // 510 gives 4, and the scale is 4096.
    for (int r = 0; r < 4; ++r)
        ctx->direct_scale[r] = divideOrZero(16384, (ctx->col_order - ctx->col_ref_order[r]) & 511);
}

// Turns the records of ctx->ref into forward and backward lists with their distances and weight
// slots. It reads work_picture.order and field_pair, so AvsSetupReferences calls it last, after
// the views are in place.
void buildLists(AvsDecContext* ctx)
{
    ctx->fwd = AvsRefList();
    ctx->bwd = AvsRefList();
    int n = ctx->field_pair ? 4 : 2;
    int cur = ctx->work_picture.order;
    bool isB = ctx->pic.picture_coding_type == kAvsPictureB;
    int dist[4];
    // Backward records (reference 0 side of a B picture) count forward in time.
    const int backwardRecords = isB ? (ctx->field_pair ? 2 : 1) : 0;
    for (int i = 0; i < 4; ++i) {
        const AvsPictureBuffer& r = ctx->ref[i];
        int d = i < backwardRecords ? r.order - cur : cur - r.order;
        // A cleared record has a null plane and gets distance 0, which the scaling code turns into
        // a zero vector or factor.
        dist[i] = r.plane[0] ? (d & 511) : 0;
    }
    if (!isB) {
        for (int k = 0; k < n; ++k) {
            ctx->fwd.rec[k] = &ctx->ref[k];
            ctx->fwd.dist[k] = dist[k];
            ctx->fwd.weight_index[k] = k;
        }
        ctx->fwd.count = n;
        return;
    }
    // In a B frame, record 1 is the forward reference and record 0 the backward one, but the slice
    // header's weights put forward first. weight_index bridges the two orders.
    if (!ctx->field_pair) {
        ctx->fwd.rec[0] = &ctx->ref[1];
        ctx->fwd.dist[0] = dist[1];
        ctx->fwd.weight_index[0] = 0;
        ctx->bwd.rec[0] = &ctx->ref[0];
        ctx->bwd.dist[0] = dist[0];
        ctx->bwd.weight_index[0] = 1;
        ctx->fwd.count = ctx->bwd.count = 1;
    } else {
        // For fields the weights alternate between the directions: forward records use slots 0 and
        // 2, backward records 1 and 3.
        for (int k = 0; k < 2; ++k) {
            ctx->fwd.rec[k] = &ctx->ref[2 + k];
            ctx->fwd.dist[k] = dist[2 + k];
            ctx->fwd.weight_index[k] = 2 * k;
            ctx->bwd.rec[k] = &ctx->ref[k];
            ctx->bwd.dist[k] = dist[k];
            ctx->bwd.weight_index[k] = 2 * k + 1;
        }
        ctx->fwd.count = ctx->bwd.count = 2;
    }
    // Forward field k is paired with backward field 1 - k. The division comes first and truncates:
    // distances 2 and 4 give 256 * 4 = 1024, which deriveSymmetric applies as a factor of two, but
    // 6 and 6 give 510, not 512.
    for (int k = 0; k < ctx->fwd.count; ++k) {
        int b = ctx->field_pair ? 1 - k : 0;
        ctx->sym_factor[k] = divideOrZero(512, ctx->fwd.dist[k]) * ctx->bwd.dist[b];
    }
    setupColocated(ctx);
}

} // namespace

// Returns 0 on success and -1 on a refused header. Fields are parsed into a local copy and stored
// only at the end, so a refused header leaves the caller's values as they were.
int AvsParseSequenceHeader(AvsDecContext* ctx, AvsSequenceHeader* out)
{
    AvsBitReader* br = &ctx->br;
    AvsSequenceHeader s;
    s.profile_id = int(AvsReadBits(br, 8));
    if (s.profile_id != kAvsProfileJizhun && s.profile_id != kAvsProfileGuangdian)
        return -1;
    s.level_id = int(AvsReadBits(br, 8));
    if (s.level_id > kAvsLevelMax)
        return -1;
    s.progressive_sequence = int(AvsReadBit(br));
    s.horizontal_size = int(AvsReadBits(br, 14));
    s.vertical_size = int(AvsReadBits(br, 14));
    s.chroma_format = int(AvsReadBits(br, 2));
    s.sample_precision = int(AvsReadBits(br, 3));
    s.aspect_ratio = int(AvsReadBits(br, 4));
    s.frame_rate_code = int(AvsReadBits(br, 4));
    // The bit rate is split around a marker bit, with the low 18 bits first and the high 12 bits
    // after it.
    uint32_t lower = AvsReadBits(br, 18);
    AvsReadBit(br); // marker
    uint32_t upper = AvsReadBits(br, 12);
    s.bit_rate = (upper << 18) + lower;
    s.low_delay = int(AvsReadBit(br));
    AvsReadBit(br); // marker
    s.bbv_buffer_size = int(AvsReadBits(br, 18));
    if (AvsReadBits(br, 3) != 0)
        return -1;
    // The 14-bit sizes can reach 16383, so they are checked before the header is accepted. The
    // product is formed in 64 bits to match the sample limit.
    if (s.horizontal_size <= 0 || s.vertical_size <= 0 || s.horizontal_size > kMaxDimension ||
        s.vertical_size > kMaxDimension ||
        int64_t(s.horizontal_size) * s.vertical_size > kMaxSamples)
        return -1;
    *out = s;
    return 0;
}

int AvsParseIPictureHeader(AvsDecContext* ctx)
{
    AvsBitReader* br = &ctx->br;
    AvsPictureHeader& h = ctx->pic;
    h.picture_coding_type = kAvsPictureI;
    h.picture_reference_flag = 1;
    h.advanced_pred_mode_disable = 1;
    h.no_forward_reference_flag = 0;
    h.pb_field_enhanced_flag = 0;
    h.bbv_delay = int(AvsReadBits(br, 16));
    if (ctx->seq.profile_id == kAvsProfileGuangdian) {
        AvsReadBit(br);
        h.bbv_delay_extension = int(AvsReadBits(br, 7));
    }
    h.time_code_flag = int(AvsReadBit(br));
    h.time_code = h.time_code_flag ? int(AvsReadBits(br, 24)) : 0;
    AvsReadBit(br); // marker
    h.picture_distance = int(AvsReadBits(br, 8));
    if (ctx->seq.low_delay)
        h.bbv_check_times = int(AvsReadUe(br));
    h.progressive_frame = int(AvsReadBit(br));
    // A progressive frame is a frame picture by definition, so the structure bit is present only
    // for interlaced ones. Reading it regardless would shift every later field.
    h.picture_structure = h.progressive_frame ? 1 : int(AvsReadBit(br));
    h.top_field_first = int(AvsReadBit(br));
    h.repeat_first_field = int(AvsReadBit(br));
    h.fixed_picture_qp = int(AvsReadBit(br));
    h.picture_qp = int(AvsReadBits(br, 6));
    h.skip_mode_flag =
        (!h.progressive_frame && !h.picture_structure) ? int(AvsReadBit(br)) : 0;
    int reserved = int(AvsReadBits(br, 4));
    // The tail sits at fixed positions, so it is read even when the reserved
    // bits are wrong; the header is reported as faulty but used.
    parseCommonTail(ctx);
    return reserved ? -1 : 0;
}

int AvsParsePbPictureHeader(AvsDecContext* ctx)
{
    AvsBitReader* br = &ctx->br;
    AvsPictureHeader& h = ctx->pic;
    h.bbv_delay = int(AvsReadBits(br, 16));
    if (ctx->seq.profile_id == kAvsProfileGuangdian) {
        AvsReadBit(br);
        h.bbv_delay_extension = int(AvsReadBits(br, 7));
    }
    // The two bits are not checked here. AvsInitPicture turns down a value above kAvsPictureB, so
    // the rest of the header can still be read.
    h.picture_coding_type = int(AvsReadBits(br, 2));
    h.time_code_flag = 0;
    h.picture_distance = int(AvsReadBits(br, 8));
    if (ctx->seq.low_delay)
        h.bbv_check_times = int(AvsReadUe(br));
    h.progressive_frame = int(AvsReadBit(br));
    h.picture_structure = 1;
    h.advanced_pred_mode_disable = 1;
    if (!h.progressive_frame) {
        h.picture_structure = int(AvsReadBit(br));
        if (!h.picture_structure)
            h.advanced_pred_mode_disable = int(AvsReadBit(br));
    }
    h.top_field_first = int(AvsReadBit(br));
    h.repeat_first_field = int(AvsReadBit(br));
    h.fixed_picture_qp = int(AvsReadBit(br));
    h.picture_qp = int(AvsReadBits(br, 6));
    // A B frame does not carry this bit and keeps the default of 1; P pictures and B field pairs
    // do carry it.
    h.picture_reference_flag = 1;
    if (!(h.picture_coding_type == kAvsPictureB && h.picture_structure == 1))
        h.picture_reference_flag = int(AvsReadBit(br));
    h.no_forward_reference_flag = int(AvsReadBit(br));
    h.pb_field_enhanced_flag = int(AvsReadBit(br));
    int reserved = int(AvsReadBits(br, 2));
    h.skip_mode_flag = int(AvsReadBit(br));
    parseCommonTail(ctx);
    return reserved ? -1 : 0;
}

// May be called repeatedly and after a partly failed allocation: freeing null is harmless, and
// each pointer is cleared once released. The plane pointers lie inside the memory blocks and are
// never freed themselves.
void AvsFreeBuffers(AvsDecContext* ctx)
{
    for (AvsPictureBuffer& s : ctx->store) {
        for (uint8_t*& m : s.memory) {
            std::free(m);
            m = nullptr;
        }
        s = AvsPictureBuffer();
    }
    std::free(ctx->top_mv[0]);
    std::free(ctx->top_mv[1]);
    std::free(ctx->top_intra);
    std::free(ctx->mb_info);
    std::free(ctx->col_mv);
    std::free(ctx->col_type);
    std::free(ctx->edge_scratch);
    std::free(ctx->top_mvd[0]);
    std::free(ctx->top_mvd[1]);
    std::free(ctx->aec_top_cbp);
    std::free(ctx->aec_top_chroma);
    std::free(ctx->aec_top_type);
    ctx->top_mvd[0] = ctx->top_mvd[1] = nullptr;
    ctx->aec_top_cbp = ctx->aec_top_chroma = ctx->aec_top_type = nullptr;
    ctx->top_mv[0] = ctx->top_mv[1] = nullptr;
    ctx->top_intra = nullptr;
    ctx->mb_info = nullptr;
    ctx->col_mv = nullptr;
    ctx->col_type = nullptr;
    ctx->edge_scratch = nullptr;
    ctx->mb_width = ctx->mb_height = ctx->mb_total = ctx->mb_half = 0;
    // The picture pointers may still refer to entries that were just cleared, so they go back to
    // their starting state.
    ctx->cur = &ctx->store[0];
    ctx->ref0 = ctx->ref1 = nullptr;
    ctx->deferred = nullptr;
    ctx->work_valid = false;
}

// Dimensions are in macroblocks. Returns -1 as soon as memory runs out; what was obtained by then
// stays in the context, where AvsFreeBuffers or the next call here releases it.
int AvsAllocBuffers(AvsDecContext* ctx, int mbWidth, int mbHeight)
{
    AvsFreeBuffers(ctx);
    ctx->mb_width = mbWidth;
    ctx->mb_height = mbHeight;
    ctx->mb_total = mbWidth * mbHeight;
    ctx->mb_half = ctx->mb_total / 2;
    size_t total = size_t(ctx->mb_total);
    // Two 8x8 columns per macroblock, plus four spare entries.
    size_t lineMvs = size_t(2 * mbWidth + 4);
    ctx->top_mv[0] = static_cast<AvsMv*>(alignedZeroed(lineMvs * sizeof(AvsMv)));
    ctx->top_mv[1] = static_cast<AvsMv*>(alignedZeroed(lineMvs * sizeof(AvsMv)));
    ctx->top_intra = static_cast<int8_t*>(alignedZeroed(size_t(2 * mbWidth + 4)));
    ctx->mb_info = static_cast<AvsMbFilterInfo*>(alignedZeroed(total * sizeof(AvsMbFilterInfo)));
    ctx->col_mv = static_cast<AvsMv*>(alignedZeroed(4 * total * sizeof(AvsMv)));
    ctx->col_type = static_cast<uint8_t*>(alignedZeroed(total));
    ctx->edge_scratch = static_cast<uint8_t*>(alignedZeroed(4096));
    ctx->top_mvd[0] = static_cast<AvsMvd*>(alignedZeroed(lineMvs * sizeof(AvsMvd)));
    ctx->top_mvd[1] = static_cast<AvsMvd*>(alignedZeroed(lineMvs * sizeof(AvsMvd)));
    ctx->aec_top_cbp = static_cast<uint8_t*>(alignedZeroed(size_t(mbWidth)));
    ctx->aec_top_chroma = static_cast<uint8_t*>(alignedZeroed(size_t(mbWidth)));
    ctx->aec_top_type = static_cast<uint8_t*>(alignedZeroed(size_t(mbWidth)));
    if (!ctx->top_mv[0] || !ctx->top_mv[1] || !ctx->top_intra || !ctx->mb_info || !ctx->col_mv ||
        !ctx->col_type || !ctx->edge_scratch || !ctx->top_mvd[0] || !ctx->top_mvd[1] ||
        !ctx->aec_top_cbp || !ctx->aec_top_chroma || !ctx->aec_top_type)
        return -1;
    // Zeroed memory would read as a valid zero vector with reference 0, so the entries are marked
    // as not available.
    for (int list = 0; list < 2; ++list)
        for (size_t i = 0; i < lineMvs; ++i)
            ctx->top_mv[list][i] = kAvsMvNotAvailable;
    int width = mbWidth * 16, height = mbHeight * 16;
    for (AvsPictureBuffer& s : ctx->store) {
        s.width = width;
        s.height = height;
        // Each luma plane has a border of 16 samples on every side and each chroma plane one of 8.
        // At 45 macroblocks the width is 720 and the pitch 752, so plane[0] starts 16 * 752 + 16 =
        // 12048 bytes into its memory.
        s.pitch[0] = width + 32;
        s.pitch[1] = s.pitch[2] = width / 2 + 16;
        size_t lumaSize = size_t(s.pitch[0]) * size_t(height + 32);
        size_t chromaSize = size_t(s.pitch[1]) * size_t(height / 2 + 16);
        for (int p = 0; p < 3; ++p) {
            s.memory[p] = static_cast<uint8_t*>(alignedZeroed(p ? chromaSize : lumaSize));
            if (!s.memory[p])
                return -1;
        }
        s.plane[0] = s.memory[0] + 16 * s.pitch[0] + 16;
        s.plane[1] = s.memory[1] + 8 * s.pitch[1] + 8;
        s.plane[2] = s.memory[2] + 8 * s.pitch[2] + 8;
    }
    std::memset(ctx->wq_matrix, 0, sizeof(ctx->wq_matrix));
    ctx->cur = &ctx->store[0];
    ctx->ref0 = ctx->ref1 = nullptr;
    return 0;
}

// work_valid is cleared first and set only at the end, so each early return leaves the picture
// marked as unusable. The header must be parsed and ctx->cur, ref0 and ref1 chosen before this
// call.
void AvsInitPicture(AvsDecContext* ctx)
{
    ctx->work_valid = false;
    ctx->pic_done = false;
    if (!ctx->store[0].memory[0] || !ctx->cur)
        return;
    const AvsPictureHeader& h = ctx->pic;
    if (h.picture_coding_type > kAvsPictureB)
        return; // reserved picture type: its slices are ignored
    ctx->field_pair = h.picture_structure == 0;
    if (ctx->field_pair && (ctx->mb_height & 1))
        return; // an odd number of rows cannot be split into two fields
    AvsPictureBuffer* cur = ctx->cur;
    // The order and field parity must be in the store before the calls below, which copy them into
    // views and reference records. Doubling the distance leaves an odd order for the second field.
    cur->order = 2 * h.picture_distance;
    cur->top_field_first = h.top_field_first;
    cur->type = h.picture_coding_type;
    cur->picture_structure = h.picture_structure;
    cur->returned = false;
    ctx->mb_x = ctx->mb_y = ctx->mb_index = 0;
    ctx->avail = 0;
    ctx->qp = h.picture_qp;
    ctx->qp_fixed = h.fixed_picture_qp != 0;
    if (h.weighting_quant_flag)
        buildWeightingMatrix(ctx);
    if (h.picture_coding_type != kAvsPictureB)
        recordReferenceOrders(ctx);
    ctx->second_field = 0;
    ctx->field_row_offset = 0;
    AvsSetupReferences(ctx, 0);
    ctx->scan = ctx->field_pair ? kAvsFieldScan : kAvsZigzagScan;
    int skip = ctx->loop_filter_skip;
    bool skipByPolicy = skip >= 3 || (skip == 2 && h.picture_coding_type != kAvsPictureI) ||
                        (skip == 1 && h.picture_coding_type == kAvsPictureB);
    ctx->filter_picture = !h.loop_filter_disable && !skipByPolicy;
    ctx->filter_next = 0;
    ctx->work_valid = true;
}

// Rebuilds the working picture, the reference records and the lists for a frame or for one field
// of a pair. AvsInitSlice calls it again when decoding moves between the fields, since each has
// its own distances.
void AvsSetupReferences(AvsDecContext* ctx, int secondField)
{
    // Cleared first, so that a missing store leaves a null plane, which buildLists reads as no
    // reference.
    for (AvsPictureBuffer& r : ctx->ref)
        r = AvsPictureBuffer();
    AvsPictureBuffer* cur = ctx->cur;
    int type = ctx->pic.picture_coding_type;
    ctx->second_field = secondField;
    if (!ctx->field_pair) {
        ctx->work_picture = viewOf(*cur);
        if (ctx->ref0)
            ctx->ref[0] = viewOf(*ctx->ref0);
        if (ctx->ref1)
            ctx->ref[1] = viewOf(*ctx->ref1);
    } else {
        ctx->work_picture = fieldOf(*cur, secondField);
        const AvsPictureBuffer* r0 = ctx->ref0;
        const AvsPictureBuffer* r1 = ctx->ref1;
        // (store, field in time) per record; null stores leave it cleared.
        struct Source {
            const AvsPictureBuffer* store;
            int which;
        } src[4] = {};
        if (type == kAvsPictureI) {
            if (secondField)
                src[0] = {cur, 0};
        } else if (type == kAvsPictureP) {
            // P fields are listed nearest first. In the second field the first field of the same
            // picture takes record 0, and the oldest field drops out. With orders 8, 4 and 2 its
            // distances are 1, 4, 5 and 6.
            if (!secondField) {
                src[0] = {r0, 1};
                src[1] = {r0, 0};
                src[2] = {r1, 1};
                src[3] = {r1, 0};
            } else {
                src[0] = {cur, 0};
                src[1] = {r0, 1};
                src[2] = {r0, 0};
                src[3] = {r1, 1};
            }
        } else {
            // Reference 0 lies later in time here, so its first field is the nearer one, while for
            // reference 1 it is the second field.
            src[0] = {r0, 0};
            src[1] = {r0, 1};
            src[2] = {r1, 1};
            src[3] = {r1, 0};
        }
        for (int i = 0; i < 4; ++i)
            if (src[i].store)
                ctx->ref[i] = fieldOf(*src[i].store, src[i].which);
    }
    buildLists(ctx);
}

// Returns -1 for a row outside the picture, otherwise the result of the slice decoder. The header
// is read first because AvsInitSlice needs mb_index to choose the field and the output position.
int AvsDecodeSlice(AvsDecContext* ctx, int startCode)
{
    AvsBitReader* br = &ctx->br;
    const AvsPictureHeader& h = ctx->pic;
    int row = startCode & 0xFF;
    ctx->slice.slice_vertical_position_extension = 0;
    if (ctx->seq.vertical_size > kAvsTallPictureHeight) {
        ctx->slice.slice_vertical_position_extension = int(AvsReadBits(br, 3));
        // The low byte of the start code alone cannot number the rows of tall pictures. Extension
        // 2 with low byte 5 gives row 261.
        row += ctx->slice.slice_vertical_position_extension * 128;
    }
    if (row >= ctx->mb_height)
        return -1;
    ctx->qp = h.picture_qp;
    ctx->qp_fixed = true;
    ctx->slice.fixed_slice_qp = 1;
    if (!h.fixed_picture_qp) {
        ctx->slice.fixed_slice_qp = int(AvsReadBit(br));
        ctx->slice.slice_qp = int(AvsReadBits(br, 6));
        ctx->qp = ctx->slice.slice_qp;
        ctx->qp_fixed = ctx->slice.fixed_slice_qp != 0;
    }
    ctx->mb_index = row * ctx->mb_width;
    // The two fields share one run of macroblock indices, so the second field starts at mb_half.
    bool second = ctx->field_pair && ctx->mb_index >= ctx->mb_half;
    int type = h.picture_coding_type;
    int weighted = 0;
    if (type != kAvsPictureI)
        weighted = ctx->field_pair ? 4 : 2;
    else if (second)
        weighted = 1;
    ctx->slice.weighted_refs = weighted;
    ctx->inter_allowed = type != kAvsPictureI || second;
    ctx->slice.slice_weighting_flag = 0;
    ctx->slice.mb_weighting_flag = 0;
    if (ctx->inter_allowed) {
        ctx->slice.slice_weighting_flag = int(AvsReadBit(br));
        if (ctx->slice.slice_weighting_flag) {
            for (int i = 0; i < weighted; ++i) {
                ctx->slice.luma_scale[i] = int(AvsReadBits(br, 8));
                // The shifts are signed bytes: 0xFE means -2.
                ctx->slice.luma_shift[i] = int(int8_t(AvsReadBits(br, 8)));
                AvsReadBit(br); // marker
                ctx->slice.chroma_scale[i] = int(AvsReadBits(br, 8));
                ctx->slice.chroma_shift[i] = int(int8_t(AvsReadBits(br, 8)));
                AvsReadBit(br); // marker
            }
            ctx->slice.mb_weighting_flag = int(AvsReadBit(br));
        }
    }
    AvsInitSlice(ctx);
    int r;
    if (ctx->slice_hook)
        r = ctx->slice_hook(ctx, startCode, ctx->slice_hook_user);
    else
        r = h.aec_enable ? AvsDecodeSliceAec(ctx) : AvsDecodeSliceVlc(ctx);
    // AvsEndMacroblock filters one row behind decoding, so this call handles what remains. It also
    // runs after an error, up to the macroblock where decoding stopped.
    AvsFilterMacroblocks(ctx, ctx->mb_index);
    return r;
}

// Resets everything that prediction could carry over from an earlier slice. mb_index must already
// point at the first macroblock of the slice's row.
void AvsInitSlice(AvsDecContext* ctx)
{
    int row = ctx->mb_index / ctx->mb_width;
    if (ctx->field_pair && ctx->mb_index >= ctx->mb_half) {
        ctx->field_row_offset = ctx->mb_height / 2;
        AvsSetupReferences(ctx, 1);
    } else {
        ctx->field_row_offset = 0;
        // A slice of the first field can follow one of the second, in which case the references
        // must be switched back.
        if (ctx->field_pair && ctx->second_field)
            AvsSetupReferences(ctx, 0);
    }
    // The bytes 0xFF read as -1 in int8_t, which means no intra mode is known above.
    std::memset(ctx->top_intra, 0xFF, size_t(2 * ctx->mb_width + 4));
    ctx->slice_first_row = row;
    ctx->mb_x = 0;
    ctx->mb_y = row;
    const AvsPictureBuffer& w = ctx->work_picture;
    int fieldRow = row - ctx->field_row_offset;
    ctx->dst_y = w.plane[0] + fieldRow * 16 * w.pitch[0];
    ctx->dst_cb = w.plane[1] + fieldRow * 8 * w.pitch[1];
    ctx->dst_cr = w.plane[2] + fieldRow * 8 * w.pitch[2];
    ctx->avail = 0;
    ctx->cbp = 0;
    for (int list = 0; list < 2; ++list) {
        AvsMv* m = ctx->mv + list * kAvsMvBwd;
        for (int i = 0; i < 12; ++i)
            m[i] = kAvsMvNotAvailable;
        m[kAvsMvX0] = m[kAvsMvX1] = m[kAvsMvX2] = m[kAvsMvX3] = kAvsMvDirect;
    }
    for (int& m : ctx->intra_modes)
        m = -1;
    ctx->filter_next = ctx->mb_index;
}
