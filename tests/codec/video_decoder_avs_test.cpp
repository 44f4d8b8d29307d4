// The AVS variant of the video decoders: reference streams through the
// factory, timestamps through reordering, draining once, the loop filter.
#include "codec/image_digest.h"
#include "codec/parser_base.h"
#include "codec/video_decoder.h"
#include "codec/video_decoder_avs.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string dataPath(const std::string& name)
{
    return std::string(VQ_SOURCE_DIR) + "/tests/data/avs/" + name;
}

std::vector<std::vector<uint8_t>> accessUnits(const std::string& name)
{
    std::ifstream in(dataPath(name + ".avs"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<VQPlayerParserBase> parser(VQPlayerParserCreate(kVQCodecAVS));
    std::vector<std::vector<uint8_t>> units;
    parser->PutData(bytes.data(), static_cast<int32_t>(bytes.size()));
    parser->Flush();
    VQPacket packet;
    while (parser->GetFrame(&packet)) {
        units.emplace_back(packet.payload.data, packet.payload.data + packet.payload.len);
        parser->DiscardConsumed();
    }
    return units;
}

std::vector<std::string> expected(const std::string& name)
{
    std::ifstream in(dataPath(name + ".expected.md5"));
    std::vector<std::string> md5s;
    std::string index, md5;
    while (in >> index >> md5)
        md5s.push_back(md5);
    return md5s;
}

struct Decoded {
    std::vector<int64_t> timestamps;
    std::vector<std::string> md5s;
};

// Decodes every unit with timestamp 1000 + i, then drains until nothing comes.
Decoded decodeAll(const std::string& name)
{
    VQMediaFormat format;
    format.flags |= kVQFormatHasVideo;
    format.video.codec = kVQCodecAVS;
    VQVideoDecoderHandle* decoder = VQPlayerVideoDecoderCreate(format);
    Decoded out;
    if (!decoder)
        return out;
    auto take = [&] {
        VQImage picture;
        if ((*decoder)->GetPicture(&picture)) {
            out.timestamps.push_back(picture.timestamp);
            out.md5s.push_back(ImageMd5I420(picture));
        }
    };
    const auto units = accessUnits(name);
    for (size_t i = 0; i < units.size(); ++i) {
        std::vector<uint8_t> unit = units[i]; // the engine may rewrite its input
        VQPacket packet;
        packet.payload = VQData{unit.data(), static_cast<int32_t>(unit.size())};
        packet.timestamp = 1000 + static_cast<int64_t>(i);
        if ((*decoder)->Decode(&packet))
            take();
    }
    VQImage picture;
    for (int guard = 0; guard < 8 && (*decoder)->DrainPicture(&picture); ++guard) {
        out.timestamps.push_back(picture.timestamp);
        out.md5s.push_back(ImageMd5I420(picture));
    }
    VQPlayerVideoDecoderDestroy(decoder);
    return out;
}

TEST(VideoDecoderAvs, ReferenceStreamsThroughTheFactory)
{
    for (const char* name : {"qcif_qp63", "cif_qp45", "320x180_mandel_qp26", "cif_ratecontrol_500k"}) {
        const Decoded d = decodeAll(name);
        EXPECT_EQ(d.md5s, expected(name)) << name;
    }
}

TEST(VideoDecoderAvs, TimestampsFollowTheirPicturesAndTheAnchorDrainsOnce)
{
    // qcif_qp63 in decoding order: I P B P B I P B P B; shown I B P B P ...
    const Decoded d = decodeAll("qcif_qp63");
    ASSERT_EQ(d.timestamps.size(), 10u);
    EXPECT_EQ(d.timestamps, (std::vector<int64_t>{1000, 1002, 1001, 1004, 1003, 1005, 1007, 1006,
                                                  1009, 1008}));
}

TEST(VideoDecoderAvs, SkippingTheLoopFilterChangesPredictedPictures)
{
    VQSetAvsLoopFilterSkip(3);
    const Decoded skipped = decodeAll("cif_qp45");
    VQSetAvsLoopFilterSkip(0);
    const std::vector<std::string> want = expected("cif_qp45");
    ASSERT_EQ(skipped.md5s.size(), want.size());
    int differing = 0;
    for (size_t i = 0; i < want.size(); ++i)
        differing += skipped.md5s[i] != want[i];
    EXPECT_GT(differing, static_cast<int>(want.size()) / 2);
    EXPECT_EQ(VQGetAvsLoopFilterSkip(), 0);
}

} // namespace
