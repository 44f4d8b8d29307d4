// The engine's context and records: sequence, picture and slice headers, the
// picture stores, the macroblock-level caches and the per-picture arrays.
#pragma once

#include "avsdec/avs_bitreader.h"
#include "avsdec/avsdec.h"

#include <cstdint>

// Start codes (0x100 plus the code byte).
constexpr int kAvsSliceFirst = 0x100;
constexpr int kAvsSliceLast = 0x1AF;
constexpr int kAvsSequenceHeader = 0x1B0;
constexpr int kAvsSequenceEnd = 0x1B1;
constexpr int kAvsUserData = 0x1B2;
constexpr int kAvsIPicture = 0x1B3;
constexpr int kAvsExtension = 0x1B5;
constexpr int kAvsPbPicture = 0x1B6;
constexpr int kAvsVideoEdit = 0x1B7;

constexpr int kAvsProfileJizhun = 0x20;
constexpr int kAvsProfileGuangdian = 0x48;
constexpr int kAvsLevelMax = 0x42;
// Slice headers carry a row extension above this picture height.
constexpr int kAvsTallPictureHeight = 2800;

enum AvsPictureType { kAvsPictureI = 0, kAvsPictureP = 1, kAvsPictureB = 2 };

// Macroblock types, one number space for all picture types.
enum AvsMbType {
    kAvsMbI8x8 = 0,
    kAvsMbPSkip = 1,
    kAvsMbP16x16 = 2,
    kAvsMbP16x8 = 3,
    kAvsMbP8x16 = 4,
    kAvsMbP8x8 = 5,
    kAvsMbBSkip = 6,
    kAvsMbBDirect = 7,
    kAvsMbBFwd16x16 = 8,
    kAvsMbBBwd16x16 = 9,
    kAvsMbBSym16x16 = 10,
    kAvsMbB8x8 = 29,
    kAvsMbTypeCount = 30,
};

// Partition flags of the macroblock types.
constexpr uint8_t kAvsFwd0 = 0x01, kAvsFwd1 = 0x02, kAvsBwd0 = 0x04, kAvsBwd1 = 0x08;
constexpr uint8_t kAvsSym0 = 0x10, kAvsSym1 = 0x20, kAvsSplitH = 0x40, kAvsSplitV = 0x80;
extern const uint8_t kAvsMbFlags[kAvsMbTypeCount];

// A motion-vector record: quarter-sample vector, the temporal distance of
// its reference, and the reference index (or one of the markers below).
struct AvsMv {
    int16_t x;
    int16_t y;
    int16_t dist;
    int16_t ref;
};
constexpr int16_t kAvsRefNotAvailable = -1;
constexpr int16_t kAvsRefIntra = -2;
constexpr int16_t kAvsRefDirect = -3; // direction not predicted, or not yet set
constexpr AvsMv kAvsMvNotAvailable = {0, 0, 1, kAvsRefNotAvailable};
constexpr AvsMv kAvsMvDirect = {0, 0, 1, kAvsRefDirect};
constexpr AvsMv kAvsMvIntra = {0, 0, 1, kAvsRefIntra};

// Absolute vector difference of a block (clamped to 255), the neighbour
// value of the arithmetic-coded path.
struct AvsMvd {
    uint8_t x;
    uint8_t y;
};

// Motion-vector cache positions (per direction, four per row):
// row 0: D3 B2 B3 C2, row 1: A1 X0 X1 (never available), row 2: A3 X2 X3 spare.
constexpr int kAvsMvD3 = 0, kAvsMvB2 = 1, kAvsMvB3 = 2, kAvsMvC2 = 3;
constexpr int kAvsMvA1 = 4, kAvsMvX0 = 5, kAvsMvX1 = 6, kAvsMvNever = 7;
constexpr int kAvsMvA3 = 8, kAvsMvX2 = 9, kAvsMvX3 = 10;
constexpr int kAvsMvBwd = 12; // backward entries follow the forward ones

// Neighbour availability of the current macroblock.
constexpr unsigned kAvsAvailLeft = 1, kAvsAvailTop = 2, kAvsAvailTopRight = 4,
                   kAvsAvailTopLeft = 8;

struct AvsSequenceHeader {
    int profile_id = 0;
    int level_id = 0;
    int progressive_sequence = 0;
    int horizontal_size = 0;
    int vertical_size = 0;
    int chroma_format = 0;
    int sample_precision = 0;
    int aspect_ratio = 0;
    int frame_rate_code = 0;
    uint32_t bit_rate = 0; // units of 400 bit/s
    int low_delay = 0;
    int bbv_buffer_size = 0;
};

