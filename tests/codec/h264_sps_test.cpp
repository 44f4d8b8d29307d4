// H.264 SPS sizes for the profile, chroma, interlace and cropping variants,
// and refusal of cut-short, foreign and out-of-range parameter sets.
#include "codec/h264_sps.h"

#include "foundation/bit_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Sps {
    uint32_t profile = 66;
    uint32_t chroma = 1; // written only for the high profiles
    bool scaling = false;
    uint32_t pocType = 0;
    uint32_t pocCycle = 3;
    int32_t nonRefOffset = 1; // offset_for_non_ref_pic of POC type 1
    uint32_t widthMbsMinus1 = 0;
    uint32_t heightMapUnitsMinus1 = 0;
    bool frameMbsOnly = true;
    bool cropping = false;
    uint32_t crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    uint8_t nalHeader = 0x67;
    uint32_t level = 40;
    int32_t vuiReorder = -1; // a VUI with timing, an HRD and this reorder depth; -1 none
};

// Profiles for which buildSps writes the chroma format, bit depths and scaling lists. A reader
// that disagrees on this choice would take the chroma code for a later field.
bool isHigh(uint32_t profile)
{
    return profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44;
}

// Writes the SPS with a 3-byte start code. *cropEnd receives the bytes needed
// to hold everything up to the last cropping field.
std::vector<uint8_t> buildSps(const Sps& s, int32_t* cropEnd = nullptr)
{
    std::vector<uint8_t> bytes(256, 0);
    VQBitWriter w(bytes.data(), static_cast<int32_t>(bytes.size()));
    w.WriteBits(24, 1);
    w.WriteBits(8, s.nalHeader);
    w.WriteBits(8, s.profile);
    w.WriteBits(8, 0);
    w.WriteBits(8, s.level);
    w.WriteUE(0);
    if (isHigh(s.profile)) {
        w.WriteUE(s.chroma);
        if (s.chroma == 3)
            w.WriteBits(1, 0);
        w.WriteUE(0);
        w.WriteUE(0);
        w.WriteBits(1, 0);
        w.WriteBits(1, s.scaling);
        if (s.scaling) {
            const int lists = s.chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                const bool present = i == 0 || i == 1 || i == 6 || i == 11;
                w.WriteBits(1, present);
                if (!present)
                    continue;
                if (i == 1) {
                    w.WriteSE(-8); // next = 0 at once: the rest is implied
                    continue;
                }
                for (int j = 0; j < (i < 6 ? 16 : 64); ++j)
                    w.WriteSE(j % 2 ? 5 : -3);
            }
        }
    }
    w.WriteUE(0);
    w.WriteUE(s.pocType);
    if (s.pocType == 0) {
        w.WriteUE(2);
    } else if (s.pocType == 1) {
        w.WriteBits(1, 0);
        w.WriteSE(s.nonRefOffset);
        w.WriteSE(-1);
        w.WriteUE(s.pocCycle);
        for (uint32_t i = 0; i < s.pocCycle && i < 8; ++i)
            w.WriteSE(static_cast<int32_t>(i) - 2);
    }
    w.WriteUE(4);
    w.WriteBits(1, 0);
    w.WriteUE(s.widthMbsMinus1);
    w.WriteUE(s.heightMapUnitsMinus1);
    w.WriteBits(1, s.frameMbsOnly);
    if (!s.frameMbsOnly)
        w.WriteBits(1, 1);
    w.WriteBits(1, 1);
    w.WriteBits(1, s.cropping);
    if (s.cropping)
        for (uint32_t c : s.crop)
            w.WriteUE(c);
    if (cropEnd)
        *cropEnd = w.BytesWritten();
    w.WriteBits(1, s.vuiReorder >= 0);
    if (s.vuiReorder >= 0) {
        w.WriteBits(1, 1); // aspect_ratio_info_present
        w.WriteBits(8, 255); // Extended_SAR
        w.WriteBits(32, 0x00010001);
        w.WriteBits(1, 0); // overscan
        w.WriteBits(1, 1); // video_signal_type
        w.WriteBits(4, 5);
        w.WriteBits(1, 1);
        w.WriteBits(24, 0x010101);
        w.WriteBits(1, 0); // chroma_loc
        w.WriteBits(1, 1); // timing_info
        w.WriteBits(32, 1);
        w.WriteBits(32, 50);
        w.WriteBits(1, 1);
        w.WriteBits(1, 1); // nal_hrd: two CPBs
        w.WriteUE(1);
        w.WriteBits(8, 0x44);
        for (int i = 0; i < 2; ++i) {
            w.WriteUE(1000);
            w.WriteUE(2000);
            w.WriteBits(1, 0);
        }
        w.WriteBits(20, 0xBDEF7);
        w.WriteBits(1, 0); // vcl_hrd
        w.WriteBits(1, 0); // low_delay_hrd
        w.WriteBits(1, 1); // pic_struct_present
        w.WriteBits(1, 1); // bitstream_restriction
        w.WriteBits(1, 1);
        w.WriteUE(2);
        w.WriteUE(1);
        w.WriteUE(16);
        w.WriteUE(16);
        w.WriteUE(static_cast<uint32_t>(s.vuiReorder));
        w.WriteUE(4);
    }
    w.WriteBits(1, 1); // rbsp stop bit
    bytes.resize(static_cast<size_t>(w.BytesWritten()));
    return bytes;
}

