// Helpers of the AVS engine tests.
#include "avs_test_util.h"

#include "foundation/md5.h"

#include <fstream>
#include <iterator>
#include <sstream>

// Loads reference files, cuts streams into access units, hashes decoded pictures and writes AVS
// syntax bit by bit. AvsTestDecodeMd5s joins the first parts: it splits a stream, decodes unit by
// unit and hashes each picture handed back. The header writers build on AvsTestBitWriter and need
// the same AvsTestSequence for the sequence and its pictures, since profile and low_delay change
// the picture syntax. A file that cannot be opened reads as empty, with no error.
std::vector<uint8_t> AvsTestReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string AvsTestDataPath(const std::string& name)
{
    return std::string(VQ_SOURCE_DIR) + "/tests/data/avs/" + name;
}

// Only the line order counts: the leading index is parsed and dropped. Lines without a number
// followed by a word are skipped.
std::vector<std::string> AvsTestReadMd5List(const std::string& path)
{
    std::ifstream f(path);
    std::vector<std::string> list;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        int index;
        std::string md5;
        if (fields >> index >> md5)
            list.push_back(md5);
    }
    return list;
}

// Bytes ahead of the first start code belong to no unit, and a stream without start codes gives an
// empty list.
std::vector<AvsTestUnit> AvsTestSplitAccessUnits(const std::vector<uint8_t>& s)
{
    std::vector<size_t> cuts;
    bool open = false;       // an access unit has been started
    bool hasPicture = false; // it holds a picture header already
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        uint8_t code = s[i + 3];
        bool picture = code == 0xB3 || code == 0xB6;
        // A picture or sequence header cuts only once the open unit has a picture. For the codes
        // B0 B3 00 B0 B6 00 the cuts fall at the two B0, and B6 stays with the sequence header
        // before it.
        if (!open || (hasPicture && (picture || code == 0xB0))) {
            cuts.push_back(i);
            open = true;
            hasPicture = false;
        }
        if (picture)
            hasPicture = true;
        i += 3;
    }
    std::vector<AvsTestUnit> units;
    for (size_t k = 0; k < cuts.size(); ++k) {
        size_t end = k + 1 < cuts.size() ? cuts[k + 1] : s.size();
        units.push_back({cuts[k], end - cuts[k]});
    }
    return units;
}

namespace {

// Payload of a picture header with one 1 bit inserted at bit position at,
// re-stuffed after its last data bit.
std::vector<uint8_t> insertBit(const uint8_t* payload, size_t length, size_t at)
{
    // One entry per bit, highest bit first, so that an insertion can shift everything behind it
    // across byte boundaries.
    std::vector<int> bits;
    for (size_t i = 0; i < length; ++i)
        for (int b = 7; b >= 0; --b)
            bits.push_back((payload[i] >> b) & 1);
    // The last 1 bit of the payload is the stuffing bit; the zeros after it are only padding. Both
    // go, and Stuffing() adds them again for the new length.
    while (!bits.empty() && bits.back() == 0)
        bits.pop_back();
    if (!bits.empty())
        bits.pop_back(); // the stuffing bit
    // A single 1 bit is the code ue(0). The position must not exceed the number of bits left after
    // the stuffing is removed.
    bits.insert(bits.begin() + long(at), 1);
    AvsTestBitWriter w;
    for (int b : bits)
        w.Bit(b);
    w.Stuffing();
    return w.Bytes();
}

} // namespace

