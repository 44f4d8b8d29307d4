// The AVS variant of the video decoders: reference streams through the
// factory, timestamps through reordering, draining once, the loop filter.
#include "foundation/codec_id.h"
#include "codec/ffmpeg_libs.h"
#include "codec/parser_base.h"
#include "codec/video_decoder.h"
#include "codec/video_decoder_avs.h"
#include "codec/decoder_threads.h"
#include "codec/image_digest.h"
#include "codec/pixel_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Decodes AVS files from the test data and compares the MD5 of each picture with a stored list. A
// file is cut into units by the parser, each unit goes to Decode, pictures are fetched when Decode
// reports one, and the rest are drained at the end. Timestamps number the units in decoding order,
// which makes the reordering for display visible. Further tests write into planes supplied by the
// caller and switch off the loop filter, a global setting that has to be restored.
std::string dataPath(const std::string& name)
{
    return std::string(VQ_SOURCE_DIR) + "/tests/data/avs/" + name;
}

// Puts the whole file into the parser at once and flushes it, so that the last unit comes out as
// well. Each payload is copied before DiscardConsumed, so the units do not depend on what the
// parser still holds.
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

// The file holds pairs of index and MD5. The index is read only to step over it; the order of the
// lines is the order in which pictures are expected.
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
    // A fresh record each time: one still describing the last picture would
    // receive the next converted into its planes.
    VQImage picture;
    for (int guard = 0; guard < 8 && (*decoder)->DrainPicture(&picture); ++guard, picture = VQImage{}) {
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
    // The B picture of unit 2 is shown before the P picture of unit 1, so 1002 precedes 1001. Unit
    // 8 is the last P picture; it has no later anchor to push it out and appears only through
    // draining, once, as the count of ten requires.
    EXPECT_EQ(d.timestamps, (std::vector<int64_t>{1000, 1002, 1001, 1004, 1003, 1005, 1007, 1006,
                                                  1009, 1008}));
}

// A caller record is written in place, never replaced: a copy at the
// picture's size, a conversion to another format, scaling to another size
// when libswscale is there and a failure that leaves it untouched when not.
TEST(VideoDecoderAvs, CallerPlanesReceiveThePictureAtTheirOwnSize)
{
    LoadCodecLibraries();
    // Both functions are needed to scale, so one of them alone does not count.
    const bool canScale = gSwscale.sws_getContext && gSwscale.sws_scale;
    VQMediaFormat format;
    format.flags |= kVQFormatHasVideo;
    format.video.codec = kVQCodecAVS;
    VQPlayerVideoDecoderAVS decoder;
    ASSERT_EQ(decoder.Open(format), 1);
    const auto units = accessUnits("qcif_qp63");
    int32_t ready = 0;
    // Stops at the first picture ready for display. No further unit is decoded after that, so each
    // GetPicture below can ask for the same picture.
    for (size_t i = 0; i < units.size() && !ready; ++i) {
        std::vector<uint8_t> unit = units[i];
        VQPacket packet;
        packet.payload = VQData{unit.data(), static_cast<int32_t>(unit.size())};
        ready = decoder.Decode(&packet);
    }
    ASSERT_EQ(ready, 1);
    VQImage shown;
    ASSERT_EQ(decoder.GetPicture(&shown), 1);
    ASSERT_EQ(shown.width, 176);
    const std::string shownMd5 = ImageMd5I420(shown);

    const struct {
        int32_t format, width, height;
        // Equal sizes must succeed even without libswscale, including the conversion to BGR24; the
        // rows with another size depend on it.
        bool written; // with or without libswscale
    } cases[] = {
        {kVQPixI420, 176, 144, true},
        {kVQPixI420, 88, 72, canScale},
        {kVQPixI420, 352, 288, canScale},
        {kVQPixBGR24, 176, 144, true},
        {kVQPixBGR24, 88, 144, canScale},
        {kVQPixBGR32, 64, 48, canScale},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
        VQImage caller;
        ASSERT_EQ(AllocateImage(c.format, c.width, c.height, &caller), 1);
        const int32_t bytes = ImageSize(c.width, c.height, c.format);
        // Marks the whole image through plane 0, which relies on the planes lying one after
        // another in a single allocation of ImageSize bytes.
        std::fill(caller.plane[0], caller.plane[0] + bytes, uint8_t{0x5A});
        const VQImage before = caller;
        EXPECT_EQ(decoder.GetPicture(&caller), c.written ? 1 : 0);
        // The same pointer before and after shows that the caller's memory was filled and not
        // exchanged for another buffer.
        EXPECT_EQ(caller.plane[0], before.plane[0]);
        EXPECT_EQ(caller.width, c.width);
        EXPECT_EQ(caller.height, c.height);
        EXPECT_TRUE(caller.owns);
        const auto untouched = std::count(caller.plane[0], caller.plane[0] + bytes, uint8_t{0x5A});
        // Picture data may contain 0x5A by chance, so a written image is only required to have
        // lost the mark in more than half of its bytes. After a failure every byte must still
        // carry it.
        EXPECT_EQ(untouched < bytes / 2, c.written);
        EXPECT_EQ(untouched == bytes, !c.written);
        // Only an I420 image of the original size can match the digest; scaling or another format
        // changes the bytes.
        if (c.written && c.format == kVQPixI420 && c.width == 176) {
            EXPECT_EQ(ImageMd5I420(caller), shownMd5);
        }
        ReleaseImage(&caller);
    }
}

