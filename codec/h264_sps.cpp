// H.264 seq_parameter_set_rbsp (with its VUI), the head of
// pic_parameter_set_rbsp and slice headers up to the picture order count.
#include "codec/h264_sps.h"

#include "codec/nal_units.h"
#include "foundation/bit_reader.h"

namespace {

// Parses sequence parameter sets, picture parameter sets and slice headers into plain structs.
// Each reader checks the start code and unit type, copies the payload to a stack buffer without
// its emulation prevention bytes, and reads the fields in bitstream order. A slice header has
// field widths and optional fields that depend on the two parameter sets, so those must be parsed
// and entered in the tables first. Fields without a use are still read, because the position of
// everything after them depends on it.
constexpr uint32_t kNalTypeSps = 7;
constexpr uint32_t kNalTypePps = 8;
constexpr int64_t kMaxDimension = 65536;
// Room for the longest payload that can come before the VUI's end (a full
// POC cycle and every 4:4:4 scaling list at their widest codes).
constexpr int32_t kMaxPayload = 8192;
// A slice header up to the picture order count fits in this many bytes.
constexpr int32_t kSliceHeaderBytes = 64;
constexpr uint32_t kMaxHrdCpbs = 31;

// The low five bits of the byte after the start code are the unit type; the masked-off upper bits
// hold nal_ref_idc, which may differ between units of one type.
bool startsUnit(const uint8_t* bytes, int32_t length, uint32_t type)
{
    return bytes && length >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 &&
           (bytes[3] & 0x1F) == type;
}

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
bool hasChromaFields(uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144:
        return true;
    default:
        return false;
    }
}

// scaling_list(): only walked over.
void skipScalingList(VQBitReader& r, int32_t size)
{
    int32_t last = 8;
    int32_t next = 8;
    for (int32_t j = 0; j < size && !r.Overrun(); ++j) {
        if (next != 0) {
            const int64_t delta = r.ReadSE();
            // C++ keeps the sign of a remainder, so the second modulo brings the result into 0 to
            // 255: last 8 with delta -10 gives -2, then 254.
            next = static_cast<int32_t>(((last + delta) % 256 + 256) % 256);
        }
        // A zero ends the coded deltas: next stays 0, no more bits are read for this list, and the
        // remaining entries would repeat last.
        if (next != 0)
            last = next;
    }
}

struct ChromaFields {
    uint32_t format = 1; // chroma_format_idc, 4:2:0 when absent
    uint32_t separatePlanes = 0;
};

// chroma_format_idc up to seq_scaling_matrix; false on a value outside range.
bool readChromaFields(VQBitReader& r, ChromaFields* chroma)
{
    chroma->format = r.ReadUE();
    if (chroma->format > 3)
        return false;
    // The separate planes flag is in the stream for 4:4:4 only; reading it for another format
    // would shift every later field by one bit.
    if (chroma->format == 3)
        chroma->separatePlanes = r.ReadBit();
    r.ReadUE(); // bit_depth_luma_minus8
    r.ReadUE(); // bit_depth_chroma_minus8
    r.ReadBit(); // qpprime_y_zero_transform_bypass
    if (r.ReadBit()) { // seq_scaling_matrix_present
        // The first six lists are 4x4 with 16 entries and the rest 8x8 with 64. 4:4:4 has six 8x8
        // lists instead of two, hence 12 in place of 8.
        const int32_t lists = chroma->format == 3 ? 12 : 8;
        for (int32_t i = 0; i < lists && !r.Overrun(); ++i)
            if (r.ReadBit())
                skipScalingList(r, i < 6 ? 16 : 64);
    }
    return true;
}

