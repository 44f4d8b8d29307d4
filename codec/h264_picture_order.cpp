// Picture order counts of H.264 access units.
#include "codec/h264_picture_order.h"

#include "foundation/bit_reader.h"

namespace {

constexpr uint32_t kNalSliceNonIdr = 1;
constexpr uint32_t kNalSliceIdr = 5;
constexpr uint32_t kNalSps = 7;
// The SPS fields and a slice header's first fields fit in this many bytes
// of payload (scaling lists at their widest included).
constexpr int32_t kMaxHeader = 1024;
constexpr uint32_t kMaxLog2 = 16;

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

void skipScalingList(VQBitReader& r, int32_t size)
{
    int32_t last = 8;
    int32_t next = 8;
    for (int32_t j = 0; j < size && !r.Overrun(); ++j) {
        if (next != 0)
            next = static_cast<int32_t>(((last + int64_t{r.ReadSE()}) % 256 + 256) % 256);
        if (next != 0)
            last = next;
    }
}

bool readSps(VQBitReader& r, VQH264OrderFields* f)
{
    VQH264OrderFields out;
    const uint32_t profile = r.ReadBits(8);
    r.ReadBits(16); // constraint flags, level_idc
    r.ReadUE();     // seq_parameter_set_id
    if (hasChromaFields(profile)) {
        const uint32_t chroma = r.ReadUE();
        if (chroma > 3)
            return false;
        if (chroma == 3)
            out.separateColourPlane = r.ReadBit();
        r.ReadUE(); // bit depths
        r.ReadUE();
        r.ReadBit(); // qpprime_y_zero_transform_bypass
        if (r.ReadBit()) {
            const int32_t lists = chroma == 3 ? 12 : 8;
            for (int32_t i = 0; i < lists && !r.Overrun(); ++i)
                if (r.ReadBit())
                    skipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    out.log2MaxFrameNum = r.ReadUE() + 4;
    out.pocType = r.ReadUE();
    if (out.pocType == 0) {
        out.log2MaxPocLsb = r.ReadUE() + 4;
    } else if (out.pocType == 1) {
        r.ReadBit();
        r.ReadSE();
        r.ReadSE();
        const uint32_t cycle = r.ReadUE();
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle && !r.Overrun(); ++i)
            r.ReadSE();
    } else if (out.pocType != 2) {
        return false;
    }
    r.ReadUE();  // max_num_ref_frames
    r.ReadBit(); // gaps_in_frame_num_value_allowed
    r.ReadUE();  // pic_width_in_mbs_minus1
    r.ReadUE();  // pic_height_in_map_units_minus1
    out.frameMbsOnly = r.ReadBit();
    if (r.Overrun() || out.log2MaxFrameNum > kMaxLog2 || out.log2MaxPocLsb > kMaxLog2)
        return false;
    out.valid = true;
    *f = out;
    return true;
}

bool readSlice(VQBitReader& r, uint32_t nalType, const VQH264OrderFields& f, VQH264PictureOrder* p)
{
    r.ReadUE(); // first_mb_in_slice
    r.ReadUE(); // slice_type
    r.ReadUE(); // pic_parameter_set_id
    if (f.separateColourPlane)
        r.ReadBits(2);
    r.ReadBits(static_cast<int32_t>(f.log2MaxFrameNum));
    p->field = !f.frameMbsOnly && r.ReadBit();
    if (p->field)
        return false;
    p->idr = nalType == kNalSliceIdr;
    if (p->idr)
        r.ReadUE(); // idr_pic_id
    if (f.pocType == 0)
        p->pocLsb = r.ReadBits(static_cast<int32_t>(f.log2MaxPocLsb));
    return !r.Overrun();
}

} // namespace

int32_t ReadH264PictureOrder(const uint8_t* bytes, int32_t length, VQH264OrderFields* fields,
                             VQH264PictureOrder* picture)
{
    if (!bytes || !fields || !picture)
        return 0;
    uint8_t payload[kMaxHeader];
    for (int32_t i = 0; i + 3 < length; ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1)
            continue;
        const uint8_t header = bytes[i + 3];
        const uint32_t type = header & 0x1F;
        const int32_t start = i + 4;
        i += 2;
        if (type != kNalSps && type != kNalSliceIdr && type != kNalSliceNonIdr)
            continue;
        VQBitReader r(payload, removeEmulation(bytes + start, length - start, payload, kMaxHeader));
        if (type == kNalSps) {
            if (!readSps(r, fields))
                fields->valid = false;
            continue;
        }
        if (!fields->valid)
            return 0;
        picture->reference = (header & 0x60) != 0;
        return readSlice(r, type, *fields, picture) ? 1 : 0;
    }
    return 0;
}

int64_t VQH264PocCounter::Next(const VQH264PictureOrder& picture, uint32_t log2MaxPocLsb)
{
    if (picture.idr) {
        prevMsb_ = 0;
        prevLsb_ = 0;
    }
    const int64_t maxLsb = int64_t{1} << log2MaxPocLsb;
    const int64_t lsb = picture.pocLsb;
    const int64_t prev = prevLsb_;
    int64_t msb = prevMsb_;
    if (lsb < prev && prev - lsb >= maxLsb / 2)
        msb += maxLsb;
    else if (lsb > prev && lsb - prev > maxLsb / 2)
        msb -= maxLsb;
    if (picture.reference) {
        prevMsb_ = msb;
        prevLsb_ = picture.pocLsb;
    }
    return msb + lsb;
}
