// MPEG-4 Part 2 configurations: profile from the visual object sequence,
// size and rate from the video object layer in its variants, and refusals.
#include "codec/mpeg4_visual_config.h"

#include "foundation/bit_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds small MPEG-4 Part 2 configurations bit by bit and checks what ReadMpeg4VisualConfig makes
// of them. The defaults describe a plain 640x480 layer, and a test changes just the fields it is
// about. buildConfig turns them into bytes, with optional fields present when their switch is set,
// and read passes those bytes to the reader. One test compares the decoded values, the other
// covers unsupported layers and input cut at each possible length.
struct Vol {
    uint32_t objectType = 1;
    bool layerId = false;
    uint32_t aspect = 1;
    bool control = false;
    bool vbv = false;
    uint32_t shape = 0;
    uint32_t resolution = 30000;
    bool fixedRate = false;
    uint32_t increment = 1001;
    uint32_t width = 640;
    uint32_t height = 480;
};

// A visual object sequence (profile 0xF5), a visual object, a video object
// and the layer, as a configuration carries them.
std::vector<uint8_t> buildConfig(const Vol& v, int32_t* volEnd = nullptr)
{
    std::vector<uint8_t> bytes(64, 0);
    VQBitWriter w(bytes.data(), static_cast<int32_t>(bytes.size()));
    const uint8_t head[] = {0x00, 0x00, 0x01, 0xB0, 0xF5, 0x00, 0x00, 0x01, 0xB5, 0x09,
                            0x00, 0x00, 0x01, 0x00};
    w.WriteBytes(head, sizeof head);
    // Written as 32 bits, 0x120 becomes the bytes 00 00 01 20, the start code of the layer.
    w.WriteBits(32, 0x120);
    w.WriteBits(1, 0);
    w.WriteBits(8, v.objectType);
    w.WriteBits(1, v.layerId);
    if (v.layerId)
        w.WriteBits(7, 0x7F);
    w.WriteBits(4, v.aspect);
    // Aspect code 15 announces an explicit ratio, so 16 more bits must follow or later fields
    // would shift.
    if (v.aspect == 15)
        w.WriteBits(16, 0x0B0A);
    w.WriteBits(1, v.control);
    if (v.control) {
        w.WriteBits(3, 0x3);
        w.WriteBits(1, v.vbv);
        // The widths add up to 79 bits that the reader has to step over exactly to find the shape
        // field.
        if (v.vbv)
            for (int32_t n : {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1})
                w.WriteBits(n, 0xFFFF);
    }
    w.WriteBits(2, v.shape);
    w.WriteBits(1, 1);
    w.WriteBits(16, v.resolution);
    w.WriteBits(1, 1);
    w.WriteBits(1, v.fixedRate);
    if (v.fixedRate) {
        int32_t bits = 0;
        // Finds the smallest width with 2^bits at or above the resolution: 15 bits for 30000 and 5
        // bits for 25. The reader must derive the same width, or the size after it is misread.
        while ((1u << bits) < v.resolution)
            ++bits;
        w.WriteBits(bits, v.increment);
    }
    w.WriteBits(1, 1);
    w.WriteBits(13, v.width);
    w.WriteBits(1, 1);
    w.WriteBits(13, v.height);
    // Marks the end of the height, the last field the reader needs. With the defaults, 14 bytes of
    // head and 96 bits of layer give 26.
    if (volEnd)
        *volEnd = w.BytesWritten();
    w.WriteBits(1, 1);
    w.WriteBits(8, 0x8C); // interlaced, obmc_disable, ... (not read)
    bytes.resize(static_cast<size_t>(w.BytesWritten()));
    return bytes;
}

int32_t read(const std::vector<uint8_t>& b, VQMpeg4VisualConfig* c)
{
    std::vector<uint8_t> copy(b);
    return ReadMpeg4VisualConfig(copy.data(), static_cast<int32_t>(copy.size()), c);
}

TEST(ReadMpeg4VisualConfig, LayerVariants)
{
    Vol plain;
    Vol everything;
    everything.layerId = true;
    everything.aspect = 15;
    everything.control = true;
    everything.vbv = true;
    everything.fixedRate = true;
    everything.width = 1920;
    everything.height = 1088;
    Vol fixed25;
    fixed25.resolution = 25;
    fixed25.fixedRate = true;
    fixed25.increment = 1;
    fixed25.control = true;

    // Without a fixed rate the resolution itself is expected as the frame rate, hence 30000. With
    // one it is resolution divided by increment, truncated: 30000 / 1001 gives 29 and 25 / 1 gives
    // 25.
    const struct {
        Vol vol;
        int32_t width, height, frameRate;
    } cases[] = {
        {plain, 640, 480, 30000},
        {everything, 1920, 1088, 29},
        {fixed25, 640, 480, 25},
    };
    for (const auto& c : cases) {
        VQMpeg4VisualConfig config;
        ASSERT_EQ(read(buildConfig(c.vol), &config), 1);
        EXPECT_EQ(config.profileLevel, 0xF5);
        EXPECT_EQ(config.width, c.width);
        EXPECT_EQ(config.height, c.height);
        EXPECT_EQ(config.frameRate, c.frameRate);
        EXPECT_EQ(config.timeResolution, static_cast<int32_t>(c.vol.resolution));
    }
}

TEST(ReadMpeg4VisualConfig, Refusals)
{
    Vol fgs;
    fgs.objectType = 18;
    Vol binaryShape;
    binaryShape.shape = 1;
    for (const Vol& v : {fgs, binaryShape}) {
        VQMpeg4VisualConfig config;
        EXPECT_EQ(read(buildConfig(v), &config), 0);
    }
    // Cut inside the layer: fails; cut before it: no layer, success without a
    // size; a sequence start code with nothing after it fails.
    int32_t volEnd = 0;
    const std::vector<uint8_t> whole = buildConfig(Vol(), &volEnd);
    for (int32_t n = 0; n <= static_cast<int32_t>(whole.size()); ++n) {
        VQMpeg4VisualConfig config;
        const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + n);
        // Length 4 ends right after the sequence start code. At 18 the layer's start code is
        // complete (14 + 4), so lengths 18 to 25 fail and 26 is the first that succeeds with a
        // size.
        const int32_t expected = n == 4 || (n >= 18 && n < volEnd) ? 0 : 1;
        EXPECT_EQ(read(prefix, &config), expected) << n;
        if (n < volEnd) {
            EXPECT_EQ(config.width, 0) << n;
        }
    }
    VQMpeg4VisualConfig config;
    // Bytes without a start code count as a configuration without a layer: success, and the width
    // stays 0.
    const std::vector<uint8_t> noCodes = {0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(read(noCodes, &config), 1);
    EXPECT_EQ(config.width, 0);
}

} // namespace
