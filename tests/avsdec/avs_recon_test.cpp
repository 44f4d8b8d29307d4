// Motion compensation on hand-built one-macroblock streams: weighted
// prediction and its macroblock switch, and vectors far outside the picture.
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

// Weighting can leave the 8-bit range at both ends: with scale 40 and shift -7, sample 0 gives -7
// and becomes 0, while 255 gives 312 and becomes 255.
int clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Sequence header and a 16x16 I picture with coded luma and chroma DC.
std::vector<uint8_t> intraPicture()
{
    AvsTestSequence s;
    AvsTestBitWriter w;
    AvsTestWriteSequenceHeader(w, s);
    AvsTestPicture pic;
    AvsTestWritePictureHeader(w, s, pic);
    w.StartCode(0x00);
    AvsTestWriteIntraMb(w, int(kAvsTestCbpLuma0CbCr), 60, 40, 9);
    w.Stuffing();
    return w.Bytes();
}

// The first five fields steer what is written; weighted only selects the expected result. With
// sliceWeighting 0 the scales, shifts and mbWeighting are not written.
struct WeightCase {
    int sliceWeighting;
    int mbWeighting;
    int weightingBit; // -1: not sent
    int lumaScale, lumaShift, chromaScale, chromaShift;
    bool weighted;
};

std::vector<uint8_t> weightedP(const WeightCase& k)
{
    // No sequence header is written here, so intraPicture() must go to the same decoder first.
    // Both use the default AvsTestSequence, whose low_delay decides whether the picture header has
    // an extra field.
    AvsTestSequence s;
    AvsTestBitWriter w;
    AvsTestPicture pic;
    pic.type = 1;
    pic.distance = 1;
    AvsTestWritePictureHeader(w, s, pic);
    w.StartCode(0x00);
    w.Bit(k.sliceWeighting);
    if (k.sliceWeighting) {
        // Only the first set holds the case's values. The second is a decoy: sample 128 with scale
        // 1 and shift 100 gives 104, so a decoder picking the wrong set is caught.
        for (int ref = 0; ref < 2; ++ref) { // P frame pictures carry two sets
            w.Bits(uint32_t(ref ? 1 : k.lumaScale), 8);
            w.Bits(uint8_t(ref ? 100 : k.lumaShift), 8);
            w.Bit(1);
            w.Bits(uint32_t(ref ? 1 : k.chromaScale), 8);
            w.Bits(uint8_t(ref ? 100 : k.chromaShift), 8);
            w.Bit(1);
        }
        w.Bit(k.mbWeighting);
    }
    AvsTestWriteP16x16(w, 0, 0, k.weightingBit);
    w.Stuffing();
    return w.Bytes();
}

TEST(AvsMotionCompensation, WeightedPrediction)
{
    const WeightCase cases[] = {
        {1, 1, 1, 40, -7, 20, 9, true},   // weighted
        {1, 1, 1, 32, 0, 32, 0, true},    // scale 32, shift 0: same as plain
        {1, 1, 0, 40, -7, 20, 9, false},  // this macroblock chose plain
        {1, 0, -1, 40, -7, 20, 9, false}, // no macroblock switch: plain
        {0, 0, -1, 0, 0, 0, 0, false},    // no slice weighting
    };
    for (const WeightCase& k : cases) {
        Context c;
        AvsDecPicture ip, pp;
        ASSERT_TRUE(AvsTestFeed(c.ctx, intraPicture(), &ip));
        uint8_t ref[3][16 * 16];
        for (int plane = 0; plane < 3; ++plane) {
            int n = plane ? 8 : 16;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    ref[plane][y * n + x] = AvsTestSample(ip, plane, x, y);
        }
        ASSERT_TRUE(AvsTestFeed(c.ctx, weightedP(k), &pp));
        for (int plane = 0; plane < 3; ++plane) {
            int n = plane ? 8 : 16;
            int scale = plane ? k.chromaScale : k.lumaScale;
            int shift = plane ? k.chromaShift : k.lumaShift;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    int r = ref[plane][y * n + x];
                    // Adding 16 rounds the division by 32. Sample 100 with scale 40 and shift -7
                    // gives 4016 >> 5 = 125, then 118; scale 32 with shift 0 returns the sample
                    // unchanged.
                    int want = k.weighted ? clamp255(((r * scale + 16) >> 5) + shift) : r;
                    ASSERT_EQ(AvsTestSample(pp, plane, x, y), want)
                        << "scale " << k.lumaScale << " plane " << plane << " " << x << "," << y;
                }
        }
    }
}

// A vector far outside the picture (in every direction) predicts from the
// replicated edge samples: here the matching corner of the reference.
TEST(AvsMotionCompensation, VectorsFarOutsideUseEdgeSamples)
{
    // 16000 quarter samples are 4000 luma samples, or 2000 samples in the half-size chroma planes.
    // Both are whole positions, so no interpolation blurs the expected edge values.
    const int far = 4000 * 4; // quarter samples, integer positions
    const int vectors[][2] = {{-far, -far}, {far, -far}, {-far, far}, {far, far}, {-far, 0}};
    for (const auto& v : vectors) {
        Context c;
        AvsDecPicture ip, pp;
        ASSERT_TRUE(AvsTestFeed(c.ctx, intraPicture(), &ip));
        int cornerX[3], cornerY[3], corner[3];
        for (int plane = 0; plane < 3; ++plane) {
            int last = plane ? 7 : 15;
            cornerX[plane] = v[0] < 0 ? 0 : last;
            // A zero vertical component has no single corner, because each row then predicts from
            // its own edge sample. The -1 marks that case and cannot clash with a sample, which is
            // 0 to 255.
            cornerY[plane] = v[1] < 0 ? 0 : (v[1] > 0 ? last : -1);
            corner[plane] =
                cornerY[plane] < 0 ? -1 : AvsTestSample(ip, plane, cornerX[plane], cornerY[plane]);
        }
        // Serves the {-far, 0} vector, where row y of the prediction repeats the leftmost
        // reference sample of row y.
        std::vector<int> leftColumn[3];
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < (plane ? 8 : 16); ++y)
                leftColumn[plane].push_back(AvsTestSample(ip, plane, 0, y));
        AvsTestSequence s;
        AvsTestBitWriter w;
        AvsTestPicture pic;
        pic.type = 1;
        pic.distance = 1;
        AvsTestWritePictureHeader(w, s, pic);
        w.StartCode(0x00);
        w.Bit(0);
        AvsTestWriteP16x16(w, v[0], v[1], -1);
        w.Stuffing();
        ASSERT_TRUE(AvsTestFeed(c.ctx, w.Bytes(), &pp));
        for (int plane = 0; plane < 3; ++plane) {
            int n = plane ? 8 : 16;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    int want = corner[plane] >= 0 ? corner[plane] : leftColumn[plane][y];
                    ASSERT_EQ(AvsTestSample(pp, plane, x, y), want)
                        << v[0] << "," << v[1] << " plane " << plane;
                }
        }
    }
}

} // namespace