// The unit as a writer stores it: a 03 after two zero bytes wherever the
// next byte is 03 or less.
std::vector<uint8_t> escape(const std::vector<uint8_t>& unit)
{
    // The start code and header are copied as they are; escaping applies only to the payload.
    std::vector<uint8_t> stored(unit.begin(), unit.begin() + 4);
    int zeros = 0;
    for (size_t i = 4; i < unit.size(); ++i) {
        if (zeros >= 2 && unit[i] <= 3) {
            stored.push_back(3);
            // The inserted 03 breaks the run, so counting restarts: 00 00 00 00 is stored as 00 00
            // 03 00 00.
            zeros = 0;
        }
        stored.push_back(unit[i]);
        zeros = unit[i] == 0 ? zeros + 1 : 0;
    }
    return stored;
}

int32_t read(const std::vector<uint8_t>& bytes, VQSpsInfo* info)
{
    // An exactly sized copy, so that a read past the end is caught by tools.
    std::vector<uint8_t> copy(bytes);
    return ReadH264Sps(copy.data(), static_cast<int32_t>(copy.size()), info);
}

TEST(ReadH264Sps, Sizes)
{
    Sps baseline1080; // 1920 x 1080: 120 x 68 macroblocks, 8 lines cropped at the bottom
    baseline1080.widthMbsMinus1 = 119;
    baseline1080.heightMapUnitsMinus1 = 67;
    baseline1080.cropping = true;
    baseline1080.crop[3] = 4;

    Sps high720 = {};
    high720.profile = 100;
    high720.scaling = true;
    high720.pocType = 1;
    high720.widthMbsMinus1 = 79;
    high720.heightMapUnitsMinus1 = 44;

    // Without frameMbsOnly a map unit covers two macroblock rows: 18 * 16 * 2 = 576 lines. Crop
    // units are then 2 columns and 4 lines, so the left crop is 2 * 2 = 4, and top and bottom take
    // 4 lines each.
    Sps interlaced = {};
    interlaced.profile = 77;
    interlaced.widthMbsMinus1 = 44;
    interlaced.heightMapUnitsMinus1 = 17;
    interlaced.frameMbsOnly = false;
    interlaced.cropping = true;
    interlaced.crop[0] = 2;
    interlaced.crop[2] = 1;
    interlaced.crop[3] = 1;

    Sps high444 = baseline1080; // crop units of 1 with 4:4:4, twelve scaling lists
    high444.profile = 244;
    high444.chroma = 3;
    high444.scaling = true;
    high444.crop[1] = 8;
    high444.crop[3] = 8;

    Sps high422 = baseline1080; // 4:2:2: 2 across, 1 down
    high422.profile = 122;
    high422.chroma = 2;
    high422.pocType = 2;
    high422.crop[3] = 8;

    const struct {
        const char* name;
        Sps sps;
        VQSpsInfo expected;
    } cases[] = {
        {"baseline 1080", baseline1080, {1920, 1080, 0, 0}},
        {"high 720 with scaling lists", high720, {1280, 720, 0, 0}},
        {"interlaced", interlaced, {720 - 4, 576 - 8, 4, 4}},
        {"4:4:4", high444, {1912, 1080, 0, 0}},
        {"4:2:2", high422, {1920, 1080, 0, 0}},
    };
    for (const auto& c : cases) {
        VQSpsInfo info;
        ASSERT_EQ(read(buildSps(c.sps), &info), 1) << c.name;
        EXPECT_EQ(info.width, c.expected.width) << c.name;
        EXPECT_EQ(info.height, c.expected.height) << c.name;
        EXPECT_EQ(info.cropLeft, c.expected.cropLeft) << c.name;
        EXPECT_EQ(info.cropTop, c.expected.cropTop) << c.name;
    }
}

