// VQFFScaler over libswscale: scaling, context caching, flips and the planar
// RGB plane order.
#include "codec/ff_scaler.h"

#include "codec/ffmpeg_libs.h"
#include "codec/image_fill.h"
#include "codec/pixel_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs VQFFScaler against small pictures whose result is known beforehand or can be compared with
// a second run. The fixture binds the libraries first and skips the tests when libswscale is
// absent. A scaler keeps its context and the last destination size and format between calls, so
// several tests use one scaler twice on purpose to see what is reused and what is replaced.
struct Picture {
    VQImage image;
    Picture(int format, int w, int h) { EXPECT_EQ(AllocateImage(format, w, h, &image), 1); }
    ~Picture() { ReleaseImage(&image); }
};

class Scaler : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadCodecLibraries();
        if (!gSwscale.sws_scale)
            GTEST_SKIP() << "libswscale not loaded";
    }
};

TEST_F(Scaler, ScalesFlatPictureAndCachesContext)
{
    Picture source(kVQPixI420, 64, 48);
    // Fills whole strides, padding included. Luma 126 with neutral chroma is a gray of (126 - 16)
    // * 255 / 219, about 128, which the check below expects in each channel.
    for (int plane = 0; plane < 3; ++plane)
        std::memset(source.image.plane[plane], plane ? 128 : 126,
                    static_cast<size_t>(source.image.stride[plane] *
                                        ImagePlaneRows(kVQPixI420, 48, plane)));
    Picture small(kVQPixBGR24, 32, 24);
    VQFFScaler* scaler = ScalerInit();
    ASSERT_NE(scaler, nullptr);
    EXPECT_EQ(scaler->flags, 4);
    ASSERT_EQ(ScalerScale(scaler, &small.image, &source.image, 0), 1);
    // Remembered for the second call with equal sizes and formats, which must reuse this context
    // and not build another.
    const SwsContext* first = scaler->context;
    ASSERT_NE(first, nullptr);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32 * 3; ++x)
            ASSERT_NEAR(At(small.image, 0, x, y), 128, 3) << x << "," << y;
    ASSERT_EQ(ScalerScale(scaler, &small.image, &source.image, 0), 1);
    EXPECT_EQ(scaler->context, first);
    EXPECT_EQ(scaler->destinationWidth, 32);

    Picture other(kVQPixBGR32, 16, 16);
    // A new size and format replace the cached setup. The recorded fields are checked and not the
    // pointer, since a new context may be given the old address.
    ASSERT_EQ(ScalerScale(scaler, &other.image, &source.image, 0), 1);
    EXPECT_EQ(scaler->destinationFormat, kVQPixBGR32);
    EXPECT_EQ(scaler->destinationWidth, 16);
    ScalerFree(scaler);
}

TEST_F(Scaler, RefusesInvalidRecords)
{
    VQFFScaler scaler;
    Picture valid(kVQPixI420, 16, 16);
    // A default record without planes must be refused both as destination and as source.
    VQImage empty;
    EXPECT_EQ(ScalerScale(&scaler, &empty, &valid.image, 0), 0);
    EXPECT_EQ(ScalerScale(&scaler, &valid.image, &empty, 0), 0);
}

TEST_F(Scaler, FlipWritesEveryPlaneBottomUp)
{
    const int w = 16, h = 8;
    Picture source(kVQPixYUV444, w, h);
    FillImage(&source.image, 4, 16, 235);
    for (int format : {kVQPixBGR24, kVQPixI420, kVQPixRGBP}) {
        Picture upright(format, w, h), flipped(format, w, h);
        // One scaler serves both calls, so the flip has to take effect even though sizes and
        // formats have not changed.
        VQFFScaler scaler;
        scaler.flags = SWS_POINT;
        ASSERT_EQ(ScalerScale(&scaler, &upright.image, &source.image, 0), 1);
        ASSERT_EQ(ScalerScale(&scaler, &flipped.image, &source.image, 1), 1);
        for (int plane = 0; plane < 3; ++plane) {
            if (!upright.image.plane[plane])
                continue;
            // Each plane is mirrored over its own height: 8 rows for luma but 4 for I420 chroma,
            // where row 0 goes to row 3.
            const int rows = ImagePlaneRows(format, h, plane);
            const int bytes = format == kVQPixBGR24 ? 3 * w : (format == kVQPixI420 && plane ? w / 2 : w);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < bytes; ++x)
                    ASSERT_EQ(At(flipped.image, plane, x, rows - 1 - y), At(upright.image, plane, x, y))
                        << "format " << format << " plane " << plane;
        }
    }
}

// The record's RGBP planes are R, G, B; FFmpeg's GBRP wants G, B, R.
TEST_F(Scaler, PlanarRgbKeepsColourOrder)
{
    const int w = 8, h = 4;
    Picture planar(kVQPixRGBP, w, h);
    // Three different values for R, G and B, so any swap of planes is visible; in BGR24 the blue
    // 30 has to come first.
    const uint8_t values[3] = {200, 100, 30};
    for (int plane = 0; plane < 3; ++plane)
        std::memset(planar.image.plane[plane], values[plane], static_cast<size_t>(w * h));
    Picture bgr(kVQPixBGR24, w, h);
    VQFFScaler scaler;
    ASSERT_EQ(ScalerScale(&scaler, &bgr.image, &planar.image, 0), 1);
    EXPECT_EQ(At(bgr.image, 0, 0, 0), 30);
    EXPECT_EQ(At(bgr.image, 0, 1, 0), 100);
    EXPECT_EQ(At(bgr.image, 0, 2, 0), 200);

    // The way back checks the plane order for a planar destination too; a swap on the source side
    // alone would not show here.
    Picture back(kVQPixRGBP, w, h);
    ASSERT_EQ(ScalerScale(&scaler, &back.image, &bgr.image, 0), 1);
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_EQ(At(back.image, plane, 3, 2), values[plane]);
}

TEST_F(Scaler, AllocPictureDescribesItsBuffer)
{
    VQFFScaler scaler;
    VQImage wanted;
    wanted.format = kVQPixRGBP;
    wanted.width = 40;
    wanted.height = 20;
    ASSERT_EQ(ScalerAllocPicture(&scaler, &wanted), 1);
    EXPECT_TRUE(IsValidImage(scaler.ownPicture));
    // The record only describes the buffer and does not claim ownership of it.
    EXPECT_FALSE(scaler.ownPicture.owns);
    EXPECT_EQ(scaler.destinationFormat, kVQPixRGBP);
    // The stride may exceed the width of 40, as rows can be padded.
    EXPECT_GE(scaler.ownPicture.stride[0], 40);
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_NE(scaler.ownPicture.plane[plane], nullptr);
    wanted.format = -1;
    EXPECT_EQ(ScalerAllocPicture(&scaler, &wanted), 0);
}

} // namespace