// log2_max_frame_num up to the picture order count fields.
bool readFrameNumAndPoc(VQBitReader& r, VQSpsInfo* s)
{
    const uint32_t frameNumBits = r.ReadUE();
    // The coded value is the width minus 4, so the limit of 12 keeps frame_num between 4 and 16
    // bits wide. The slice reader uses this width directly as a bit count.
    if (frameNumBits > 12)
        return false;
    s->log2MaxFrameNum = static_cast<int32_t>(frameNumBits) + 4;
    const uint32_t pocType = r.ReadUE();
    s->pocType = static_cast<int32_t>(pocType);
    if (pocType == 0) {
        const uint32_t lsbBits = r.ReadUE();
        if (lsbBits > 12)
            return false;
        s->log2MaxPocLsb = static_cast<int32_t>(lsbBits) + 4;
    } else if (pocType == 1) {
        s->deltaPicOrderAlwaysZero = static_cast<int32_t>(r.ReadBit());
        s->offsetForNonRefPic = r.ReadSE();
        s->offsetForTopToBottomField = r.ReadSE();
        const uint32_t cycle = r.ReadUE();
        // Checked before the loop, because the count comes from the stream and indexes
        // offsetForRefFrame.
        if (cycle > kH264MaxPocCycle)
            return false;
        s->pocCycleLength = static_cast<int32_t>(cycle);
        for (uint32_t i = 0; i < cycle && !r.Overrun(); ++i)
            s->offsetForRefFrame[i] = r.ReadSE();
    } else if (pocType != 2) {
        return false;
    }
    return true;
}

void skipHrd(VQBitReader& r)
{
    const uint32_t cpbs = r.ReadUE() + 1;
    r.ReadBits(8); // bit_rate_scale, cpb_size_scale
    // The bound is inclusive, so at most 32 entries are walked whatever count the stream gives.
    for (uint32_t i = 0; i < cpbs && i <= kMaxHrdCpbs && !r.Overrun(); ++i) {
        r.ReadUE(); // bit_rate_value_minus1
        r.ReadUE(); // cpb_size_value_minus1
        r.ReadBit(); // cbr_flag
    }
    r.ReadBits(20); // four delay and offset lengths
}

// vui_parameters(); fills the timing and reorder fields only when the whole
// VUI could be read.
void readVui(VQBitReader& r, VQSpsInfo* s)
{
    // The short circuit matters: the 8-bit aspect ratio code is read only if its flag is set, and
    // only code 255 is followed by an explicit 16-bit width and height.
    if (r.ReadBit() && r.ReadBits(8) == 255) // aspect_ratio_info, Extended_SAR
        r.ReadBits(32);
    if (r.ReadBit()) // overscan_info_present
        r.ReadBit();
    if (r.ReadBit()) { // video_signal_type_present
        r.ReadBits(4);
        if (r.ReadBit()) // colour_description_present
            r.ReadBits(24);
    }
    if (r.ReadBit()) { // chroma_loc_info_present
        r.ReadUE();
        r.ReadUE();
    }
    // Values are gathered in locals and stored after the overrun check at the end, so a truncated
    // VUI leaves the fields of s as they were.
    uint32_t unitsInTick = 0;
    uint32_t timeScale = 0;
    if (r.ReadBit()) { // timing_info_present
        unitsInTick = r.ReadBits(32);
        timeScale = r.ReadBits(32);
        r.ReadBit(); // fixed_frame_rate
    }
    const uint32_t nalHrd = r.ReadBit();
    if (nalHrd)
        skipHrd(r);
    const uint32_t vclHrd = r.ReadBit();
    if (vclHrd)
        skipHrd(r);
    // This flag is present once if either HRD block was, not once per block.
    if (nalHrd || vclHrd)
        r.ReadBit(); // low_delay_hrd
    r.ReadBit(); // pic_struct_present
    int32_t reorder = -1;
    int32_t buffering = -1;
    if (r.ReadBit()) { // bitstream_restriction
        r.ReadBit(); // motion_vectors_over_pic_boundaries
        for (int32_t i = 0; i < 4; ++i)
            r.ReadUE(); // bytes, bits and motion vector limits
        const uint32_t maxReorder = r.ReadUE();
        const uint32_t maxBuffering = r.ReadUE();
        // Both limits are taken or neither: if one exceeds 16, both stay -1, which
        // H264ReorderDepth treats as not given.
        if (maxReorder <= 16 && maxBuffering <= 16) {
            reorder = static_cast<int32_t>(maxReorder);
            buffering = static_cast<int32_t>(maxBuffering);
        }
    }
    if (r.Overrun())
        return;
    s->numUnitsInTick = unitsInTick;
    s->timeScale = timeScale;
    if (unitsInTick != 0 && timeScale != 0) {
        s->rateNumerator = timeScale;
        // H.264 timing counts two ticks per frame, so the denominator is doubled: a time scale of
        // 50 with 1 unit per tick gives 50/2, or 25 frames per second. The 64-bit factor keeps the
        // doubling from overflowing.
        s->rateDenominator = int64_t{2} * unitsInTick;
    }
    s->maxNumReorderFrames = reorder;
    s->maxDecFrameBuffering = buffering;
}