TEST(ReadH264Sps, CutShortFailsAtEveryLength)
{
    Sps sps;
    sps.profile = 100;
    sps.scaling = true;
    sps.pocType = 1;
    sps.widthMbsMinus1 = 119;
    sps.heightMapUnitsMinus1 = 67;
    sps.cropping = true;
    sps.crop[3] = 4;
    int32_t needed = 0;
    const std::vector<uint8_t> whole = buildSps(sps, &needed);
    for (size_t n = 0; n <= whole.size(); ++n) {
        VQSpsInfo info;
        const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<long>(n));
        // The result must flip to 1 exactly at needed: no shorter prefix may pass, and no longer
        // one may fail.
        EXPECT_EQ(read(prefix, &info), static_cast<int32_t>(n) >= needed ? 1 : 0) << n;
    }
}

TEST(ReadH264Sps, EmulationPreventionBytesAreRemoved)
{
    // A wide POC offset code puts zero bytes in front of the size fields.
    Sps sps;
    sps.pocType = 1;
    // Exp-Golomb maps this to 2^27, coded as 27 zeros, a one, 26 zeros and a one. Either run spans
    // two whole zero bytes at any bit alignment. An emulation byte left in place would shift the
    // size fields by 8 bits.
    sps.nonRefOffset = -(1 << 26);
    sps.widthMbsMinus1 = 119;
    sps.heightMapUnitsMinus1 = 67;
    sps.cropping = true;
    sps.crop[3] = 4;
    const std::vector<uint8_t> stored = escape(buildSps(sps));
    ASSERT_GT(stored.size(), buildSps(sps).size()) << "no emulation byte in the fixture";
    VQSpsInfo info;
    ASSERT_EQ(read(stored, &info), 1);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
}

TEST(ReadH264Sps, RefusesForeignAndOutOfRange)
{
    Sps good;
    good.widthMbsMinus1 = 10;
    good.heightMapUnitsMinus1 = 10;

    Sps pps = good;
    // The low five bits give type 8, a picture parameter set, instead of 7.
    pps.nalHeader = 0x68;
    Sps wide = good;
    wide.widthMbsMinus1 = 0x7FFFFFFF; // width would overflow 32 bits
    Sps tall = good;
    tall.heightMapUnitsMinus1 = 4096; // 65552 lines
    Sps cropAll = good;
    cropAll.cropping = true;
    cropAll.crop[0] = 50;
    cropAll.crop[1] = 50; // 200 of 176 columns
    Sps longCycle = good;
    longCycle.pocType = 1;
    longCycle.pocCycle = 100000;
    Sps pocType3 = good;
    // The standard defines only types 0 to 2.
    pocType3.pocType = 3;
    Sps chroma4 = good;
    chroma4.profile = 100;
    chroma4.chroma = 4;

    for (const Sps& s : {pps, wide, tall, cropAll, longCycle, pocType3, chroma4}) {
        VQSpsInfo info;
        info.width = 7;
        EXPECT_EQ(read(buildSps(s), &info), 0);
        EXPECT_EQ(info.width, 7); // untouched
    }

    std::vector<uint8_t> fourByteCode = buildSps(good);
    // The reader wants 00 00 01 at the very first byte, so one more leading zero is refused.
    fourByteCode.insert(fourByteCode.begin(), 0x00);
    VQSpsInfo info;
    EXPECT_EQ(read(fourByteCode, &info), 0);
    EXPECT_EQ(ReadH264Sps(nullptr, 10, &info), 0);
}

