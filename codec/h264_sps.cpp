// H.264 seq_parameter_set_rbsp, read up to the frame cropping fields and the
// VUI timing.
#include "codec/h264_sps.h"

#include "foundation/bit_reader.h"

namespace {

constexpr uint32_t kNalTypeSps = 7;
constexpr int64_t kMaxDimension = 65536;
constexpr uint32_t kMaxRefFramesInPocCycle = 255;
// Room for the longest payload that can come before the cropping fields
// (a full POC cycle and every 4:4:4 scaling list at their widest codes).
constexpr int32_t kMaxPayload = 8192;

// Copies the NAL payload without its emulation-prevention bytes (a 03 after
// two zero bytes); stops when out is full. Returns the bytes written.
int32_t removeEmulation(const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity)
{
    int32_t written = 0;
    int zeros = 0;
    for (int32_t i = 0; i < length && written < capacity; ++i) {
        const uint8_t b = in[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out[written++] = b;
    }
    return written;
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
            next = static_cast<int32_t>(((last + delta) % 256 + 256) % 256);
        }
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
    if (chroma->format == 3)
        chroma->separatePlanes = r.ReadBit();
    r.ReadUE(); // bit_depth_luma_minus8
    r.ReadUE(); // bit_depth_chroma_minus8
    r.ReadBit(); // qpprime_y_zero_transform_bypass
    if (r.ReadBit()) { // seq_scaling_matrix_present
        const int32_t lists = chroma->format == 3 ? 12 : 8;
        for (int32_t i = 0; i < lists && !r.Overrun(); ++i)
            if (r.ReadBit())
                skipScalingList(r, i < 6 ? 16 : 64);
    }
    return true;
}

// log2_max_frame_num up to the picture order count fields.
bool skipFrameNumAndPoc(VQBitReader& r)
{
    r.ReadUE(); // log2_max_frame_num_minus4
    const uint32_t pocType = r.ReadUE();
    if (pocType == 0) {
        r.ReadUE(); // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        r.ReadBit(); // delta_pic_order_always_zero
        r.ReadUE(); // offset_for_non_ref_pic
        r.ReadUE(); // offset_for_top_to_bottom_field
        const uint32_t cycle = r.ReadUE();
        if (cycle > kMaxRefFramesInPocCycle)
            return false;
        for (uint32_t i = 0; i < cycle && !r.Overrun(); ++i)
            r.ReadUE(); // offset_for_ref_frame
    } else if (pocType != 2) {
        return false;
    }
    return true;
}

constexpr uint32_t kExtendedSar = 255;

// vui_parameters() up to the timing fields: the frame rate, when present.
void readVuiTiming(VQBitReader& r, VQSpsInfo* info)
{
    if (!r.ReadBit()) // vui_parameters_present
        return;
    if (r.ReadBit() && r.ReadBits(8) == kExtendedSar) // aspect_ratio_info_present, idc
        r.ReadBits(32); // sar_width, sar_height
    if (r.ReadBit()) // overscan_info_present
        r.ReadBit();
    if (r.ReadBit()) { // video_signal_type_present
        r.ReadBits(4); // video_format, video_full_range
        if (r.ReadBit()) // colour_description_present
            r.ReadBits(24);
    }
    if (r.ReadBit()) { // chroma_loc_info_present
        r.ReadUE();
        r.ReadUE();
    }
    if (!r.ReadBit()) // timing_info_present
        return;
    const uint32_t unitsInTick = r.ReadBits(32);
    const uint32_t timeScale = r.ReadBits(32);
    if (r.Overrun() || unitsInTick == 0 || timeScale == 0)
        return;
    info->rateNumerator = timeScale;
    info->rateDenominator = int64_t{2} * unitsInTick;
}

} // namespace

int32_t ReadH264Sps(const uint8_t* bytes, int32_t length, VQSpsInfo* info)
{
    if (!bytes || !info || length < 4)
        return 0;
    if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || (bytes[3] & 0x1F) != kNalTypeSps)
        return 0;
    uint8_t payload[kMaxPayload];
    VQBitReader r(payload, removeEmulation(bytes + 4, length - 4, payload, kMaxPayload));
    const uint32_t profile = r.ReadBits(8);
    r.ReadBits(8); // constraint flags
    r.ReadBits(8); // level_idc
    r.ReadUE(); // seq_parameter_set_id
    ChromaFields chroma;
    if (hasChromaFields(profile) && !readChromaFields(r, &chroma))
        return 0;
    if (!skipFrameNumAndPoc(r))
        return 0;
    r.ReadUE(); // max_num_ref_frames
    r.ReadBit(); // gaps_in_frame_num_value_allowed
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
    if (r.Overrun())
        return 0;

    // Crop units follow the chroma sampling (4:2:0 gives 2 and 2 or 4).
    const uint32_t arrayType = chroma.separatePlanes ? 0 : chroma.format;
    const int64_t unitX = (arrayType == 1 || arrayType == 2) ? 2 : 1;
    const int64_t unitY = (arrayType == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const int64_t codedWidth = widthMbs * 16;
    const int64_t codedHeight = (2 - frameMbsOnly) * heightMapUnits * 16;
    if (codedWidth > kMaxDimension || codedHeight > kMaxDimension)
        return 0;
    const int64_t width = codedWidth - unitX * (crop[0] + crop[1]);
    const int64_t height = codedHeight - unitY * (crop[2] + crop[3]);
    if (width < 1 || height < 1)
        return 0;
    info->width = static_cast<int32_t>(width);
    info->height = static_cast<int32_t>(height);
    info->cropLeft = static_cast<int32_t>(unitX * crop[0]);
    info->cropTop = static_cast<int32_t>(unitY * crop[2]);
    info->rateNumerator = info->rateDenominator = 0;
    readVuiTiming(r, info);
    return 1;
}

int32_t KeepH264Sps(VQBuffer* buffer, const uint8_t* bytes, int32_t length, VQSpsInfo* info)
{
    if (!buffer || !buffer->Assign(bytes, length))
        return 0;
    return ReadH264Sps(buffer->data, buffer->len, info);
}
