// The fixed-point fallback converters: their colour equations, the exact
// format shuffles, and agreement with libswscale.
#include "codec/convert_fallback.h"

#include "codec/ff_scaler.h"
#include "codec/ffmpeg_libs.h"
#include "codec/image_fill.h"
#include "codec/pixel_format.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// An owned picture that releases itself.
struct Picture {
    VQImage image;
    // Uses EXPECT because the ASSERT macros cannot be used in a constructor. A failed allocation
    // is reported, but the test body still runs.
    Picture(int format, int w, int h) { EXPECT_EQ(AllocateImage(format, w, h, &image), 1); }
    ~Picture() { ReleaseImage(&image); }
};

// Pins single colours through both equations. Chroma 128 is neutral, so the gray cases must give
// three equal channels, and clamping is hit at both ends.
TEST(ConvertFallback, ColourEquations)
{
    const VQColor3 white = FallbackRgbToYuv(255, 255, 255);
    // White lands on 219 and not 235 because the fallback scales luma to 219 steps without adding
    // an offset of 16.
    EXPECT_EQ(white.c0, 219);
    EXPECT_EQ(white.c1, 128);
    EXPECT_EQ(white.c2, 128);
    struct Case {
        int y;
        int rgb;
    };
    // With neutral chroma a channel is (19071 * y + 128) >> 14: 219 gives 254, 16 gives 18, and
    // 235 would give 273 and is clamped to 255. White therefore does not survive a round trip
    // exactly: 255 becomes 219 and then 254.
    for (const Case& c : {Case{219, 254}, Case{16, 18}, Case{235, 255}, Case{0, 0}}) {
        const VQColor3 rgb = FallbackYuvToRgb(c.y, 128, 128);
        EXPECT_EQ(rgb.c0, c.rgb) << c.y;
        EXPECT_EQ(rgb.c1, c.rgb) << c.y;
        EXPECT_EQ(rgb.c2, c.rgb) << c.y;
    }
    const VQColor3 black = FallbackRgbToYuv(0, 0, 0);
    EXPECT_EQ(black.c0, 0);
    // Cr 240 is 112 above neutral and drives red up; Cb 90 is 38 below neutral and pulls blue
    // under zero.
    const VQColor3 red = FallbackYuvToRgb(60, 90, 240);
    EXPECT_EQ(red.c0, 248); // (19071*60 + 128 + 26149*112) >> 14, clamped below 255
    EXPECT_EQ(red.c2, 0);   // clamped from a negative value
}

TEST(ConvertFallback, TableCoversEveryPairButFormats8And9)
{
    for (int s = 0; s < kVQPixFormatCount; ++s)
        for (int d = 0; d < kVQPixFormatCount; ++d) {
            // Pairs with s equal to d are expected too, so a plain copy within one format also
            // needs a routine.
            const bool expected = s != 8 && s != 9 && d != 8 && d != 9;
            EXPECT_EQ(HasFallbackRoutine(s, d), expected) << s << " -> " << d;
        }
}

