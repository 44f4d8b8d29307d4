// The video decoder factory's choice of variant.
#include "codec/video_decoder.h"

#include "codec/ffmpeg_libs.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

namespace {

// Runs the factory over a table of codec identifiers and checks which ones yield a handle. A
// created handle must carry a decoder object that has a current image before any packet is
// decoded. Each result, null included, is then passed to the destroy function.
TEST(VideoDecoderCreate, ChoosesByCodecIdentifier)
{
    LoadCodecLibraries();
    struct Case {
        uint32_t codec;
        bool created;
    };
    const Case cases[] = {
        {0, false},
        {kVQCodecH264, true},
        {kVQCodecMPG2, true},
        {kVQCodecXVID, true},
        {kVQCodecMJPG, true},
        {VQFourCC("HEVC"), false}, // no FFmpeg codec id: opening fails
        {0xE0000000u, false},      // reserved identifiers get no decoder
        {0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        VQMediaFormat format;
        format.video.codec = c.codec;
        format.video.width = 320;
        format.video.height = 240;
        VQVideoDecoderHandle* handle = VQPlayerVideoDecoderCreate(format);
        EXPECT_EQ(handle != nullptr, c.created) << std::hex << c.codec;
        if (handle) {
            EXPECT_NE(handle->object, nullptr);
            EXPECT_NE(handle->object->GetCurrentImage(), nullptr);
        }
        // Null arrives here for the refused identifiers, so destroying null has to do no harm.
        VQPlayerVideoDecoderDestroy(handle);
    }
}

} // namespace
