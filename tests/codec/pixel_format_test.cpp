// Layouts, sizes, allocation, copying and chroma exchange of VQImage.
#include "codec/pixel_format.h"

#include "codec/ffmpeg_libs.h"
#include "codec/image_fill.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Checks the arithmetic and memory handling of VQImage records: byte sizes, plane offsets and
// strides, allocating and describing, copying, flipping, chroma exchange and conversion. The
// number of a format decides its layout, and the numeric tables here pin those numbers as well as
// the sizes. A record either owns its planes, after AllocateImage or a copy, or only describes the
// memory of another through DescribeImage; ReleaseImage ends the use of both kinds.
TEST(PixelFormat, SizesAndRowBytes)
{
    struct Case {
        int format;
        int32_t size640x480;
    };
    // 640 x 480 is 307200 pixels. 4:2:0 formats take 1.5 bytes a pixel (460800), 4:2:2 takes 2
    // (614400), three full components take 3 (921600), BGR32 takes 4 and grey takes 1.
    const Case cases[] = {
        {0, 460800}, {7, 460800}, {10, 460800}, {3, 921600},  {2, 921600}, {5, 921600},
        {1, 614400}, {8, 614400}, {9, 614400},  {4, 1228800}, {6, 307200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageSize(640, 480, c.format), c.size640x480) << "format " << c.format;
    // Formats run from 0 to 10, so -1 and 11 are the nearest invalid values on either side; they
    // give size 0, as does an empty width.
    EXPECT_EQ(ImageSize(640, 480, -1), 0);
    EXPECT_EQ(ImageSize(640, 480, 11), 0);
    EXPECT_EQ(ImageSize(0, 480, 0), 0);
    // Rows are rounded up to a multiple of four bytes: 321 * 3 = 963 becomes 964, and 321 grey
    // pixels become 324.
    EXPECT_EQ(RowBytes(321, kVQPixBGR24), 964);
    EXPECT_EQ(RowBytes(321, kVQPixGRAY8), 324);
    EXPECT_EQ(RowBytes(320, kVQPixYUY2), 640);
    EXPECT_EQ(RowBytes(320, kVQPixBGR32), 1280);
    // For a planar format this is the luma row alone.
    EXPECT_EQ(RowBytes(320, kVQPixI420), 320);
    // Odd sizes round the chroma up so that every chroma sample has room.
    EXPECT_EQ(ImageSize(5, 3, kVQPixI420), 15 + 2 * 3 * 2);
}

TEST(PixelFormat, LayoutPlacesPlanes)
{
    struct Case {
        int format;
        // Offsets count from the start of the buffer; -1 stands for a null plane pointer.
        ptrdiff_t offset1, offset2;
        int stride0, stride1, stride2;
    };
    const int w = 64, h = 32;
    // With w = 64 and h = 32, I420 puts its chroma at 2048 and 2048 + 16 * 32 = 2560. NV12 has a
    // single chroma plane with both components interleaved, hence a full-width stride and no third
    // plane.
    const Case cases[] = {
        {kVQPixI420, w * h, w * h + (h / 2) * (w / 2), w, w / 2, w / 2},
        {kVQPixYUVJ420, w * h, w * h + (h / 2) * (w / 2), w, w / 2, w / 2},
        {kVQPixYUY2, -1, -1, 2 * w, 0, 0},
        {kVQPixYUV444, w * h, 2 * w * h, w, w, w},
        {kVQPixBGR24, -1, -1, 3 * w, 0, 0},
        {kVQPixBGR32, -1, -1, 4 * w, 0, 0},
        {kVQPixRGBP, w * h, 2 * w * h, w, w, w},
        {kVQPixGRAY8, -1, -1, w, 0, 0},
        {kVQPixYUV422, w * h, w * h * 3 / 2, w, w / 2, w / 2},
        {kVQPixYUVJ422, w * h, w * h * 3 / 2, w, w / 2, w / 2},
        {kVQPixNV12, w * h, -1, w, w, 0},
    };
    // BGR32 needs the most bytes of all the formats, 64 * 32 * 4 = 8192, so one buffer has room
    // for every layout.
    std::vector<uint8_t> buffer(static_cast<size_t>(ImageSize(w, h, kVQPixBGR32)));
    for (const Case& c : cases) {
        VQImage image;
        LayoutImage(c.format, w, h, &image, buffer.data());
        SCOPED_TRACE(c.format);
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.plane[0], buffer.data());
        EXPECT_EQ(image.plane[1] ? image.plane[1] - buffer.data() : -1, c.offset1);
        EXPECT_EQ(image.plane[2] ? image.plane[2] - buffer.data() : -1, c.offset2);
        EXPECT_EQ(image.plane[3], nullptr);
        EXPECT_EQ(image.stride[0], c.stride0);
        EXPECT_EQ(image.stride[1], c.stride1);
        EXPECT_EQ(image.stride[2], c.stride2);
    }
    // Without a buffer only formats 7 and 9 leave a trace.
    for (int format : {0, 7, 9, 3}) {
        VQImage image;
        LayoutImage(format, w, h, &image, nullptr);
        EXPECT_EQ(image.format, format == 7 || format == 9 ? format : -1);
        EXPECT_EQ(image.width, 0);
    }
}

