// Picture and slice set-up on hand-built streams: I and P field pairs with
// their field references, weighting of the second I field, the profile 0x48
// weighting matrix and chroma QP offsets, and the slice row extension of
// tall pictures.
#include "avs_hand_built.h"

#include "avsdec/avsdec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Context {
    AvsDecContext* ctx = nullptr;
    Context() { EXPECT_EQ(AvsDecCreate(&ctx), 0); }
    ~Context() { AvsDecDestroy(ctx); }
};

int clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// A 32x32 interlaced sequence: each field is one row of two macroblocks.
AvsTestSequence interlaced()
{
    AvsTestSequence s;
    s.progressive_sequence = 0;
    s.width = 32;
    s.height = 32;
    return s;
}

// I field pair: intra top field; the bottom field is either all P_Skip, or
// P_16x16 weighted with (luma 16, +10) and (chroma 64, -20).
std::vector<uint8_t> iFieldPair(bool weighted)
{
    AvsTestSequence s = interlaced();
    AvsTestBitWriter w;
    AvsTestWriteSequenceHeader(w, s);
    AvsTestPicture pic;
    pic.progressive_frame = 0;
    pic.picture_structure = 0;
    AvsTestWritePictureHeader(w, s, pic);
    w.StartCode(0x00); // first field, row 0
    AvsTestWriteIntraMb(w, int(kAvsTestCbpLuma0CbCr), 40, 30, 12);
    AvsTestWriteIntraMb(w, int(kAvsTestCbpLuma0), 15);
    w.Stuffing();
    w.StartCode(0x01); // second field starts at row 1 of 2
    if (!weighted) {
        w.Bit(0);  // slice_weighting_flag
        w.Ue(2);   // both macroblocks skipped
    } else {
        w.Bit(1);
        w.Bits(16, 8);
        w.Bits(10, 8);
        w.Bit(1);
        w.Bits(64, 8);
        w.Bits(uint8_t(-20), 8);
        w.Bit(1);
        w.Bit(1); // mb_weighting_flag
        AvsTestWriteP16x16(w, 0, 0, 1);
        AvsTestWriteP16x16(w, 0, 0, 1);
    }
    w.Stuffing();
    return w.Bytes();
}

TEST(AvsFieldPair, SecondIFieldIsPredictedFromTheFirst)
{
    for (bool weighted : {false, true}) {
        Context c;
        AvsDecPicture p;
        ASSERT_TRUE(AvsTestFeed(c.ctx, iFieldPair(weighted), &p)) << weighted;
        EXPECT_EQ(p.picture_structure, 0);
        EXPECT_EQ(p.picture_type, 0);
        EXPECT_EQ(p.top_field_first, 1);
        int distinct = 0;
        for (int plane = 0; plane < 3; ++plane) {
            int w = plane ? 16 : 32, h = plane ? 16 : 32;
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; ++x) {
                    int top = AvsTestSample(p, plane, x, y);
                    int bottom = AvsTestSample(p, plane, x, y + 1);
                    int want = top;
                    if (weighted)
                        want = plane ? clamp255(((top * 64 + 16) >> 5) - 20)
                                     : clamp255(((top * 16 + 16) >> 5) + 10);
                    ASSERT_EQ(bottom, want) << "plane " << plane << " x " << x << " y " << y;
                    distinct += top != AvsTestSample(p, plane, 0, 0);
                }
        }
        EXPECT_GT(distinct, 100); // the first field is not flat
    }
}

// P field pair of skipped macroblocks after the weighted I pair: its first
// (top) field copies the I picture's second field, its second field copies
// its own first field.
TEST(AvsFieldPair, PFieldsUseTheirFieldReferences)
{
    Context c;
    AvsDecPicture ip;
    ASSERT_TRUE(AvsTestFeed(c.ctx, iFieldPair(true), &ip));
    std::vector<int> iBottom[3];
    for (int plane = 0; plane < 3; ++plane) {
        int w = plane ? 16 : 32, h = plane ? 16 : 32;
        for (int y = 1; y < h; y += 2)
            for (int x = 0; x < w; ++x)
                iBottom[plane].push_back(AvsTestSample(ip, plane, x, y));
    }
    AvsTestSequence s = interlaced();
    AvsTestBitWriter w;
    AvsTestPicture pic;
    pic.type = 1;
    pic.distance = 1;
    pic.progressive_frame = 0;
    pic.picture_structure = 0;
    AvsTestWritePictureHeader(w, s, pic);
    for (uint8_t row : {0, 1}) {
        w.StartCode(row);
        w.Bit(0);
        w.Ue(2);
        w.Stuffing();
    }
    AvsDecPicture pp;
    ASSERT_TRUE(AvsTestFeed(c.ctx, w.Bytes(), &pp));
    EXPECT_EQ(pp.picture_type, 1);
    for (int plane = 0; plane < 3; ++plane) {
        int wd = plane ? 16 : 32, h = plane ? 16 : 32;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < wd; ++x)
                ASSERT_EQ(AvsTestSample(pp, plane, x, y), iBottom[plane][(y / 2) * wd + x])
                    << "plane " << plane << " x " << x << " y " << y;
    }
}

