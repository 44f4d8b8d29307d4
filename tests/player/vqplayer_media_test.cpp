// The media-access part of the embedding header: opening files, reading
// frames both ways and by key frame, decoding a raw AVS stream and G.711
// sound, converting and rewriting streams.
#include "player/vqplayer.h"

#include "source/vqg_test_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vqgtest;

// Both inputs are read from the source tree. The AVS stream has its list of expected picture
// digests beside it, and the transport stream is also the negative case for the raw AVS check.
const std::string kAvsStream = std::string(VQ_SOURCE_DIR) + "/tests/data/avs/qcif_qp63.avs";
const std::string kTransportStream = std::string(VQ_SOURCE_DIR) + "/tests/data/app_h264_10f.ts";

// The returned pointer owns the file. A failed open is only recorded as an expectation, so the
// pointer can come back null and each caller asserts on it before reading.
VQMediaPtr<VQMediaFile> openFile(const std::string& path)
{
    VQMediaFile* file = nullptr;
    EXPECT_EQ(VQMediaFileOpen(path.c_str(), &file), kVQMediaOk) << path;
    return VQMediaPtr<VQMediaFile>(file);
}

// What a test compares of a frame: where it lies, what it is, its bytes.
struct SeenFrame {
    int64_t position;
    int32_t type;
    int64_t timestamp;
    std::string md5;
    // The defaulted comparison covers every field, so a field added here takes part in it at once
    // and must be filled by both seen() and written(). Those two fill the struct by position, and
    // position and timestamp have the same type, so swapping them would still compile.
    bool operator==(const SeenFrame&) const = default;
};

// The payload is reduced to its digest here, so the result holds no pointer into the frame and can
// be kept while further frames are read into the same variable.
SeenFrame seen(const VQMediaFrame& frame)
{
    return {frame.position, frame.type, frame.timestamp,
            VQMediaMd5Hex(frame.payload, static_cast<size_t>(frame.payloadBytes))};
}

// The writer's side of the comparison: the offset at which the packet was stored must equal the
// position the reader later reports.
SeenFrame written(const StoredPacket& packet)
{
    const Bytes& payload = packet.frame.payload;
    return {packet.offset, packet.frame.type, packet.frame.timestamp, VQMediaMd5Hex(payload.data(), payload.size())};
}

std::vector<std::string> expectedMd5s(const std::string& listPath)
{
    std::ifstream in(listPath);
    std::vector<std::string> out;
    int index;
    std::string md5;
    // Each line holds an index and a digest. The index is read only to get past it, so the order
    // of the lines is what counts. A list that cannot be opened gives an empty vector.
    while (in >> index >> md5)
        out.push_back(md5);
    return out;
}

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every picture of a raw AVS stream, in output order, as md5s of 4:2:0.
std::vector<std::string> decodeRawAvs(const std::string& path, std::vector<int64_t>* timestamps = nullptr)
{
    std::string error;
    VQMediaPtr<VQMediaRawStream> stream(VQMediaRawStreamOpen(path.c_str(), kVQMediaCodecAvs, &error));
    EXPECT_TRUE(stream) << error;
    // The function returns a value, so a fatal gtest assertion cannot be used here; the failure is
    // recorded above and the empty list ends the work.
    if (!stream)
        return {};
    VQMediaPtr<VQMediaVideoDecoder> decoder(VQMediaVideoDecoderCreate());
    EXPECT_EQ(VQMediaVideoDecoderDescribe(decoder.get(), VQMediaRawStreamFormat(stream.get())), kVQMediaOk);
    std::vector<std::string> md5s;
    // Shared by the decode loop and the drain loop. The lambda returns nothing, so the fatal
    // assertion inside it compiles, but it leaves only the lambda and not the function around it.
    auto take = [&](const VQMediaPicture& picture) {
        VQMediaPicture i420;
        // The call names the decoder and not a picture, so it has to run before the next packet is
        // decoded.
        ASSERT_EQ(VQMediaVideoPictureI420(decoder.get(), &i420), kVQMediaOk);
        EXPECT_EQ(i420.width, picture.width);
        EXPECT_EQ(i420.height, picture.height);
        md5s.push_back(VQMediaPictureMd5(i420));
        if (timestamps)
            timestamps->push_back(picture.timestamp);
    };
    VQMediaFrame frame;
    VQMediaPicture picture;
    int32_t result;
    while ((result = VQMediaRawStreamRead(stream.get(), &frame)) == kVQMediaOk) {
        EXPECT_NE(frame.packet, nullptr);
        const int32_t decoded = VQMediaVideoDecode(decoder.get(), frame.packet, &picture);
        // No output is a normal answer: a decoder that puts pictures into display order holds some
        // back until later packets arrive.
        EXPECT_TRUE(decoded == kVQMediaOk || decoded == kVQMediaNoOutput) << decoded;
        if (decoded == kVQMediaOk)
            take(picture);
    }
    // Tells a clean end of the stream from a read error, which would also leave the loop.
    EXPECT_EQ(result, kVQMediaEnd);
    // Pictures still held when the packets run out come only from draining; without this loop the
    // last ones would be absent from the list.
    while (VQMediaVideoDrain(decoder.get(), &picture) == kVQMediaOk)
        take(picture);
    return md5s;
}