// Byte rearrangements between the RGB formats and between the 4:2:0 layouts
// are exact, and a round trip gives back every byte.
TEST(ConvertFallback, ShufflesAreExact)
{
    // Both sizes are even, so the 4:2:0 chroma planes are exactly 9 by 5 and no edge sample has to
    // be made up.
    const int w = 18, h = 10;
    Picture bgr(kVQPixBGR24, w, h);
    FillImage(&bgr.image, 11);
    Picture bgrx(kVQPixBGR32, w, h);
    Picture planar(kVQPixRGBP, w, h);
    Picture back(kVQPixBGR24, w, h);
    // Each step reads the previous result, so the last picture equals the first only if all three
    // routines agree on the channel order.
    ConvertImageFallback(&bgrx.image, &bgr.image, 0);
    ConvertImageFallback(&planar.image, &bgrx.image, 0);
    ConvertImageFallback(&back.image, &planar.image, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(At(back.image, 0, 3 * x + c, y), At(bgr.image, 0, 3 * x + c, y));
            // BGR32 is B, G, R, filler 0; RGBP planes are R, G, B.
            ASSERT_EQ(At(bgrx.image, 0, 4 * x, y), At(bgr.image, 0, 3 * x, y));
            ASSERT_EQ(At(bgrx.image, 0, 4 * x + 2, y), At(bgr.image, 0, 3 * x + 2, y));
            ASSERT_EQ(At(bgrx.image, 0, 4 * x + 3, y), 0);
            ASSERT_EQ(At(planar.image, 0, x, y), At(bgr.image, 0, 3 * x + 2, y));
            ASSERT_EQ(At(planar.image, 2, x, y), At(bgr.image, 0, 3 * x, y));
        }

    Picture i420(kVQPixI420, w, h);
    FillImage(&i420.image, 12);
    // Each chain starts and ends in I420 and passes through layouts with more chroma samples. This
    // loses nothing because widening repeats a chroma sample and narrowing picks one of the
    // repeats; averaging or interpolating with neighbours would change bytes.
    const int chains[][3] = {
        {kVQPixNV12, kVQPixYUY2, kVQPixYUV444},
        {kVQPixYUVJ420, kVQPixYUV444, kVQPixNV12},
        {kVQPixYUY2, kVQPixNV12, kVQPixYUVJ420},
    };
    for (const auto& chain : chains) {
        // The pictures are separate because a conversion reads one image while it writes the
        // other.
        Picture a(chain[0], w, h), b(chain[1], w, h), c(chain[2], w, h), end(kVQPixI420, w, h);
        ConvertImageFallback(&a.image, &i420.image, 0);
        ConvertImageFallback(&b.image, &a.image, 0);
        ConvertImageFallback(&c.image, &b.image, 0);
        ConvertImageFallback(&end.image, &c.image, 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = ImagePlaneRows(kVQPixI420, h, plane);
            // Bytes per row without stride padding: 18 for luma and 9 for each chroma plane.
            const int bytes = plane ? w / 2 : w;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < bytes; ++x)
                    ASSERT_EQ(At(end.image, plane, x, y), At(i420.image, plane, x, y))
                        << chain[0] << chain[1] << chain[2] << " plane " << plane;
        }
    }
    // YUY2 pairs are Y0 Cb Y1 Cr; NV12 pairs Cb Cr.
    Picture yuy2(kVQPixYUY2, w, h), nv12(kVQPixNV12, w, h);
    ConvertImageFallback(&yuy2.image, &i420.image, 0);
    ConvertImageFallback(&nv12.image, &i420.image, 0);
    // Bytes 4 to 7 of a YUY2 row hold pixels 2 and 3. Their shared chroma comes from column 2 / 2
    // = 1, and luma row 3 uses chroma row 3 / 2 = 1.
    EXPECT_EQ(At(yuy2.image, 0, 4, 3), At(i420.image, 0, 2, 3));
    EXPECT_EQ(At(yuy2.image, 0, 5, 3), At(i420.image, 1, 1, 1));
    EXPECT_EQ(At(yuy2.image, 0, 6, 3), At(i420.image, 0, 3, 3));
    EXPECT_EQ(At(yuy2.image, 0, 7, 3), At(i420.image, 2, 1, 1));
    // Bytes 2 and 3 of the interleaved plane are the second chroma pair, which is column 1 of the
    // two I420 planes.
    EXPECT_EQ(At(nv12.image, 1, 2, 1), At(i420.image, 1, 1, 1));
    EXPECT_EQ(At(nv12.image, 1, 3, 1), At(i420.image, 2, 1, 1));
}

// Covers the two places where information is dropped or invented: going from full to quarter
// chroma, and going between gray and colour.
TEST(ConvertFallback, SubsamplingTakesTopLeftAndGrayIsNeutral)
{
    const int w = 4, h = 4;
    Picture full(kVQPixYUV444, w, h);
    FillImage(&full.image, 5);
    Picture sub(kVQPixI420, w, h);
    ConvertImageFallback(&sub.image, &full.image, 0);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            // Chroma sample (1, 1) must be the full-size sample at (2, 2) itself, not a mean of
            // the four it stands for.
            EXPECT_EQ(At(sub.image, 1, x, y), At(full.image, 1, 2 * x, 2 * y));
            EXPECT_EQ(At(sub.image, 2, x, y), At(full.image, 2, 2 * x, 2 * y));
        }

    Picture gray(kVQPixGRAY8, w, h);
    FillImage(&gray.image, 6);
    Picture yuv(kVQPixI420, w, h), bgr(kVQPixBGR24, w, h), luma(kVQPixGRAY8, w, h);
    // Gray to I420 copies luma and fills both chroma planes with 128. Gray to BGR24 repeats the
    // byte in each channel and skips the luma scaling, so gray 219 stays 219 where
    // FallbackYuvToRgb would give 254. In the other direction the luma plane is taken over as it
    // is.
    ConvertImageFallback(&yuv.image, &gray.image, 0);
    ConvertImageFallback(&bgr.image, &gray.image, 0);
    ConvertImageFallback(&luma.image, &full.image, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t g = At(gray.image, 0, x, y);
            EXPECT_EQ(At(yuv.image, 0, x, y), g);
            EXPECT_EQ(At(yuv.image, 1, x / 2, y / 2), 128);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(At(bgr.image, 0, 3 * x + c, y), g);
            EXPECT_EQ(At(luma.image, 0, x, y), At(full.image, 0, x, y));
        }
}