// Splits at every start code, patches sequence and picture headers and copies other units
// unchanged. Both edits belong together, because the flag in the sequence header announces the
// extra field in the picture headers.
std::vector<uint8_t> AvsTestMakeLowDelay(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i);
            i += 2;
        }
    std::vector<uint8_t> out(s.begin(), s.begin() + long(starts.empty() ? s.size() : starts[0]));
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t begin = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        std::vector<uint8_t> unit(s.begin() + long(begin), s.begin() + long(end));
        const uint8_t code = unit[3];
        if (code == 0xB0 && unit.size() > 15) {
            // Bit 89 is bit 1 of payload byte 11, hence mask 0x40; the four start code bytes move
            // that byte to index 15.
            unit[15] |= 0x40; // low_delay is payload bit 89
        } else if ((code == 0xB3 || code == 0xB6) && unit.size() > 8) {
            // After bbv_delay, [time code flag and marker] or type, and
            // picture_distance.
            size_t at = code == 0xB3 ? 16 + 1 + ((unit[6] & 0x80) ? 24 : 0) + 1 + 8 : 16 + 2 + 8;
            std::vector<uint8_t> payload = insertBit(unit.data() + 4, unit.size() - 4, at);
            unit.resize(4);
            unit.insert(unit.end(), payload.begin(), payload.end());
        }
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// Rows are hashed one at a time because the stride may exceed the width. The plane order Y, Cb, Cr
// is part of the checksum.
std::string AvsTestPictureMd5(const AvsDecPicture& p)
{
    VQMd5 md5;
    for (int y = 0; y < p.height; ++y)
        md5.Update(p.plane_y + y * p.stride_y, size_t(p.width));
    // Odd sizes round up: a width of 17 has 9 chroma samples per row.
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    for (int y = 0; y < ch; ++y)
        md5.Update(p.plane_cb + y * p.stride_cb, size_t(cw));
    for (int y = 0; y < ch; ++y)
        md5.Update(p.plane_cr + y * p.stride_cr, size_t(cw));
    uint8_t digest[16];
    md5.Final(digest);
    return VQMd5ToHex(digest);
}

uint8_t AvsTestSample(const AvsDecPicture& p, int plane, int x, int y)
{
    if (plane == 0)
        return p.plane_y[y * p.stride_y + x];
    if (plane == 1)
        return p.plane_cb[y * p.stride_cb + x];
    return p.plane_cr[y * p.stride_cr + x];
}

std::vector<std::string> AvsTestDecodeMd5s(AvsDecContext* ctx, const std::vector<uint8_t>& stream)
{
    std::vector<std::string> md5s;
    for (const AvsTestUnit& u : AvsTestSplitAccessUnits(stream)) {
        AvsDecPicture picture;
        int got = 0;
        AvsDecDecode(ctx, stream.data() + u.offset, u.length, &got, &picture);
        if (got)
            md5s.push_back(AvsTestPictureMd5(picture));
    }
    // A call without data asks for a picture the decoder still holds; at most one is collected
    // here.
    AvsDecPicture picture;
    int got = 0;
    AvsDecDecode(ctx, nullptr, 0, &got, &picture);
    if (got)
        md5s.push_back(AvsTestPictureMd5(picture));
    return md5s;
}

// Writes the low n bits of value, highest first. used_ starts at 8, so the first bit appends the
// first byte.
void AvsTestBitWriter::Bits(uint32_t value, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        if (used_ == 8) {
            bytes_.push_back(0);
            used_ = 0;
        }
        if ((value >> i) & 1)
            bytes_.back() |= uint8_t(0x80 >> used_);
        ++used_;
    }
}

// m counts the leading zeros; group m begins at 2^(m+k) - 2^k. For value 5 and k 0, m is 2 and
// info is 5 - 3 = 2, giving 00 1 10. The 64-bit arithmetic keeps the shifts valid for large
// values.
void AvsTestBitWriter::ExpGolomb(uint32_t value, int k)
{
    int m = 0;
    while (uint64_t(value) >= (uint64_t(1) << (m + k + 1)) - (uint64_t(1) << k))
        ++m;
    uint32_t info = uint32_t(uint64_t(value) - ((uint64_t(1) << (m + k)) - (uint64_t(1) << k)));
    Bits(0, m);
    Bit(1);
    Bits(info, m + k);
}

// Maps 0, 1, -1, 2, -2 to 0, 1, 2, 3, 4.
void AvsTestBitWriter::Se(int32_t value)
{
    Ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * int64_t(value)));
}

// The 1 bit is written even when the buffer is already aligned, which then adds a whole byte 0x80.
void AvsTestBitWriter::Stuffing()
{
    Bit(1);
    while (used_ != 8)
        Bit(0);
}