TEST(VideoDecoderAvs, SkippingTheLoopFilterChangesPredictedPictures)
{
    VQSetAvsLoopFilterSkip(3);
    const Decoded skipped = decodeAll("cif_qp45");
    // Restored before the assertions, since a failing ASSERT returns at once and would leave the
    // setting on for later tests.
    VQSetAvsLoopFilterSkip(0);
    const std::vector<std::string> want = expected("cif_qp45");
    ASSERT_EQ(skipped.md5s.size(), want.size());
    int differing = 0;
    // Each comparison adds 0 or 1. Predicted pictures build on unfiltered references, so the
    // differences spread, and more than half of the pictures must differ.
    for (size_t i = 0; i < want.size(); ++i)
        differing += skipped.md5s[i] != want[i];
    EXPECT_GT(differing, static_cast<int>(want.size()) / 2);
    EXPECT_EQ(VQGetAvsLoopFilterSkip(), 0);
}

// The decoder-thread setting reaches the engine: above one thread the B
// pictures go to its workers (each picture one frame later), and the
// pictures, their timestamps and the drain stay those of one thread, also
// after a reset in the middle of a group (a seek back to the start).
TEST(VideoDecoderAvs, DecoderThreadsGiveTheSingleThreadedPictures)
{
    for (const char* name : {"cif_ipb_qp30", "320x180_mandel_qp26", "qcif_ipb_qp8"}) {
        const auto units = accessUnits(name);
        ASSERT_GT(units.size(), 8u) << name;
        Decoded reference;
        for (const int32_t threads : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << name << " on " << threads << " threads");
            VQSetDecoderThreads(threads);
            const Decoded whole = decodeAll(name);
            EXPECT_EQ(whole.md5s, expected(name));
            if (threads == 1)
                reference = whole;
            EXPECT_EQ(whole.timestamps, reference.timestamps);

            VQMediaFormat format;
            format.flags |= kVQFormatHasVideo;
            format.video.codec = kVQCodecAVS;
            VQVideoDecoderHandle* decoder = VQPlayerVideoDecoderCreate(format);
            ASSERT_NE(decoder, nullptr);
            EXPECT_EQ((*decoder)->outputDelay, threads > 1 ? 1 : 0);
            auto feed = [&](size_t i) {
                std::vector<uint8_t> unit = units[i];
                VQPacket packet;
                packet.payload = VQData{unit.data(), static_cast<int32_t>(unit.size())};
                packet.timestamp = 1000 + static_cast<int64_t>(i);
                return (*decoder)->Decode(&packet);
            };
            for (size_t i = 0; i < units.size() / 2 + 1; ++i)
                feed(i);
            EXPECT_EQ((*decoder)->Reset(), 1);
            Decoded again;
            for (size_t i = 0; i < units.size(); ++i) {
                VQImage picture;
                if (feed(i) && (*decoder)->GetPicture(&picture)) {
                    again.timestamps.push_back(picture.timestamp);
                    again.md5s.push_back(ImageMd5I420(picture));
                }
            }
            VQImage picture;
            for (int guard = 0; guard < 8 && (*decoder)->DrainPicture(&picture); ++guard, picture = VQImage{}) {
                again.timestamps.push_back(picture.timestamp);
                again.md5s.push_back(ImageMd5I420(picture));
            }
            EXPECT_EQ(again.md5s, reference.md5s);
            EXPECT_EQ(again.timestamps, reference.timestamps);
            VQPlayerVideoDecoderDestroy(decoder);
        }
    }
    VQSetDecoderThreads(0);
}

} // namespace