TEST(ConvertFallback, FlipWritesRowsBottomUp)
{
    const int w = 8, h = 6;
    Picture src(kVQPixI420, w, h);
    FillImage(&src.image, 9);
    // The upright result serves as the reference, so this test depends on the row order alone and
    // not on the colour arithmetic.
    Picture upright(kVQPixBGR24, w, h), flipped(kVQPixBGR24, w, h);
    ConvertImageFallback(&upright.image, &src.image, 0);
    ConvertImageFallback(&flipped.image, &src.image, 1);
    // With 6 rows, upright row 0 has to appear as flipped row 5. The source has one chroma row per
    // two luma rows, so a flip that reversed luma without its chroma would fail as well.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x)
            ASSERT_EQ(At(flipped.image, 0, x, h - 1 - y), At(upright.image, 0, x, y));
}

// libswscale and the fallback differ by design in the luma offset of 16; with
// that taken out they agree within a small rounding tolerance. The pictures
// have constant chroma per 2x2 block so that chroma siting plays no part.
class FallbackAgainstSwscale : public ::testing::Test {
protected:
    // The libraries are bound at run time, so the entry point may be null. Skipping here keeps the
    // test bodies from running without it.
    void SetUp() override
    {
        LoadCodecLibraries();
        if (!gSwscale.sws_scale)
            GTEST_SKIP() << "libswscale not loaded";
    }
};

// Largest difference of two planes; with skipEvery set, every skipEvery-th
// byte (a filler) is left out.
int maxDifference(const VQImage& a, const VQImage& b, int plane, int bytes, int rows,
                  int skipEvery)
{
    // The subtraction is done in int, so bytes 3 and 250 differ by 247 and do not wrap around.
    int worst = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < bytes; ++x)
            if (!skipEvery || x % skipEvery != skipEvery - 1)
                worst = std::max(worst, std::abs(At(a, plane, x, y) - At(b, plane, x, y)));
    return worst;
}

// Feeds both converters the same colours, each in its own luma convention, and bounds the
// difference per output plane.
TEST_F(FallbackAgainstSwscale, YuvToRgb)
{
    const int w = 64, h = 32;
    Picture fb(kVQPixI420, w, h), sws(kVQPixI420, w, h);
    // Luma stops at 218, so adding 16 for libswscale gives at most 234: it fits a byte and stays
    // below nominal white at 235.
    FillImage(&fb.image, 21, 0, 219 - 1);
    FillImage(&sws.image, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sws.image.plane[0][y * sws.image.stride[0] + x] =
                static_cast<uint8_t>(At(fb.image, 0, x, y) + 16);
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                // Halving and adding 64 keeps chroma between 64 and 191, for example 200 becomes
                // 164, which holds extreme colours back. Both pictures get the same value because
                // the two conventions differ in luma only.
                const uint8_t value = static_cast<uint8_t>(64 + (At(fb.image, plane, x, y) >> 1));
                fb.image.plane[plane][y * fb.image.stride[plane] + x] = value;
                sws.image.plane[plane][y * sws.image.stride[plane] + x] = value;
            }
    for (int format : {kVQPixBGR24, kVQPixBGR32, kVQPixRGBP}) {
        Picture outFb(format, w, h), outSws(format, w, h);
        ConvertImageFallback(&outFb.image, &fb.image, 0);
        VQFFScaler scaler;
        scaler.flags = SWS_POINT; // repeat chroma as the fallback does
        ASSERT_EQ(ScalerScale(&scaler, &outSws.image, &sws.image, 0), 1);
        const int planes = format == kVQPixRGBP ? 3 : 1;
        // BGR32 rows are measured with the filler included; the skipEvery argument of 4 then
        // leaves out bytes 3, 7, 11 and so on.
        const int bytes = format == kVQPixBGR24 ? 3 * w : (format == kVQPixBGR32 ? 4 * w : w);
        for (int plane = 0; plane < planes; ++plane)
            EXPECT_LE(maxDifference(outFb.image, outSws.image, plane, bytes, h,
                                    format == kVQPixBGR32 ? 4 : 0), 3)
                << "format " << format << " plane " << plane;
    }
}