TEST(PixelFormat, CopyIntoEmptyAllocatesAndReleaseFrees)
{
    VQImage source;
    ASSERT_EQ(AllocateImage(kVQPixI420, 16, 8, &source), 1);
    FillImage(&source, 7);
    source.timestamp = 1234;
    source.carried0 = 1;
    source.carried1 = 2;
    source.carried2 = 3;

    VQImage copy;
    ASSERT_EQ(CopyImage(&copy, &source, 0), 1);
    EXPECT_TRUE(copy.owns);
    // The copy must have memory of its own, or releasing both records would free the same planes
    // twice.
    EXPECT_NE(copy.plane[0], source.plane[0]);
    EXPECT_EQ(copy.timestamp, 1234);
    EXPECT_EQ(copy.carried0 + copy.carried1 + copy.carried2, 6u);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = ImagePlaneRows(kVQPixI420, 8, plane);
        // Chroma rows of a 16-pixel-wide I420 image hold 8 samples.
        const int bytes = plane ? 8 : 16;
        for (int row = 0; row < rows; ++row)
            for (int x = 0; x < bytes; ++x)
                ASSERT_EQ(At(copy, plane, x, row), At(source, plane, x, row));
    }
    ReleaseImage(&copy);
    EXPECT_EQ(copy.plane[0], nullptr);
    // Release puts the record back into its empty state, with -1 for format and timestamp, and not
    // merely without planes.
    EXPECT_EQ(copy.format, -1);
    EXPECT_EQ(copy.timestamp, -1);
    EXPECT_TRUE(copy.owns);
    ReleaseImage(&source);
}

TEST(PixelFormat, CopyHonoursStridesAndFlips)
{
    // A source with padded rows, described over a foreign buffer.
    const int w = 6, h = 4;
    // The padding bytes keep the value 0xEE. A copy that ignored the strides would carry them into
    // the picture, where the comparisons below would meet them.
    std::vector<uint8_t> store(1000, 0xEE);
    // The planes start 100 bytes apart, and the largest takes 4 rows of 10 bytes, so they do not
    // overlap.
    uint8_t* planes[4] = {store.data(), store.data() + 100, store.data() + 200, nullptr};
    const int32_t strides[4] = {10, 5, 5, 0};
    VQImage source;
    DescribeImage(&source, kVQPixI420, planes, strides, w, h);
    EXPECT_FALSE(source.owns);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
            store[static_cast<size_t>(row * 10 + x)] = static_cast<uint8_t>(row * 16 + x);
    for (int row = 0; row < h / 2; ++row)
        for (int x = 0; x < w / 2; ++x) {
            store[static_cast<size_t>(100 + row * 5 + x)] = static_cast<uint8_t>(0x80 + row);
            store[static_cast<size_t>(200 + row * 5 + x)] = static_cast<uint8_t>(0x90 + row);
        }

    VQImage flipped;
    ASSERT_EQ(CopyImage(&flipped, &source, 1), 1);
    // The destination gets rows of its own, 6 bytes apart, and does not take over the source's
    // stride of 10.
    EXPECT_EQ(flipped.stride[0], w);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(At(flipped, 0, x, h - 1 - row), row * 16 + x);
    // The first source chroma row lands in the last destination chroma row.
    EXPECT_EQ(At(flipped, 1, 0, h / 2 - 1), 0x80);
    EXPECT_EQ(At(flipped, 2, 2, h / 2 - 1), 0x90);
    // There are two chroma rows, so the flip exchanges them and 0x81 from source row 1 arrives in
    // row 0.
    EXPECT_EQ(At(flipped, 1, 0, 0), 0x81);

    // CopyImageFrom gives the destination its own buffer and no timestamp.
    source.timestamp = 99;
    VQImage own;
    ASSERT_EQ(CopyImageFrom(&own, &source), 1);
    EXPECT_TRUE(own.owns);
    EXPECT_EQ(own.timestamp, -1);
    // CopyImageFrom does not flip: row 3 stays row 3.
    EXPECT_EQ(At(own, 0, 5, 3), 3 * 16 + 5);
    ReleaseImage(&own);
    ReleaseImage(&flipped);
    ReleaseImage(&source); // not owned: only forgets the planes
}

