// The x264 encoder: every picture comes out once, key pictures at the fixed
// interval with their parameter sets, in start-code form, and the same
// pictures give the same bytes.
#include "codec/h264_encoder.h"

#include "codec/codec_libraries.h"
#include "codec/pixel_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Encodes a short synthetic clip with VQH264Encoder and checks the stream it produces. encodeClip
// opens the encoder, feeds the pictures, drains the delayed ones and returns the outputs keyed by
// pts; the tests inspect that map, using nalTypes to see which NAL units a picture holds. The
// encoder has to be opened before pictures go in, and drained before its output is complete.
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int32_t kPictures = 30;
constexpr int32_t kKeyInterval = 10;

struct Output {
    int32_t type;
    std::vector<uint8_t> bytes;
};

// Encodes kPictures pictures of changing brightness and drains the encoder;
// the outputs by presentation number.
std::map<int64_t, Output> encodeClip()
{
    LoadEncoderLibrary();
    VQH264Encoder encoder;
    std::string error;
    // EXPECT rather than ASSERT, because the fatal macros need a function that returns void.
    EXPECT_TRUE(encoder.Open(kWidth, kHeight, 25, kKeyInterval, &error)) << error;
    VQImage picture;
    EXPECT_EQ(AllocateImage(kVQPixI420, kWidth, kHeight, &picture), 1);
    std::map<int64_t, Output> outputs;
    auto take = [&](const VQEncodedPicture& encoded) {
        // A repeated pts would overwrite the earlier output, so it is reported here. The bytes are
        // copied because encoded is reused by the next call.
        EXPECT_EQ(outputs.count(encoded.pts), 0u) << encoded.pts;
        outputs[encoded.pts] = {encoded.type,
                                std::vector<uint8_t>(encoded.data, encoded.data + encoded.size)};
    };
    VQEncodedPicture encoded;
    for (int32_t n = 0; n < kPictures; ++n) {
        // Luma rises from 16 to 16 + 6 * 29 = 190, which fits in a byte; chroma stays at the
        // neutral 128.
        std::memset(picture.plane[0], 16 + 6 * n, static_cast<size_t>(picture.stride[0]) * kHeight);
        std::memset(picture.plane[1], 128, static_cast<size_t>(picture.stride[1]) * kHeight / 2);
        std::memset(picture.plane[2], 128, static_cast<size_t>(picture.stride[2]) * kHeight / 2);
        const int32_t result = encoder.Encode(&picture, n, &encoded);
        EXPECT_GE(result, 0);
        if (result == 1)
            take(encoded);
    }
    while (encoder.Delayed() > 0) {
        const int32_t result = encoder.Encode(nullptr, 0, &encoded);
        EXPECT_GE(result, 0);
        // Without this exit, a failing encoder that still reports delayed pictures would keep the
        // loop running forever.
        if (result < 0)
            break;
        if (result == 1)
            take(encoded);
    }
    ReleaseImage(&picture);
    return outputs;
}

// NAL unit types of a frame in start-code form.
std::vector<int> nalTypes(const std::vector<uint8_t>& bytes)
{
    std::vector<int> types;
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        // A four-byte start code matches too, from its second byte.
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            types.push_back(bytes[i + 3] & 0x1F);
            i += 2;
        }
    }
    return types;
}

TEST(H264Encoder, KeyPicturesAtTheIntervalWithParameterSets)
{
    const std::map<int64_t, Output> outputs = encodeClip();
    ASSERT_EQ(outputs.size(), static_cast<size_t>(kPictures));
    for (const auto& [pts, output] : outputs) {
        ASSERT_GE(output.bytes.size(), 4u);
        EXPECT_EQ(output.bytes[0], 0);
        EXPECT_EQ(output.bytes[1], 0);
        const std::vector<int> types = nalTypes(output.bytes);
        const bool key = pts % kKeyInterval == 0;
        if (key)
            EXPECT_EQ(output.type, 16) << pts;
        else
            EXPECT_TRUE(output.type == 17 || output.type == 18) << pts;
        // Pictures 0, 10 and 20 must each hold exactly one SPS (type 7) and one IDR slice (type
        // 5), so a key picture coded as several slices would fail.
        EXPECT_EQ(std::count(types.begin(), types.end(), 7) == 1, key) << pts;
        EXPECT_EQ(std::count(types.begin(), types.end(), 5) == 1, key) << pts;
    }
}

TEST(H264Encoder, SamePicturesSameBytes)
{
    const std::map<int64_t, Output> first = encodeClip();
    const std::map<int64_t, Output> second = encodeClip();
    ASSERT_EQ(first.size(), second.size());
    // Equal sizes don't prove equal keys; at() throws if a pts is missing from the second run.
    for (const auto& [pts, output] : first)
        EXPECT_EQ(second.at(pts).bytes, output.bytes) << pts;
}

TEST(H264Encoder, UnopenedEncoderRefuses)
{
    VQH264Encoder encoder;
    VQEncodedPicture encoded;
    EXPECT_FALSE(encoder.IsOpen());
    EXPECT_EQ(encoder.Encode(nullptr, 0, &encoded), -1);
    EXPECT_EQ(encoder.Delayed(), 0);
}

} // namespace
