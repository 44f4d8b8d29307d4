// The installed block operations give exactly the samples of the portable
// ones, on random and extreme inputs.
#include "avsdec/avs_dsp.h"
#include "avsdec/avsdec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Runs each operation twice on identical input, once through the table built by AvsDspInitPortable
// and once through g_avs_dsp, and requires byte-equal results. SetUp fills both tables before each
// test body. Tests draw their planes, coefficients and parameters from the fixture's generator;
// its seed is fixed and the fixture is rebuilt per test, so a failing round number can be
// reproduced. Where planes are compared, the whole plane is checked, so a stray write outside the
// block fails as well.
class AvsDsp : public ::testing::Test {
protected:
    void SetUp() override
    {
        AvsDecContext* ctx = nullptr;
        // A fatal failure here also skips the test body, which would otherwise call through an
        // unfilled table.
        ASSERT_EQ(AvsDecCreate(&ctx), 0); // fills the global table
        AvsDecDestroy(ctx);
        AvsDspInitPortable(&portable);
    }

    // A plane with a border, filled with random samples (or extremes).
    std::vector<uint8_t> randomPlane(int mode)
    {
        std::vector<uint8_t> v(kPitch * kRows);
        for (uint8_t& b : v) {
            switch (mode) {
            case 0:
                b = uint8_t(rng());
                break;
            case 1:
                b = (rng() & 1) ? 255 : 0;
                break;
            default:
                // Samples stay within 120..135, so neighbours differ by at most 15, small enough
                // to fall below many of the thresholds the loop filter test draws.
                b = uint8_t(120 + rng() % 16); // smooth: filters engage
                break;
            }
        }
        return v;
    }

    static constexpr int kPitch = 64;
    static constexpr int kRows = 48;
    AvsDspTable portable;
    std::mt19937 rng{1234};
};

TEST_F(AvsDsp, InverseTransformMatchesPortable)
{
    for (int round = 0; round < 3000; ++round) {
        alignas(32) int16_t a[64], b[64];
        // Kind cycles by 4 and plane mode by 3, so all twelve pairings occur, 250 times each in
        // 3000 rounds.
        int kind = round % 4;
        for (int i = 0; i < 64; ++i) {
            int v = 0;
            // Kinds in order: dense values in -256..255, about one in six nonzero within
            // -2048..2047, full-scale extremes, and a lone first coefficient over the whole
            // int16_t range.
            if (kind == 0)
                v = int(rng() % 512) - 256;
            else if (kind == 1)
                v = (rng() % 6 == 0) ? int(rng() % 4096) - 2048 : 0;
            else if (kind == 2)
                v = (rng() & 1) ? 32767 : -32768; // intermediate clipping
            else
                v = i == 0 ? int(rng() % 65536) - 32768 : 0;
            // Each call needs its own copy, because the transform zeroes the coefficients it
            // consumes, as the loop after the comparison checks.
            a[i] = b[i] = int16_t(v);
        }
        std::vector<uint8_t> p1 = randomPlane(round % 3), p2 = p1;
        portable.idct_add(p1.data() + 8 * kPitch + 8, a, kPitch);
        g_avs_dsp.idct_add(p2.data() + 8 * kPitch + 8, b, kPitch);
        ASSERT_EQ(p1, p2) << "round " << round;
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(b[i], 0);
    }
}

TEST_F(AvsDsp, InterpolationMatchesPortable)
{
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> src = randomPlane(round % 3);
        for (int size = 0; size < 2; ++size)
            for (int f = 0; f < 16; ++f)
                for (int avg = 0; avg < 2; ++avg) {
                    // Both destinations start with the same random content: averaging reads it,
                    // and bytes outside the block must still compare equal.
                    std::vector<uint8_t> d1 = randomPlane(0), d2 = d1;
                    // Starting at row 8, column 8 leaves real samples above and to the left for
                    // filters that reach outside the block.
                    const uint8_t* s = src.data() + 8 * kPitch + 8;
                    auto& mine = avg ? g_avs_dsp.luma_avg : g_avs_dsp.luma_put;
                    auto& ref = avg ? portable.luma_avg : portable.luma_put;
                    ref[size][f](d1.data() + 4, kPitch, s, kPitch);
                    mine[size][f](d2.data() + 4, kPitch, s, kPitch);
                    ASSERT_EQ(d1, d2) << "size " << size << " fraction " << f << " avg " << avg;
                }
        for (int w = 0; w < 3; ++w)
            for (int fx = 0; fx < 8; ++fx)
                for (int fy = 0; fy < 8; ++fy)
                    for (int avg = 0; avg < 2; ++avg) {
                        std::vector<uint8_t> d1 = randomPlane(0), d2 = d1;
                        const uint8_t* s = src.data() + 8 * kPitch + 8;
                        // Heights are 8, 4 and 2 for width indexes 0, 1 and 2.
                        int h = 8 >> w;
                        auto& mine = avg ? g_avs_dsp.chroma_avg : g_avs_dsp.chroma_put;
                        auto& ref = avg ? portable.chroma_avg : portable.chroma_put;
                        ref[w](d1.data() + 4, kPitch, s, kPitch, h, fx, fy);
                        mine[w](d2.data() + 4, kPitch, s, kPitch, h, fx, fy);
                        ASSERT_EQ(d1, d2) << "width index " << w << " " << fx << "," << fy;
                    }
    }
}

TEST_F(AvsDsp, LoopFilterMatchesPortable)
{
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> p1 = randomPlane(round % 3 == 0 ? 0 : 2), p2 = p1;
        int edge = round % 4;
        // Ranges include zero for every parameter: alpha 0..64, beta 0..27, tc 0..9, and each
        // strength 0..2.
        int alpha = int(rng() % 65), beta = int(rng() % 28), tc = int(rng() % 10);
        int bs0 = int(rng() % 3), bs1 = int(rng() % 3);
        // The edge sits 16 samples in from the top and left, so samples on both sides of it lie
        // inside the plane.
        uint8_t* at1 = p1.data() + 16 * kPitch + 16;
        uint8_t* at2 = p2.data() + 16 * kPitch + 16;
        portable.loop_filter[edge](at1, kPitch, alpha, beta, tc, bs0, bs1);
        g_avs_dsp.loop_filter[edge](at2, kPitch, alpha, beta, tc, bs0, bs1);
        ASSERT_EQ(p1, p2) << "edge " << edge << " alpha " << alpha << " beta " << beta << " tc "
                          << tc << " bs " << bs0 << "," << bs1;
    }
}

TEST_F(AvsDsp, IntraPredictionMatchesPortable)
{
    for (int round = 0; round < 500; ++round) {
        uint8_t top[17], left[17];
        for (int i = 0; i < 17; ++i) {
            top[i] = uint8_t(rng());
            left[i] = uint8_t(rng());
        }
        for (int m = 0; m < 8; ++m) {
            // The buffers start uninitialised and all 64 bytes are compared, so every mode has to
            // write the full 8x8 block.
            uint8_t a[8 * 8], b[8 * 8];
            portable.intra_luma[m](a, top, left, 8);
            g_avs_dsp.intra_luma[m](b, top, left, 8);
            ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "luma mode " << m;
        }
        for (int m = 0; m < 7; ++m) {
            uint8_t a[8 * 8], b[8 * 8];
            portable.intra_chroma[m](a, top, left, 8);
            g_avs_dsp.intra_chroma[m](b, top, left, 8);
            ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "chroma mode " << m;
        }
    }
}

} // namespace