TEST(KeepH264Sps, StoresTheBytesAndReadsThem)
{
    Sps sps;
    sps.widthMbsMinus1 = 21;
    sps.heightMapUnitsMinus1 = 17;
    const std::vector<uint8_t> bytes = buildSps(sps);
    VQBuffer kept;
    VQSpsInfo info;
    ASSERT_EQ(KeepH264Sps(&kept, bytes.data(), static_cast<int32_t>(bytes.size()), &info), 1);
    // (21 + 1) * 16 = 352 and (17 + 1) * 16 = 288.
    EXPECT_EQ(info.width, 352);
    EXPECT_EQ(info.height, 288);
    ASSERT_EQ(kept.len, static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kept.data));

    // A foreign unit is stored all the same; only the read fails.
    const uint8_t pps[] = {0x00, 0x00, 0x01, 0x68, 0xCE, 0x38, 0x80};
    // The same buffer is used again: the new unit replaces the old bytes rather than being
    // appended, hence the length of 7.
    EXPECT_EQ(KeepH264Sps(&kept, pps, sizeof pps, &info), 0);
    EXPECT_EQ(kept.len, 7);
}

// The reorder depth a decoder must allow: the VUI's when it gives one, else
// none for baseline and the level's DPB size in frames (at most 16).
TEST(H264Sps, ReorderDepthFromTheVuiElseTheProfileAndLevel)
{
    struct Case {
        const char* name;
        Sps sps;
        int32_t reorder; // read from the VUI, -1 when absent
        int32_t depth;
    };
    auto sps = [](uint32_t profile, uint32_t level, uint32_t widthMbs, uint32_t heightUnits,
                  bool frameMbsOnly, int32_t vuiReorder) {
        Sps s;
        s.profile = profile;
        s.level = level;
        s.widthMbsMinus1 = widthMbs - 1;
        s.heightMapUnitsMinus1 = heightUnits - 1;
        s.frameMbsOnly = frameMbsOnly;
        s.vuiReorder = vuiReorder;
        return s;
    };
    const Case cases[] = {
        {"vui pyramid", sps(100, 40, 120, 68, true, 2), 2, 2},
        {"vui none held", sps(77, 30, 45, 36, true, 0), 0, 0},
        {"baseline", sps(66, 30, 45, 36, true, -1), -1, 0},
        {"main 1080p level 4", sps(77, 40, 120, 68, true, -1), -1, 4},
        {"high 1080i level 4", sps(100, 40, 120, 34, false, -1), -1, 4},
        {"small picture", sps(100, 40, 10, 8, true, -1), -1, 16},
        {"main 576p level 3", sps(77, 30, 45, 36, true, -1), -1, 5},
    };
    for (const Case& c : cases) {
        const auto bytes = buildSps(c.sps);
        VQSpsInfo info;
        ASSERT_EQ(ReadH264Sps(bytes.data(), static_cast<int32_t>(bytes.size()), &info), 1) << c.name;
        EXPECT_EQ(info.maxNumReorderFrames, c.reorder) << c.name;
        EXPECT_EQ(info.timeScale, c.reorder >= 0 ? 50u : 0u) << c.name;
        EXPECT_EQ(H264ReorderDepth(info), c.depth) << c.name;
    }
}

} // namespace