void AvsTestBitWriter::StartCode(uint8_t code)
{
    while (used_ != 8)
        Bit(0);
    Bits(0x000001, 24);
    Bits(code, 8);
}

void AvsTestWriteSequenceHeader(AvsTestBitWriter& w, const AvsTestSequence& s)
{
    w.StartCode(0xB0);
    w.Bits(uint32_t(s.profile), 8);
    w.Bits(0x40, 8); // level
    w.Bit(s.progressive_sequence);
    w.Bits(uint32_t(s.width), 14);
    w.Bits(uint32_t(s.height), 14);
    w.Bits(1, 2); // 4:2:0
    w.Bits(1, 3); // 8 bit
    w.Bits(1, 4); // aspect ratio
    w.Bits(3, 4); // 25 frames/s
    w.Bits(500, 18);
    w.Bit(1);
    w.Bits(0, 12);
    w.Bit(s.low_delay);
    w.Bit(1);
    w.Bits(122800, 18);
    // The fields total 112 bits, exactly 14 bytes, so the header ends aligned without stuffing.
    w.Bits(0, 3);
}

namespace {

void writeTail(AvsTestBitWriter& w, const AvsTestSequence& s, const AvsTestPicture& p)
{
    w.Bit(p.loop_filter_disable);
    if (!p.loop_filter_disable)
        w.Bit(0); // no filter offsets
    if (s.profile == 0x48) {
        w.Bit(p.weighting_quant_flag);
        if (p.weighting_quant_flag) {
            w.Bit(0);
            w.Bit(p.chroma_quant_param_disable);
            if (!p.chroma_quant_param_disable) {
                w.Se(p.chroma_delta_cb);
                w.Se(p.chroma_delta_cr);
            }
            w.Bits(uint32_t(p.wq_param_index), 2);
            w.Bits(uint32_t(p.wq_model), 2);
            // The six deltas are present for index 1 and 2 only; with 0 or 3 wq_deltas is ignored.
            if (p.wq_param_index == 1 || p.wq_param_index == 2)
                for (int d : p.wq_deltas)
                    w.Se(d);
        }
        w.Bit(0); // aec_enable
    }
    w.Stuffing();
}

} // namespace

void AvsTestWritePictureHeader(AvsTestBitWriter& w, const AvsTestSequence& s,
                               const AvsTestPicture& p)
{
    w.StartCode(p.type == 0 ? 0xB3 : 0xB6);
    w.Bits(0xFFFF, 16);
    // This extra byte moves the later fields by 8 bits, so the positions AvsTestMakeLowDelay
    // computes do not fit profile 0x48.
    if (s.profile == 0x48) {
        w.Bit(1);
        w.Bits(0x7F, 7);
    }
    if (p.type == 0) {
        w.Bit(0); // no time code
        w.Bit(1);
    } else {
        w.Bits(uint32_t(p.type), 2);
    }
    w.Bits(uint32_t(p.distance), 8);
    if (s.low_delay)
        w.Ue(0);
    w.Bit(p.progressive_frame);
    if (!p.progressive_frame) {
        w.Bit(p.picture_structure);
        if (p.type != 0 && !p.picture_structure)
            w.Bit(1); // advanced_pred_mode_disable
    }
    w.Bit(p.top_field_first);
    w.Bit(0); // repeat_first_field
    w.Bit(1); // fixed_picture_qp
    w.Bits(uint32_t(p.qp), 6);
    if (p.type == 0) {
        if (!p.progressive_frame && !p.picture_structure)
            w.Bit(p.skip_mode_flag);
        w.Bits(0, 4);
    } else {
        // The flag is left out for B pictures coded as a frame.
        if (!(p.type == 2 && p.picture_structure == 1))
            w.Bit(p.picture_reference_flag);
        w.Bits(0, 4); // no_forward_reference, pb_field_enhanced, reserved
        w.Bit(p.skip_mode_flag);
    }
    writeTail(w, s, p);
}