TEST(VQMediaFile, OpenFailuresSayWhy)
{
    const std::string dir = testing::TempDir();
    // The name claims a known container but the bytes are all the same, so the open has to go by
    // the content.
    const std::string garbage = saveFile("media_garbage.mkv", Bytes(3000, 0x5A));
    const std::string empty = saveFile("media_empty.vqg", {});
    struct Case {
        std::string path;
        int32_t result;
    } const cases[] = {
        {dir + "vq_media_absent.vqg", kVQMediaNoSuchFile},
        {garbage, kVQMediaUnrecognised},
        {empty, kVQMediaEmptyFile},
        {dir, kVQMediaCannotOpen},
    };
    for (const Case& c : cases) {
        // A stale value the call must clear.
        VQMediaFile* file = reinterpret_cast<VQMediaFile*>(this);
        EXPECT_EQ(VQMediaFileOpen(c.path.c_str(), &file), c.result) << c.path;
        EXPECT_EQ(file, nullptr) << c.path;
    }
    // With no path and nowhere to put the result, the call must still return a plain failure.
    EXPECT_EQ(VQMediaFileOpen(nullptr, nullptr), kVQMediaFail);

    std::string error;
    EXPECT_EQ(VQMediaRawStreamOpen((dir + "vq_media_absent.avs").c_str(), kVQMediaCodecAvs, &error), nullptr);
    EXPECT_EQ(error, "cannot be opened");
}

TEST(VQMediaFile, DescribesTheStreams)
{
    std::vector<StoredPacket> packets;
    const std::string path = saveFile("media_describe.vqg", writeStream(makeStream(30, 10, true), &packets));
    VQMediaPtr<VQMediaFile> file = openFile(path);
    ASSERT_TRUE(file);
    VQMediaFileInfo info;
    ASSERT_EQ(VQMediaFileDescribe(file.get(), &info), kVQMediaOk);
    EXPECT_TRUE(info.streams.hasVideo);
    EXPECT_TRUE(info.streams.hasAudio);
    EXPECT_EQ(info.streams.video.codec, kCodecH264);
    EXPECT_EQ(info.streams.video.width, 320);
    EXPECT_EQ(info.streams.video.height, 240);
    EXPECT_EQ(info.streams.video.rateNumerator, 25);
    EXPECT_EQ(info.streams.video.configBytes, 12);
    EXPECT_EQ(info.streams.audio.codec, kCodecPcmA);
    EXPECT_EQ(info.streams.audio.sampleRate, 8000);
    // The extent is the end of the last stored packet, which is also where the backward walks of
    // the next test start.
    EXPECT_EQ(info.extent, packets.back().offset + packets.back().size);
}