struct AvsPictureHeader {
    int bbv_delay = 0;
    int bbv_delay_extension = 0;
    int picture_coding_type = 0;
    int time_code_flag = 0;
    int time_code = 0;
    int picture_distance = 0;
    int bbv_check_times = 0;
    int progressive_frame = 1;
    int picture_structure = 1;
    int advanced_pred_mode_disable = 1;
    int top_field_first = 0;
    int repeat_first_field = 0;
    int fixed_picture_qp = 1;
    int picture_qp = 0;
    int picture_reference_flag = 1;
    int no_forward_reference_flag = 0;
    int pb_field_enhanced_flag = 0;
    int skip_mode_flag = 0;
    int loop_filter_disable = 0;
    int loop_filter_parameter_flag = 0;
    int alpha_c_offset = 0;
    int beta_offset = 0;
    int weighting_quant_flag = 0;
    int chroma_quant_param_disable = 1;
    int chroma_quant_param_delta_cb = 0;
    int chroma_quant_param_delta_cr = 0;
    int weighting_quant_param_index = 0;
    int weighting_quant_model = 0;
    int weighting_quant_param_delta1[6] = {};
    int weighting_quant_param_delta2[6] = {};
    int aec_enable = 0;
};

struct AvsSliceState {
    int slice_vertical_position_extension = 0;
    int fixed_slice_qp = 1;
    int slice_qp = 0;
    int slice_weighting_flag = 0;
    int luma_scale[4] = {};
    int luma_shift[4] = {};
    int chroma_scale[4] = {};
    int chroma_shift[4] = {};
    int mb_weighting_flag = 0;
    int weighted_refs = 0;
};

// A picture store, or a field- or frame-adjusted view of one (reference
// records and the working copy): only the stores own their planes.
struct AvsPictureBuffer {
    int32_t reserved = 0;
    int32_t width = 0;  // coded width (macroblock width x 16)
    int32_t height = 0; // coded height; halved in field views
    uint8_t* plane[3] = {};
    int32_t pitch[3] = {};
    int32_t order = 0; // 2 x picture_distance (+1 for the field second in time)
    int32_t type = 0;
    int32_t top_field_first = 0;
    // Order values of what this picture referenced, for direct mode of later
    // B pictures: frame references, and per field (first, second) the four
    // field references.
    int32_t ref_order[4] = {};
    int32_t ref_order_field[2][4] = {};
    int32_t picture_structure = 1;
    int64_t timestamp = 0;
    int64_t timestamp2 = 0;
    bool returned = false; // handed to the caller since it was decoded
    uint8_t* memory[3] = {}; // allocations of a store (null in views)
};

// Per-macroblock loop-filter data of the picture being decoded: the eight
// boundary strengths (left edge upper/lower, inner vertical upper/lower, top
// edge left/right, inner horizontal left/right) and the QP.
struct AvsMbFilterInfo {
    uint8_t bs[8];
    uint8_t qp;
    uint8_t reserved[3];
};

// One prediction list of the picture: the reference records it indexes and
// their temporal distances.
struct AvsRefList {
    const AvsPictureBuffer* rec[4] = {};
    int dist[4] = {};
    int weight_index[4] = {}; // slice weighting parameter set per entry
    int count = 0;
};

struct AvsAecState; // arithmetic-decoding state of the AEC path

struct AvsDecContext {
    AvsBitReader br;
    AvsSequenceHeader seq;
    AvsPictureHeader pic;
    AvsSliceState slice;

    int anchor_count = 0;
    bool seq_valid = false;
    bool inter_allowed = false;

    int mb_width = 0, mb_height = 0, mb_total = 0, mb_half = 0;
    int mb_x = 0, mb_y = 0, mb_index = 0;
    int field_row_offset = 0; // first macroblock row of the second field
    bool pic_done = false;
    unsigned avail = 0;
    int slice_first_row = 0;

    AvsPictureBuffer store[3];
    AvsPictureBuffer ref[4];
    AvsPictureBuffer* cur = nullptr;
    AvsPictureBuffer* ref0 = nullptr; // most recent anchor
    AvsPictureBuffer* ref1 = nullptr; // the anchor before it
    AvsPictureBuffer work_picture;
    bool work_valid = false;
    bool field_pair = false;   // the open picture is coded as two fields
    int second_field = 0;      // the field being decoded is the second one
    AvsPictureBuffer* deferred = nullptr; // picture owed to the caller

    // Stores of an earlier size, kept until the picture handed out from them
    // has been consumed (the next call into the engine).
    uint8_t* retired[9] = {};

    // Per-picture derived values.
    AvsRefList fwd;
    AvsRefList bwd;
    int sym_factor[2] = {};   // symmetric scaling per forward index
    int direct_scale[4] = {}; // 16384 / co-located reference distance
    int col_order = 0;        // order value of the co-located picture / field
    const int32_t* col_ref_order = nullptr;
    bool col_is_field = false; // the co-located picture was a field pair
    int col_field = 0;         // co-located field (for fields of a field pair)
    int qp = 0;
    bool qp_fixed = true;
    int cbp = 0;
    int mb_type = 0;
    const uint8_t* scan = nullptr;
    bool filter_picture = true; // loop filter applies to this picture
    int filter_next = 0;        // next macroblock index to filter