// MaxDpbMbs of the level (Table A-1); level_idc 11 with constraint_set3 is
// level 1b, which shares level 1's value.
int64_t maxDpbMbs(int32_t level)
{
    struct Row { int32_t level; int64_t mbs; };
    static constexpr Row kRows[] = {
        {9, 396}, {10, 396}, {11, 900}, {12, 2376}, {13, 2376}, {20, 2376},
        {21, 4752}, {22, 8100}, {30, 8100}, {31, 18000}, {32, 20480},
        {40, 32768}, {41, 32768}, {42, 34816}, {50, 110400}, {51, 184320},
        {52, 184320}, {60, 696320}, {61, 696320}, {62, 696320},
    };
    for (const Row& row : kRows)
        if (row.level == level)
            return row.mbs;
    // An unlisted level gets the largest table value, which leans towards a deeper reorder
    // estimate rather than one that is too shallow.
    return 696320;
}

} // namespace

int32_t ReadH264Sps(const uint8_t* bytes, int32_t length, VQSpsInfo* info)
{
    if (!info || !startsUnit(bytes, length, kNalTypeSps))
        return 0;
    uint8_t payload[kMaxPayload];
    VQBitReader r(payload, RemoveEmulationPrevention(bytes + 4, length - 4, payload, kMaxPayload));
    // Fields are collected in a local and copied out at the end, so *info is untouched when 0 is
    // returned.
    VQSpsInfo s;
    const uint32_t profile = r.ReadBits(8);
    s.profile = static_cast<int32_t>(profile);
    s.constraints = static_cast<int32_t>(r.ReadBits(8));
    s.level = static_cast<int32_t>(r.ReadBits(8));
    const uint32_t id = r.ReadUE();
    // Callers index their tables with this id, so an id beyond the last slot is refused here.
    if (id > kH264MaxSpsId)
        return 0;
    s.id = static_cast<int32_t>(id);
    ChromaFields chroma;
    if (hasChromaFields(profile) && !readChromaFields(r, &chroma))
        return 0;
    s.separatePlanes = static_cast<int32_t>(chroma.separatePlanes);
    if (!readFrameNumAndPoc(r, &s))
        return 0;
    s.maxNumRefFrames = static_cast<int32_t>(r.ReadUE());
    r.ReadBit(); // gaps_in_frame_num_value_allowed
    // Widened to 64 bits before adding 1, so that the largest coded value cannot wrap to zero.
    const int64_t widthMbs = int64_t{r.ReadUE()} + 1;
    const int64_t heightMapUnits = int64_t{r.ReadUE()} + 1;
    const int64_t frameMbsOnly = r.ReadBit();
    if (!frameMbsOnly)
        r.ReadBit(); // mb_adaptive_frame_field
    r.ReadBit(); // direct_8x8_inference
    int64_t crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (r.ReadBit())
        for (int64_t& c : crop)
            c = r.ReadUE();
    // One check covers all the mandatory fields above; the sizes are computed only from bits that
    // were really there.
    if (r.Overrun())
        return 0;

    // Crop units follow the chroma sampling (4:2:0 gives 2 and 2 or 4).
    const uint32_t arrayType = chroma.separatePlanes ? 0 : chroma.format;
    const int64_t unitX = (arrayType == 1 || arrayType == 2) ? 2 : 1;
    // A stream that may hold fields counts vertical cropping in units twice as tall, so 4:2:0
    // gives 2 for frame-only streams and 4 otherwise.
    const int64_t unitY = (arrayType == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const int64_t codedWidth = widthMbs * 16;
    // Without frame_mbs_only a map unit spans two macroblock rows. For a frame-only 4:2:0 stream,
    // 120 by 68 units give 1920x1088, and a bottom crop of 4 units of 2 lines leaves 1080.
    const int64_t codedHeight = (2 - frameMbsOnly) * heightMapUnits * 16;
    // This limit also bounds widthMbs and heightMapUnits to 4096, which keeps the casts to 32 bits
    // below in range.
    if (codedWidth > kMaxDimension || codedHeight > kMaxDimension)
        return 0;
    const int64_t width = codedWidth - unitX * (crop[0] + crop[1]);
    const int64_t height = codedHeight - unitY * (crop[2] + crop[3]);
    // Crop values come straight from the stream and can exceed the picture, which would make the
    // size zero or negative.
    if (width < 1 || height < 1)
        return 0;
    s.width = static_cast<int32_t>(width);
    s.height = static_cast<int32_t>(height);
    s.cropLeft = static_cast<int32_t>(unitX * crop[0]);
    s.cropTop = static_cast<int32_t>(unitY * crop[2]);
    s.frameMbsOnly = static_cast<int32_t>(frameMbsOnly);
    s.widthMbs = static_cast<int32_t>(widthMbs);
    s.heightMapUnits = static_cast<int32_t>(heightMapUnits);
    // A VUI that ends early does not fail the set, since the size and order count fields needed
    // for parsing slices are already complete.
    if (r.ReadBit()) // vui_parameters_present
        readVui(r, &s);
    *info = s;
    return 1;
}

// Parses the buffer's own copy rather than the caller's bytes. The copy stays in the buffer even
// when parsing fails and 0 is returned.
int32_t KeepH264Sps(VQBuffer* buffer, const uint8_t* bytes, int32_t length, VQSpsInfo* info)
{
    if (!buffer || !buffer->Assign(bytes, length))
        return 0;
    return ReadH264Sps(buffer->data, buffer->len, info);
}

// Goes from the most exact source to the roughest: the declared reorder count, the declared buffer
// size, profiles that do not reorder, and last the number of frames the level's buffer can hold.
// Negative means not declared, so a declared 0 is honoured.
int32_t H264ReorderDepth(const VQSpsInfo& sps)
{
    if (sps.maxNumReorderFrames >= 0)
        return sps.maxNumReorderFrames;
    if (sps.maxDecFrameBuffering >= 0)
        return sps.maxDecFrameBuffering;
    // Baseline, and the intra-only variants of the high profiles (set3).
    const bool intraOnly = (sps.constraints & 0x10) != 0 &&
                           (sps.profile == 110 || sps.profile == 122 || sps.profile == 244 ||
                            sps.profile == 44);
    if (sps.profile == 66 || intraOnly)
        return 0;
    // Level 1b is coded as 11 plus constraint_set3 here; mapping it to 9 selects 396 macroblocks
    // instead of level 1.1's 900.
    const int64_t level = (sps.level == 11 && (sps.constraints & 0x10)) ? 9 : sps.level;
    const int64_t frameMbs =
        int64_t{sps.widthMbs} * sps.heightMapUnits * (sps.frameMbsOnly ? 1 : 2);
    // Without a usable picture size the division below is impossible, so the largest depth is
    // assumed.
    if (frameMbs <= 0)
        return 16;
    // At level 4.0, a 120 by 68 macroblock frame has 8160 macroblocks, and 32768 / 8160 gives 4
    // frames. The result is held between 1 and 16.
    const int64_t frames = maxDpbMbs(static_cast<int32_t>(level)) / frameMbs;
    return static_cast<int32_t>(frames < 1 ? 1 : (frames > 16 ? 16 : frames));
}

int32_t ReadH264Pps(const uint8_t* bytes, int32_t length, VQPpsInfo* info)
{
    if (!info || !startsUnit(bytes, length, kNalTypePps))
        return 0;
    // The small buffer is enough because only the first few fields are read, however long the set
    // is.
    uint8_t payload[kSliceHeaderBytes];
    VQBitReader r(payload,
                  RemoveEmulationPrevention(bytes + 4, length - 4, payload, kSliceHeaderBytes));
    const uint32_t id = r.ReadUE();
    const uint32_t spsId = r.ReadUE();
    r.ReadBit(); // entropy_coding_mode
    const uint32_t bottomPoc = r.ReadBit();
    // Both ids are later used as table indexes by the slice reader, so they are range-checked
    // before anything is stored.
    if (r.Overrun() || id > kH264MaxPpsId || spsId > kH264MaxSpsId)
        return 0;
    info->id = static_cast<int32_t>(id);
    info->spsId = static_cast<int32_t>(spsId);
    info->bottomFieldPicOrderInFramePresent = static_cast<int32_t>(bottomPoc);
    return 1;
}

int32_t ReadH264SliceHeader(const uint8_t* bytes, int32_t length,
                            const VQPpsInfo* const* ppsTable, const VQSpsInfo* const* spsTable,
                            VQSliceHeader* header)
{
    if (!header || !ppsTable || !spsTable || !bytes || length < 5 || bytes[0] != 0 ||
        bytes[1] != 0 || bytes[2] != 1)
        return 0;
    const int32_t nalType = bytes[3] & 0x1F;
    // Only types 1 and 5 are accepted; data partition slices (2 to 4) are refused.
    if (nalType != 1 && nalType != 5)
        return 0;
    uint8_t payload[kSliceHeaderBytes];
    VQBitReader r(payload,
                  RemoveEmulationPrevention(bytes + 4, length - 4, payload, kSliceHeaderBytes));
    VQSliceHeader h;
    h.nalType = nalType;
    h.nalRefIdc = (bytes[3] >> 5) & 3;
    h.firstMb = r.ReadUE();
    h.sliceType = r.ReadUE();
    const uint32_t ppsId = r.ReadUE();
    // The parameter sets must be resolved here, since the fields that follow cannot be located
    // without them.
    if (r.Overrun() || ppsId > kH264MaxPpsId || !ppsTable[ppsId])
        return 0;
    const VQPpsInfo& pps = *ppsTable[ppsId];
    if (!spsTable[pps.spsId])
        return 0;
    const VQSpsInfo& sps = *spsTable[pps.spsId];
    h.ppsId = static_cast<int32_t>(ppsId);
    if (sps.separatePlanes)
        r.ReadBits(2); // colour_plane_id
    // The width comes from the SPS, so a set that does not belong to this stream would misplace
    // this field and all later ones.
    h.frameNum = r.ReadBits(sps.log2MaxFrameNum);
    if (!sps.frameMbsOnly) {
        h.fieldPic = static_cast<int32_t>(r.ReadBit());
        if (h.fieldPic)
            h.bottomField = static_cast<int32_t>(r.ReadBit());
    }
    if (nalType == 5)
        h.idrPicId = r.ReadUE();
    // The bottom field's delta exists only for whole frames, and only when the PPS announces it; a
    // single field has no second field to describe.
    const bool bottomDelta = pps.bottomFieldPicOrderInFramePresent && !h.fieldPic;
    if (sps.pocType == 0) {
        h.pocLsb = r.ReadBits(sps.log2MaxPocLsb);
        if (bottomDelta)
            h.deltaPocBottom = r.ReadSE();
    } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        h.deltaPoc[0] = r.ReadSE();
        if (bottomDelta)
            h.deltaPoc[1] = r.ReadSE();
    }
    // Type 2 reads no order count fields, as its count follows from frame_num. For each type a
    // header cut short is refused here, before *header is written.
    if (r.Overrun())
        return 0;
    *header = h;
    return 1;
}