// Forwards, backwards and by key frame in both directions, against what was
// written.
TEST(VQMediaFile, ReadsFramesBothWaysAndByKeyFrame)
{
    std::vector<StoredPacket> packets;
    const std::string path = saveFile("media_frames.vqg", writeStream(makeStream(30, 10, true), &packets));
    std::vector<SeenFrame> all, keys;
    for (const StoredPacket& p : packets) {
        all.push_back(written(p));
        if (VQMediaFrameIsKey(p.frame.type))
            keys.push_back(written(p));
    }
    // Thirty pictures with a key frame every ten give three. The check is fatal because keys[2] is
    // used further down.
    ASSERT_EQ(keys.size(), 3u);
    VQMediaPtr<VQMediaFile> file = openFile(path);
    ASSERT_TRUE(file);
    VQMediaFileInfo info;
    VQMediaFileDescribe(file.get(), &info);

    struct Walk {
        const char* name;
        int32_t (*read)(VQMediaFile*, VQMediaFrame*);
        bool fromEnd;
        bool keysOnly;
    } const walks[] = {
        {"next", VQMediaFileReadNext, false, false},
        {"prev", VQMediaFileReadPrev, true, false},
        {"next key", VQMediaFileFindNextKey, false, true},
        {"prev key", VQMediaFileFindPrevKey, true, true},
    };
    for (const Walk& walk : walks) {
        // The four walks share one file and its position, so each has to set its own start.
        VQMediaFileSetPosition(file.get(), walk.fromEnd ? info.extent : 0);
        std::vector<SeenFrame> got;
        VQMediaFrame frame;
        int32_t result;
        // The size limit stops a reader that never advances. With N frames written, the loop ends
        // after N + 1 entries with the result still Ok, and the check for the end below then fails
        // instead of the test hanging.
        while ((result = walk.read(file.get(), &frame)) == kVQMediaOk && got.size() <= all.size()) {
            if (walk.keysOnly) {
                // A found key frame is described, not read: read it, then
                // step past it.
                const int64_t at = frame.position;
                ASSERT_EQ(VQMediaFileReadNext(file.get(), &frame), kVQMediaOk) << walk.name;
                ASSERT_EQ(frame.position, at) << walk.name;
                // The read moved past the key frame, so the position is put back on it. A backward
                // search goes on from there to the key frame before; a forward search would find
                // the same one again, hence the skip.
                VQMediaFileSetPosition(file.get(), at);
                if (!walk.fromEnd) {
                    // The skip fills the same frame variable that is digested below, so it has to
                    // deliver the very frame it steps over, payload included.
                    ASSERT_EQ(VQMediaFileSkip(file.get(), &frame), kVQMediaOk) << walk.name;
                }
            }
            got.push_back(seen(frame));
        }
        EXPECT_EQ(result, kVQMediaEnd) << walk.name;
        std::vector<SeenFrame> expected = walk.keysOnly ? keys : all;
        if (walk.fromEnd)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << walk.name;
    }

    // Seeking by time lands before the key frame at or before the time.
    ASSERT_EQ(VQMediaFileSeekTime(file.get(), 850), kVQMediaOk);
    VQMediaFrame frame;
    // At 25 pictures a second the third key frame, picture 20, falls at 800 ms, so a seek to 850
    // ms must land on it.
    ASSERT_EQ(VQMediaFileReadNext(file.get(), &frame), kVQMediaOk);
    EXPECT_EQ(seen(frame), keys[2]);
    EXPECT_NE(frame.format, nullptr) << "a key frame carries the description";
}

// The engine's AVS decoder on a reference stream matches the encoder's own
// reconstruction, picture by picture, in display order.
TEST(VQMediaDecode, RawAvsStreamMatchesTheReference)
{
    EXPECT_TRUE(VQMediaIsRawAvsStream(kAvsStream.c_str()));
    EXPECT_FALSE(VQMediaIsRawAvsStream(kTransportStream.c_str()));
    std::vector<int64_t> timestamps;
    const std::vector<std::string> md5s = decodeRawAvs(kAvsStream, &timestamps);
    EXPECT_EQ(md5s, expectedMd5s(std::string(VQ_SOURCE_DIR) + "/tests/data/avs/qcif_qp63.expected.md5"));
    for (size_t i = 0; i < timestamps.size(); ++i)
        EXPECT_EQ(timestamps[i], static_cast<int64_t>(i) * 40) << i;
}

// The AVS stream rewritten with arithmetic coding decodes to the same
// pictures; the variable-length rewrite too.
TEST(VQMediaDecode, RewrittenAvsStreamDecodesToTheSamePictures)
{
    const std::vector<std::string> reference = decodeRawAvs(kAvsStream);
    // Two failed decodes would both give empty lists and compare equal, so an empty reference has
    // to end the test.
    ASSERT_FALSE(reference.empty());
    for (bool aec : {true, false}) {
        VQMediaAvsRewriteOptions options;
        options.aec = aec;
        std::vector<uint8_t> out;
        std::string error;
        ASSERT_EQ(VQMediaAvsRewriteAsGuangdian(readAll(kAvsStream), options, &out, &error), kVQMediaOk) << error;
        const std::string path = saveFile(aec ? "media_aec.avs" : "media_vlc.avs", out);
        EXPECT_EQ(decodeRawAvs(path), reference) << (aec ? "aec" : "vlc");
    }
    std::vector<uint8_t> out;
    std::string error;
    // Zeros alone hold no start code, so there is nothing to rewrite; the call must fail and also
    // say why.
    EXPECT_EQ(VQMediaAvsRewriteAsGuangdian(std::vector<uint8_t>(64, 0), {}, &out, &error), kVQMediaFail);
    EXPECT_FALSE(error.empty());
}