    // Macroblock-level caches.
    AvsMv mv[24];
    int intra_modes[9]; // 3x3: top (1, 2), left (3, 6), current (4, 5, 7, 8)
    uint8_t* dst_y = nullptr;
    uint8_t* dst_cb = nullptr;
    uint8_t* dst_cr = nullptr;

    // Line buffers and per-picture arrays (allocated with the stores).
    AvsMv* top_mv[2] = {};        // two vectors per column and direction
    int8_t* top_intra = nullptr;  // two luma modes per column
    AvsMbFilterInfo* mb_info = nullptr;
    AvsMv* col_mv = nullptr;      // four forward vectors per macroblock
    uint8_t* col_type = nullptr;  // macroblock type per macroblock
    uint8_t* edge_scratch = nullptr;

    alignas(32) int16_t coef[64];
    uint8_t wq_matrix[64];

    // Neighbour values of the arithmetic-coded path: vector-difference
    // magnitudes laid out like the motion-vector cache, the reference
    // indices read so far in the macroblock, and the left and top pattern,
    // coded chroma mode and type.
    AvsMvd aec_mvd[2][12];
    AvsMvd* top_mvd[2] = {};    // two per column and direction
    int8_t aec_refs[2][4];
    uint8_t* aec_top_cbp = nullptr;
    uint8_t* aec_top_chroma = nullptr;
    uint8_t* aec_top_type = nullptr;
    uint8_t aec_left_cbp = 0;
    uint8_t aec_left_chroma = 0;
    uint8_t aec_left_type = 0;
    int aec_prev_qp_delta = 0;
    int mb_qp_delta = 0;   // delta read by the current macroblock
    int chroma_coded = 0;  // chroma mode as coded, 0 for inter macroblocks

    AvsAecState* aec = nullptr;
    int loop_filter_skip = 0;

    // Decoding of B pictures on worker threads (AvsDecSetThreads); null
    // when every picture is decoded by the calling thread.
    struct AvsParallel* parallel = nullptr;

    // Replaces the slice's macroblock loop when set (the stream tools use it
    // to read a slice and write it again); called after the slice header.
    int (*slice_hook)(AvsDecContext* ctx, int startCode, void* user) = nullptr;
    void* slice_hook_user = nullptr;
};

// The decode call on the calling thread alone (AvsDecDecode without threads).
int AvsDecodeSerial(AvsDecContext* ctx, const uint8_t* data, size_t length, int* got_picture,
                    AvsDecPicture* picture);
// When the access unit is one B picture (its header, its slices, nothing that
// changes the sequence) that the context's anchors can decode: parses its
// header into ctx and leaves ctx as decoding the picture would, and returns
// true. The picture itself is left to be decoded by another context.
bool AvsTakeBPicture(AvsDecContext* ctx, const uint8_t* data, size_t length, int64_t timestamp);
// Worker threads (avs_parallel.cpp).
int AvsParallelDecode(AvsDecContext* ctx, const uint8_t* data, size_t length, int* got_picture,
                      AvsDecPicture* picture);
void AvsParallelReset(AvsDecContext* ctx);
void AvsParallelDestroy(AvsDecContext* ctx);
int AvsParallelCreate(AvsDecContext* ctx);

// Unit parsing and set-up.
int AvsParseSequenceHeader(AvsDecContext* ctx, AvsSequenceHeader* out);
int AvsParseIPictureHeader(AvsDecContext* ctx);
int AvsParsePbPictureHeader(AvsDecContext* ctx);
int AvsAllocBuffers(AvsDecContext* ctx, int mbWidth, int mbHeight);
void AvsFreeBuffers(AvsDecContext* ctx);
void AvsInitPicture(AvsDecContext* ctx);
void AvsSetupReferences(AvsDecContext* ctx, int secondField);
// The bit reader holds the slice's payload.
int AvsDecodeSlice(AvsDecContext* ctx, int startCode);

// Macroblock layer.
int AvsDecodeSliceVlc(AvsDecContext* ctx);
int AvsDecodeSliceAec(AvsDecContext* ctx);
// The (level, run) pairs of one variable-length coded block, in reading
// order; the count, or -1 for an invalid code.
int AvsReadVlcPairs(AvsBitReader* br, int cls, int* levels, int* runs);
void AvsInitSlice(AvsDecContext* ctx);
void AvsStartMacroblock(AvsDecContext* ctx);
// Ends a macroblock; true when the slice ends with it.
bool AvsEndMacroblock(AvsDecContext* ctx);

// Reconstruction.
void AvsIntraPredLuma(AvsDecContext* ctx, int block, int mode);
void AvsIntraPredChroma(AvsDecContext* ctx, int mode);
void AvsMotionCompensate(AvsDecContext* ctx, bool weighted);
void AvsComputeFilterInfo(AvsDecContext* ctx);
void AvsFilterMacroblocks(AvsDecContext* ctx, int upTo);
int AvsChromaQp(const AvsDecContext* ctx, int qp, int plane);