TEST(PixelFormat, CopyRefusesInvalidSource)
{
    VQImage empty;
    VQImage destination;
    // A record with no planes cannot be copied, and the refusal must leave the destination
    // unallocated.
    EXPECT_EQ(CopyImage(&destination, &empty, 0), 0);
    EXPECT_EQ(destination.plane[0], nullptr);
    VQImage noFormat;
    ASSERT_EQ(AllocateImage(kVQPixGRAY8, 4, 4, &noFormat), 1);
    noFormat.format = 11;
    EXPECT_EQ(CopyImage(&destination, &noFormat, 0), 0);
    // Put the real format back first, so that the record released is the one that was allocated.
    noFormat.format = kVQPixGRAY8;
    ReleaseImage(&noFormat);
}

TEST(PixelFormat, SwapChromaOnlyForThreePlaneYuv)
{
    for (int format = 0; format < kVQPixFormatCount; ++format) {
        VQImage image;
        ASSERT_EQ(AllocateImage(format, 8, 8, &image), 1);
        uint8_t* cb = image.plane[1];
        uint8_t* cr = image.plane[2];
        // Format 5 also has three planes, but they hold colours, not chroma. Format 10 keeps both
        // chroma components in one plane, so there are no two pointers to exchange.
        const bool swappable = format == 0 || format == 2 || format == 7 || format == 8 ||
                               format == 9;
        EXPECT_EQ(SwapChroma(&image), swappable ? 1 : 0) << format;
        EXPECT_EQ(image.plane[1], swappable ? cr : cb);
        EXPECT_EQ(image.plane[2], swappable ? cb : cr);
        ReleaseImage(&image);
    }
    VQImage empty;
    EXPECT_EQ(SwapChroma(&empty), 0);
}

TEST(PixelFormat, FFmpegMappingBothWays)
{
    // The index is the VQImage format number, so the order of this table matters.
    const AVPixelFormat expected[kVQPixFormatCount] = {
        AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422,  AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGR24,
        AV_PIX_FMT_BGR0,    AV_PIX_FMT_GBRP,     AV_PIX_FMT_GRAY8,   AV_PIX_FMT_YUVJ420P,
        AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_NV12,
    };
    for (int format = 0; format < kVQPixFormatCount; ++format) {
        EXPECT_EQ(PixelFormatToFFmpeg(format), expected[format]);
        EXPECT_EQ(PixelFormatFromFFmpeg(expected[format]), format);
    }
    EXPECT_EQ(PixelFormatToFFmpeg(-1), -1);
    EXPECT_EQ(PixelFormatFromFFmpeg(AV_PIX_FMT_YUV420P10LE), -1);
    // BGR0 and BGRA have the same byte layout, but only BGR0, whose fourth byte is unused, maps to
    // a format here.
    EXPECT_EQ(PixelFormatFromFFmpeg(AV_PIX_FMT_BGRA), -1);
}

// Conversion with libswscale present: equal sizes convert, a destination
// that differs in both dimensions is reallocated at the source's size, an
// invalid record is refused.
TEST(PixelFormat, ConvertImageChoosesSizeAndRefusesInvalid)
{
    LoadCodecLibraries();
    VQImage source;
    ASSERT_EQ(AllocateImage(kVQPixI420, 32, 16, &source), 1);
    FillImage(&source, 3, 16, 235);
    source.timestamp = 77;

    VQImage destination;
    ASSERT_EQ(AllocateImage(kVQPixBGR24, 8, 8, &destination), 1);
    // The destination decides the pixel format and the source decides the size: 8 x 8 BGR24
    // becomes 32 x 16 BGR24. The timestamp comes from the source too.
    ASSERT_EQ(ConvertImage(&destination, &source, 0), 1);
    EXPECT_EQ(destination.width, 32);
    EXPECT_EQ(destination.height, 16);
    EXPECT_EQ(destination.format, kVQPixBGR24);
    EXPECT_EQ(destination.timestamp, 77);

    VQImage empty;
    // Unlike CopyImage, conversion cannot start from an empty destination, because that names no
    // format to convert to.
    EXPECT_EQ(ConvertImage(&empty, &source, 0), 0);
    EXPECT_EQ(ConvertImage(&destination, &empty, 0), 0);
    ReleaseImage(&destination);
    ReleaseImage(&source);
}

} // namespace