// G.711 A-law sound through the audio decoder: two bytes out per byte in.
TEST(VQMediaDecode, AlawSoundFromAFile)
{
    std::vector<StoredPacket> packets;
    const std::string path = saveFile("media_sound.vqg", writeStream(makeStream(10, 5, true), &packets));
    VQMediaPtr<VQMediaFile> file = openFile(path);
    ASSERT_TRUE(file);
    VQMediaPtr<VQMediaAudioDecoder> decoder(VQMediaAudioDecoderCreate());
    VQMediaFrame frame;
    VQMediaSamples samples;
    // Describing without a format is refused, and the same decoder must still accept a real format
    // on the next line.
    EXPECT_EQ(VQMediaAudioDecoderDescribe(decoder.get(), nullptr), kVQMediaNoDecoder);
    ASSERT_EQ(VQMediaAudioDecoderDescribe(decoder.get(), VQMediaFileFormat(file.get())), kVQMediaOk);
    int32_t blocks = 0;
    while (VQMediaFileReadNext(file.get(), &frame) == kVQMediaOk) {
        // Pictures and sound are interleaved in the file, and only the sound belongs to this
        // decoder.
        if (frame.type != kVQMediaFrameAudio)
            continue;
        ASSERT_EQ(VQMediaAudioDecode(decoder.get(), frame.packet, &samples), kVQMediaOk);
        EXPECT_EQ(samples.bytes, 2 * frame.payloadBytes);
        ++blocks;
    }
    // Without the count, a file that yielded no sound would pass, since the checks in the loop
    // would never run.
    EXPECT_EQ(blocks, 10);
}

TEST(VQMediaDigest, BlocksAndPictures)
{
    const std::string abc = "abc";
    EXPECT_EQ(VQMediaMd5Hex(abc.data(), abc.size()), "900150983cd24fb0d6963f7d28e17f72");
    VQMediaPtr<VQMediaMd5> md5(VQMediaMd5Create());
    VQMediaMd5Update(md5.get(), "a", 1);
    // Uneven pieces must give the same digest as the whole block in one call.
    VQMediaMd5Update(md5.get(), "bc", 2);
    EXPECT_EQ(VQMediaMd5Finish(md5.get()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(VQMediaMd5Finish(md5.get()), VQMediaMd5Hex(nullptr, 0)) << "the digest starts again";

    // A 3x3 picture with padded rows: only the visible bytes count, chroma
    // rounded up to 2x2.
    const uint8_t y[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    const uint8_t u[] = {10, 11, 0, 12, 13, 0};
    const uint8_t v[] = {14, 15, 0, 16, 17, 0};
    VQMediaPicture picture;
    picture.width = 3;
    picture.height = 3;
    picture.format = kVQMediaPixI420;
    picture.plane[0] = y;
    picture.plane[1] = u;
    picture.plane[2] = v;
    picture.stride[0] = 4;
    picture.stride[1] = picture.stride[2] = 3;
    // The visible bytes of the three planes in turn: 9 of luma and 4 for each chroma plane, 17 in
    // all. The zeros that end each row above are padding and must not appear.
    const uint8_t packed[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(VQMediaPictureMd5(picture), VQMediaMd5Hex(packed, sizeof packed));
}

// A transport stream into VQG: written once, refused when the output exists,
// replaced when asked; the result opens and holds every picture.
TEST(VQMediaConvert, TransportStreamIntoVqg)
{
    // The output is named after the input plus a suffix, so converting a copy keeps it out of the
    // source tree.
    const std::string input = saveFile("media_convert.ts", readAll(kTransportStream));
    const std::string output = input + VQMediaConvertSuffix();
    // An output left by an earlier run would make the first conversion, which may not overwrite,
    // be refused.
    std::remove(output.c_str());
    VQMediaLoadCodecLibraries();
    VQMediaConvertResult result;
    ASSERT_EQ(VQMediaConvertToVqg(input.c_str(), VQMediaConvertInput::Detect, false, &result), kVQMediaOk)
        << VQMediaConvertReasonText(result.reason);
    EXPECT_GT(result.packets, 0);
    EXPECT_GT(result.bytes, 0);
    VQMediaConvertResult again;
    EXPECT_EQ(VQMediaConvertToVqg(input.c_str(), VQMediaConvertInput::TransportStream, false, &again), kVQMediaFail);
    EXPECT_EQ(again.reason, kVQMediaConvertOutputExists);
    EXPECT_EQ(VQMediaConvertToVqg(input.c_str(), VQMediaConvertInput::TransportStream, true, &again), kVQMediaOk);
    // The first run detected the input kind and this one was told it; both must write the same
    // number of packets.
    EXPECT_EQ(again.packets, result.packets);

    VQMediaPtr<VQMediaFile> file = openFile(output);
    ASSERT_TRUE(file);
    int32_t pictures = 0;
    VQMediaFrame frame;
    while (VQMediaFileReadNext(file.get(), &frame) == kVQMediaOk)
        pictures += VQMediaFrameIsPicture(frame.type) ? 1 : 0;
    EXPECT_EQ(pictures, 10);
    std::remove(output.c_str());

    const std::string absent = testing::TempDir() + "vq_media_absent.ts";
    EXPECT_EQ(VQMediaConvertToVqg(absent.c_str(), VQMediaConvertInput::Detect, false, &result), kVQMediaFail);
    EXPECT_EQ(result.reason, kVQMediaConvertInputFailed);
}

} // namespace