// Profile 0x48: weighted quantisation scales the coefficients by the
// matrix entry, and the chroma QP offsets move each chroma plane's QP.
TEST(AvsGuangdianHeader, WeightingMatrixAndChromaOffsets)
{
    struct Case {
        bool weighting;
        int matrixDc; // factor at the DC position
        int cbQp, crQp;
    };
    const Case cases[] = {{false, 128, 30, 30}, {true, 168, 33, 28}};
    for (const Case& k : cases) {
        AvsTestSequence s;
        s.profile = 0x48;
        AvsTestBitWriter w;
        AvsTestWriteSequenceHeader(w, s);
        AvsTestPicture pic;
        pic.qp = 30;
        pic.loop_filter_disable = 1;
        pic.weighting_quant_flag = k.weighting;
        pic.chroma_quant_param_disable = 0;
        pic.chroma_delta_cb = 3;
        pic.chroma_delta_cr = -2;
        pic.wq_param_index = 2; // set 2: 128 + 40 at parameter 0
        pic.wq_model = 1;
        pic.wq_deltas[0] = 40;
        AvsTestWritePictureHeader(w, s, pic);
        w.StartCode(0x00);
        AvsTestWriteIntraMb(w, int(kAvsTestCbpLuma0CbCr), 20, 20, 20);
        w.Stuffing();
        Context c;
        AvsDecPicture p;
        ASSERT_TRUE(AvsTestFeed(c.ctx, w.Bytes(), &p));
        EXPECT_EQ(AvsTestSample(p, 0, 3, 3), AvsTestDcSample(20, 30, k.matrixDc));
        EXPECT_EQ(AvsTestSample(p, 1, 2, 2), AvsTestDcSample(20, k.cbQp, k.matrixDc));
        EXPECT_EQ(AvsTestSample(p, 2, 2, 2), AvsTestDcSample(20, k.crQp, k.matrixDc));
    }
    EXPECT_NE(AvsTestDcSample(20, 30, 168), AvsTestDcSample(20, 30));
}

// Pictures taller than 2800 lines carry a 3-bit row extension in every slice
// header: a slice at row 128 is coded as row byte 0 plus extension 1.
TEST(AvsSliceHeader, RowExtensionOfTallPictures)
{
    for (int height : {2800, 2801}) {
        AvsTestSequence s;
        s.height = height;
        const int rows = (height + 15) / 16;
        AvsTestBitWriter w;
        AvsTestWriteSequenceHeader(w, s);
        AvsTestPicture pic;
        AvsTestWritePictureHeader(w, s, pic);
        w.StartCode(0x00);
        if (height > 2800)
            w.Bits(0, 3);
        for (int r = 0; r < 128; ++r)
            AvsTestWriteIntraMb(w, int(kAvsTestCbpNone), 0);
        w.Stuffing();
        w.StartCode(height > 2800 ? 0x00 : 0x80);
        if (height > 2800)
            w.Bits(1, 3);
        for (int r = 128; r < rows; ++r)
            AvsTestWriteIntraMb(w, int(kAvsTestCbpLuma0), 40);
        w.Stuffing();
        Context c;
        AvsDecPicture p;
        ASSERT_TRUE(AvsTestFeed(c.ctx, w.Bytes(), &p)) << height;
        EXPECT_EQ(p.height, height);
        EXPECT_EQ(AvsTestSample(p, 0, 0, 0), 128);
        // Slices are filtered separately: the row above the second slice
        // stays flat.
        EXPECT_EQ(AvsTestSample(p, 0, 0, 128 * 16 - 1), 128);
        EXPECT_EQ(AvsTestSample(p, 0, 0, 128 * 16), AvsTestDcSample(40, 30));
    }
}

} // namespace