TEST_F(FallbackAgainstSwscale, RgbToYuv)
{
    const int w = 64, h = 32;
    Picture bgr(kVQPixBGR24, w, h);
    FillImage(&bgr.image, 22);
    // A 4:4:4 destination keeps one chroma sample per pixel, so the way each converter reduces
    // chroma cannot affect the comparison.
    Picture fb(kVQPixYUV444, w, h), sws(kVQPixYUV444, w, h);
    ConvertImageFallback(&fb.image, &bgr.image, 0);
    VQFFScaler scaler;
    ASSERT_EQ(ScalerScale(&scaler, &sws.image, &bgr.image, 0), 1);
    // Kept per plane, so a failure tells whether luma, Cb or Cr drifted.
    int worst[3] = {0, 0, 0};
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Only luma needs the correction: white is 219 here and 235 in libswscale, while
                // both centre chroma on 128.
                const int offset = plane == 0 ? 16 : 0;
                worst[plane] = std::max(
                    worst[plane], std::abs(At(fb.image, plane, x, y) + offset - At(sws.image, plane, x, y)));
            }
    EXPECT_LE(worst[0], 2);
    EXPECT_LE(worst[1], 2);
    EXPECT_LE(worst[2], 2);
}

// Rearrangements give exactly libswscale's bytes. (libswscale treats gray and
// the J formats as full range and interpolates chroma into YUY2, so those
// pairs are no rearrangements there.)
TEST_F(FallbackAgainstSwscale, ShufflesMatchExactly)
{
    const int w = 32, h = 16;
    const int pairs[][2] = {
        {kVQPixBGR24, kVQPixBGR32}, {kVQPixBGR32, kVQPixBGR24}, {kVQPixBGR24, kVQPixRGBP},
        {kVQPixRGBP, kVQPixBGR24},  {kVQPixI420, kVQPixNV12},   {kVQPixNV12, kVQPixI420},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(::testing::Message() << pair[0] << " -> " << pair[1]);
        Picture src(pair[0], w, h);
        FillImage(&src.image, 30 + pair[0], 16, 235);
        // The fallback writes 0 into the filler of its BGR32 output, so a BGR32 source is given
        // the same filler before either converter reads it.
        if (pair[0] == kVQPixBGR32)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    src.image.plane[0][y * src.image.stride[0] + 4 * x + 3] = 0;
        Picture fb(pair[1], w, h), sws(pair[1], w, h);
        ConvertImageFallback(&fb.image, &src.image, 0);
        VQFFScaler scaler;
        ASSERT_EQ(ScalerScale(&scaler, &sws.image, &src.image, 0), 1);
        for (int plane = 0; plane < 3; ++plane) {
            // Packed formats have one plane and NV12 two; the pointers of absent planes are null.
            if (!fb.image.plane[plane])
                continue;
            const int rows = ImagePlaneRows(pair[1], h, plane);
            // An NV12 chroma row keeps the full w because it holds w / 2 pairs of two bytes,
            // whereas an I420 chroma row shrinks to 16 bytes.
            int bytes = w;
            if (pair[1] == kVQPixBGR24)
                bytes = 3 * w;
            else if (pair[1] == kVQPixBGR32)
                bytes = 3 * w; // the filler byte is not compared with FFmpeg's
            else if (pair[1] == kVQPixYUY2)
                bytes = 2 * w;
            else if (plane > 0 && pair[1] != kVQPixRGBP && pair[1] != kVQPixNV12)
                bytes = w / 2;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < bytes; ++x) {
                    if (pair[1] == kVQPixBGR32 && (x % 4) == 3)
                        continue;
                    ASSERT_EQ(At(fb.image, plane, x, y), At(sws.image, plane, x, y))
                        << "plane " << plane << " x " << x << " y " << y;
                }
        }
    }
}

} // namespace
