// The AVI splitter on files made by ffmpeg (frames and decoded pictures
// against ffmpeg's own reading) and on small files built here: idx1 offsets
// of both kinds, timestamps, formats, odd-sized chunks and damaged files.
#include "source/splitter_avi.h"

#include "codec/codec_libraries.h"
#include "codec/image_digest.h"
#include "codec/nal_units.h"
#include "codec/video_decoder.h"
#include "container_fixture.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the least significant byte first, as RIFF stores its numbers: 0x01020304 goes out as 04
// 03 02 01.
void putLE32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putLE16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Copies exactly four bytes and looks for no terminator, so a handler of four zero bytes can be
// written too. The id must point at four readable bytes at least.
void putId(Bytes& b, const char* id)
{
    b.insert(b.end(), id, id + 4);
}

// Nothing checks the range: the caller makes sure that at + 4 does not pass the end. The top byte
// is widened to unsigned before its shift, since a value of 0x80 or more would reach the sign bit
// of an int.
uint32_t getLE32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Overwrites four bytes in place and leaves the length alone, so every offset stored elsewhere in
// the file stays right. The caller keeps at + 4 within the buffer.
void setLE32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A chunk with its pad byte.
Bytes chunk(const char* id, const Bytes& body)
{
    Bytes b;
    putId(b, id);
    // The size field counts the body without header or pad byte: a body of 7 bytes gives 8 + 7 + 1
    // = 16 bytes in the file and a size field of 7. A reader has to round up by itself to find the
    // next chunk.
    putLE32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
    return b;
}

// The four type bytes count towards the list's size: one child of 16 bytes makes a size field of
// 20 and 28 bytes in all. The children must come from chunk() or list(), so that their pad bytes
// are already in place.
Bytes list(const char* type, const std::vector<Bytes>& children)
{
    Bytes body;
    putId(body, type);
    for (const Bytes& c : children)
        body.insert(body.end(), c.begin(), c.end());
    return chunk("LIST", body);
}

// A frame lasts scale / rate seconds: 1 and 25 give 40 ms, 1001 and 30000 about 33.37 ms.
// Everything behind the rate is zero, the stream's length included, so a duration that a test
// expects cannot have come from this header.
Bytes streamHeader(const char* type, const char* handler, uint32_t scale, uint32_t rate)
{
    Bytes b;
    putId(b, type);
    putId(b, handler);
    putLE32(b, 0); // flags
    putLE32(b, 0); // priority, language
    putLE32(b, 0); // initial frames
    putLE32(b, scale);
    putLE32(b, rate);
    // Start, length, suggested buffer size, quality and sample size, then the four 16-bit sides of
    // the frame rectangle. They bring the body to the 56 bytes of a full stream header.
    for (int i = 0; i < 5; ++i)
        putLE32(b, 0);
    for (int i = 0; i < 4; ++i)
        putLE16(b, 0);
    return chunk("strh", b);
}

// A BITMAPINFOHEADER of 40 bytes, the size it states in its first field, with one plane and 24
// bits per pixel. No codec data follows it, so a codec can be told from the tags alone.
Bytes bitmapInfo(int32_t width, int32_t height, const char* compression)
{
    Bytes b;
    putLE32(b, 40);
    putLE32(b, static_cast<uint32_t>(width));
    putLE32(b, static_cast<uint32_t>(height));
    putLE16(b, 1);
    putLE16(b, 24);
    putId(b, compression);
    for (int i = 0; i < 5; ++i)
        putLE32(b, 0);
    return chunk("strf", b);
}

// Byte rate and block size are derived from the other arguments: 2 channels of 16 bits at 8000 Hz
// give 32000 bytes per second and blocks of 4 bytes. The closing zero is the count of extra bytes,
// so no decoder configuration comes with the format, not even under an AAC tag.
Bytes waveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    Bytes b;
    putLE16(b, tag);
    putLE16(b, channels);
    putLE32(b, rate);
    putLE32(b, rate * channels * bits / 8);
    putLE16(b, static_cast<uint16_t>(channels * bits / 8));
    putLE16(b, bits);
    putLE16(b, 0);
    return chunk("strf", b);
}

struct HandChunk {
    // The first two characters are the stream's number, counted in the order of the stream lists,
    // and the last two the kind of data.
    const char* id; // "00dc", "01wb", ...
    // Goes into the idx1 record alone, as the chunk itself has no room for flags. 0x10 marks a key
    // frame.
    uint32_t flags;
    Bytes data;
};

// An AVI with the given stream lists and chunks, indexed by idx1 with
// offsets relative to the movi list (or absolute).
Bytes buildAvi(const std::vector<Bytes>& streamLists, const std::vector<HandChunk>& chunks,
               bool absolute = false, const std::vector<Bytes>& extraHeader = {})
{
    std::vector<Bytes> hdrl = extraHeader;
    // The main header goes in front of the extra chunks, and these in front of the streams. Its 56
    // bytes are all zero, so the frame duration and the picture size must be taken from the
    // stream's own headers.
    hdrl.insert(hdrl.begin(), chunk("avih", Bytes(56, 0)));
    for (const Bytes& s : streamLists)
        hdrl.push_back(s);
    const Bytes header = list("hdrl", hdrl);
    // Where the movi list will start in the finished file: 12 bytes for "RIFF", its size and "AVI
    // ", then the whole hdrl list. Anything added between the two lists has to be counted here, or
    // the absolute offsets go wrong.
    const size_t moviOffset = 12 + header.size();
    Bytes moviBody;
    putId(moviBody, "movi");
    Bytes idx;
    for (const HandChunk& c : chunks) {
        // Taken before the chunk is appended, so it points at the chunk's header and not at its
        // data. The first chunk is at 4, behind "movi"; if it holds 9 bytes it takes 8 + 9 + 1 =
        // 18, and the next one is at 22.
        const size_t at = moviBody.size(); // from the "movi" bytes
        const Bytes ck = chunk(c.id, c.data);
        moviBody.insert(moviBody.end(), ck.begin(), ck.end());
        putId(idx, c.id);
        putLE32(idx, c.flags);
        // The 8 bytes step over "LIST" and its size to the "movi" bytes from which the relative
        // offsets count. The two kinds of offset thus differ by one constant for the whole file.
        putLE32(idx, static_cast<uint32_t>(absolute ? moviOffset + 8 + at : at));
        // The size without the pad byte, equal to the one in the chunk's header.
        putLE32(idx, static_cast<uint32_t>(c.data.size()));
    }
    // Wrapped with chunk() and not list(), because the body already begins with its type; it had
    // to, for the offsets to count from there.
    const Bytes movi = chunk("LIST", moviBody);
    Bytes riffBody;
    putId(riffBody, "AVI ");
    riffBody.insert(riffBody.end(), header.begin(), header.end());
    riffBody.insert(riffBody.end(), movi.begin(), movi.end());
    const Bytes index = chunk("idx1", idx);
    riffBody.insert(riffBody.end(), index.begin(), index.end());
    return chunk("RIFF", riffBody);
}

// Bytes rising by 7 from the seed, modulo 256: seed 1 gives 1, 8, 15 and so on. Frames made with
// different seeds differ from the first byte, so swapped or shifted payloads show up in a
// comparison.
Bytes frameBytes(uint8_t seed, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// An AVI splitter opened on a temporary file holding the bytes.
const auto openBytes = OpenSplitterOnBytes<VQPlayerSplitterAVI>;

// --- files made by ffmpeg ---

struct ToolCase {
    const char* name;
    // Each case has to make one video stream of 160x120 at 25 frames per second and one audio
    // stream, because checkAgainstTool has these numbers built in.
    const char* arguments;
    uint32_t videoCodec;
    uint32_t audioCodec;
    // AV_CODEC_ID_NONE leaves out the comparison of decoded pictures; the stored bytes are
    // compared all the same.
    AVCodecID decoder;
};

// The first entry also serves the test of absolute index offsets, which rewrites its idx1.
const ToolCase kToolCases[] = {
    {"h264_alaw.avi",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 "
     "-t 2 -c:v libx264 -bf 2 -x264-params b-adapt=0 -g 12 -pix_fmt yuv420p -c:a pcm_alaw -f avi",
     kVQCodecH264, kVQCodecPCMA, AV_CODEC_ID_H264},
    {"mpeg4_mp3.avi",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
     "-t 2 -c:v mpeg4 -vtag XVID -bf 1 -g 10 -c:a libmp3lame -ac 2 -f avi",
     kVQCodecXVID, kVQCodecMPA, AV_CODEC_ID_MPEG4},
    {"mjpeg_pcm.avi",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=16000 "
     "-t 1 -c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le -f avi",
     // Decoded as full-range pictures, which the tool's md5 list converts:
     // compared by stored bytes only.
     kVQCodecMJPG, kVQCodecPCM, AV_CODEC_ID_NONE},
};

// The bytes of a stream as ffmpeg copies them out, hashed.
std::string toolStreamMd5(const std::string& path, const std::string& map)
{
    // The data muxer writes the packets' payloads one after the other with nothing between them,
    // which is what deliveredStreamMd5 hashes on the splitter's side. The path stands in single
    // quotes and so must not contain one.
    const std::string command = "ffmpeg -nostdin -loglevel error -i '" + path + "' -map " + map +
                                " -c copy -f data - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    // An empty string never equals a digest of 32 hex digits, so a pipe that does not open fails
    // the comparison.
    if (!pipe)
        return "";
    VQMd5 md5;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        md5.Update(buffer, n);
    pclose(pipe);
    uint8_t digest[16];
    md5.Final(digest);
    return VQMd5ToHex(digest);
}

// Hashes the payloads of one kind as a single run of bytes. The result depends on their content
// and order but not on where one frame ends and the next begins, so the splitter and ffmpeg may
// cut the sound differently.
std::string deliveredStreamMd5(const std::vector<DeliveredFrame>& frames, bool audio)
{
    VQMd5 md5;
    for (const DeliveredFrame& f : frames) {
        // Type 32 is sound and every other type a picture, so comparing the test with the flag
        // selects either kind.
        if ((f.type == 32) == audio)
            md5.Update(f.payload.data(), f.payload.size());
    }
    uint8_t digest[16];
    md5.Final(digest);
    return VQMd5ToHex(digest);
}

// Reads the splitter to its end, so it needs one that was just opened. The pictures are compared
// packet by packet, the sound as one run of bytes, and then the times and counts are checked
// against what was delivered.
void checkAgainstTool(VQPlayerSplitterAVI& splitter, const std::string& path, const ToolCase& c)
{
    EXPECT_EQ(splitter.mediaFormat.video.codec, c.videoCodec);
    EXPECT_EQ(splitter.mediaFormat.audio.codec, c.audioCodec);
    EXPECT_EQ(splitter.mediaFormat.video.width, 160);
    EXPECT_EQ(splitter.mediaFormat.video.height, 120);
    EXPECT_EQ(splitter.mediaFormat.video.rateMode, 2);
    EXPECT_EQ(splitter.mediaFormat.video.frameDuration, 40);
    const std::vector<DeliveredFrame> frames = ReadAllFrames(splitter);
    EXPECT_EQ(StoredMd5s(frames, false), PacketMd5s(FfmpegPackets(path, "0:v:0")));
    EXPECT_EQ(deliveredStreamMd5(frames, true), toolStreamMd5(path, "0:a:0"));
    // Pictures carry display times: as a set, one every 40 ms.
    std::vector<int64_t> times;
    for (const DeliveredFrame& f : frames) {
        if (f.type != 32)
            times.push_back(f.timestamp);
    }
    // With B pictures the frames arrive in decoding order and their display times jump back and
    // forth, so they are sorted first. Comparing entry k with 40 * k then finds a gap, a duplicate
    // or a shifted start alike.
    std::sort(times.begin(), times.end());
    for (size_t k = 0; k < times.size(); ++k)
        EXPECT_EQ(times[k], 40 * static_cast<int64_t>(k));
    EXPECT_EQ(static_cast<int64_t>(times.size()), FfprobeVideoPacketCount(path));
    // The duration is the time at which the last picture starts, not the one at which it ends: 50
    // pictures of 40 ms give 1960, not 2000.
    EXPECT_EQ(splitter.duration, times.back());
    // The extent counts frames of both kinds, sound as well as pictures.
    EXPECT_EQ(splitter.extent, static_cast<int64_t>(frames.size()));
    // The file may begin with sound; the check for a key frame applies when a picture comes first.
    if (frames.front().type != 32) {
        EXPECT_EQ(frames.front().type, kVQFrameKey);
    }
    if (c.decoder != AV_CODEC_ID_NONE) {
        EXPECT_EQ(DecodedMd5s(frames, c.decoder), FfmpegFrameMd5(path));
    }
}

TEST(SplitterAvi, FilesMadeByFfmpegMatchItsReading)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    for (const ToolCase& c : kToolCases) {
        SCOPED_TRACE(c.name);
        const std::string path = FfmpegFixture(c.name, c.arguments);
        ASSERT_FALSE(path.empty());
        // Starts at a value that is not success, so an open that left it untouched would be
        // noticed.
        int32_t result = -1;
        auto splitter = OpenSplitter<VQPlayerSplitterAVI>(path, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(splitter->opened, 1);
        checkAgainstTool(*splitter, path, c);
    }
}

// The pictures the engine's decoder gives for the splitter's frames, in
// output order: their times and md5s.
struct EngineDecode {
    // Filled in step: entry i of both lists belongs to the same picture.
    std::vector<int64_t> times;
    std::vector<std::string> md5s;
};

// Feeds the pictures in stored order and takes at most one decoded picture after each packet, then
// drains those the decoder still holds for reordering. If no decoder can be made, both lists stay
// empty and the callers' comparisons fail.
EngineDecode decodeWithEngine(VQPlayerSplitterAVI& splitter, const std::vector<DeliveredFrame>& frames)
{
    EngineDecode out;
    VQVideoDecoderHandle* handle = VQPlayerVideoDecoderCreate(splitter.mediaFormat);
    if (!handle)
        return out;
    VQPlayerVideoDecoderBase& decoder = *handle->object;
    VQImage scratch;
    auto take = [&](const VQImage& image) {
        out.times.push_back(image.timestamp);
        const VQImage* i420 = ImageAsI420(image, &scratch);
        // A picture that cannot be converted still gets an entry, one that equals no md5, so the
        // two lists keep the same length and the mismatch shows at its own place.
        out.md5s.push_back(i420 ? ImageMd5I420(*i420) : "not-converted");
    };
    VQImage image;
    for (const DeliveredFrame& f : frames) {
        if (f.type == 32)
            continue;
        VQPacket packet;
        // The packet's payload pointer is not const, hence the cast. The bytes belong to the
        // delivered frame, which outlives the call.
        packet.payload = {const_cast<uint8_t*>(f.payload.data()), static_cast<int32_t>(f.payload.size())};
        packet.timestamp = f.timestamp;
        // Each packet starts with a fresh image, so no field of the picture before it is carried
        // over.
        image = VQImage{};
        image.owns = false;
        // GetPicture is asked only after Decode has returned 1. A packet that yields no picture is
        // no error here, since the decoder may be waiting for later ones.
        if (decoder.Decode(&packet) == 1 && decoder.GetPicture(&image))
            take(image);
    }
    // Without this loop the last pictures of a stream with B pictures would be missing from the
    // lists.
    for (;;) {
        image = VQImage{};
        image.owns = false;
        if (!decoder.DrainPicture(&image))
            break;
        take(image);
    }
    // Comes after the last use of decoder, which is a reference into the handle. The scratch image
    // served all conversions and is released once.
    VQPlayerVideoDecoderDestroy(handle);
    ReleaseImage(&scratch);
    return out;
}

// Stream tags and sound formats other writers use, each read as the codec it
// names and decoded to ffmpeg's pictures; B pictures (stored in decoding
// order, MPEG-4 ones and H.264 ones referencing each other) come out of the
// decoder with rising display times, and a
// zero-length chunk (a dropped frame) holds the time of one frame.
TEST(SplitterAvi, TagsAndOrderOfOtherWriters)
{
    // The tests that decode with the engine call this before their first decoder is created.
    LoadCodecLibraries();
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    // An ffmpeg option applies to the file named after it. Used alone, this -t limits the output
    // to 25 pictures; with the sound appended it limits the sine input, and the later -t limits
    // the output.
    const std::string picture = "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 ";
    const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 ";
    const struct {
        const char* name;
        std::string arguments;
        uint32_t video;
        // 0 means that the file has no sound; the channel layout is then not compared.
        uint32_t audio;
        // One bit for each channel: 3 has two bits set for -ac 2, and 0x60F has six for -ac 6.
        int32_t channelLayout;
        // Whether the picture times are compared with ffmpeg's (its guesses
        // for B pictures in AVI are display times late by the reorder delay:
        // compared from its first picture's).
        bool ffmpegTimes = false;
    } cases[] = {
        {"tag_fmp4_mp3.avi", picture + sound + "-t 1 -c:v mpeg4 -c:a libmp3lame -ac 2 -f avi", kVQCodecMPG4,
         kVQCodecMPA, 3},
        {"tag_dx50_ac3.avi", picture + sound + "-t 1 -c:v mpeg4 -vtag DX50 -c:a ac3 -ac 6 -f avi",
         kVQCodecMPG4, kVQCodecAC3, 0x60F},
        {"tag_divx_aac.avi", picture + sound + "-t 1 -c:v mpeg4 -vtag divx -c:a aac -ac 2 -f avi",
         kVQCodecMPG4, kVQCodecAAC, 3},
        {"tag_xvid_lower.avi", picture + "-c:v mpeg4 -vtag xvid -f avi", kVQCodecXVID, 0, 0},
        {"tag_avc1.avi", picture + "-c:v libx264 -pix_fmt yuv420p -bf 0 -vtag avc1 -f avi", kVQCodecH264, 0, 0},
        {"tag_smv2.avi", picture + "-c:v libx264 -pix_fmt yuv420p -bf 0 -vtag SMV2 -f avi", kVQCodecH264, 0, 0},
        {"tag_mp42.avi", picture + "-c:v msmpeg4v2 -f avi", kVQCodecMP42, 0, 0},
        {"tag_div3.avi", picture + "-c:v msmpeg4 -vtag DIV3 -f avi", kVQCodecMP43, 0, 0},
        {"mpeg4_bframes.avi", picture + "-c:v mpeg4 -bf 2 -g 12 -f avi", kVQCodecMPG4, 0, 0},
        {"h264_pyramid.avi",
         picture + "-pix_fmt yuv420p -c:v libx264 -bf 3 -x264-params b-adapt=0:b-pyramid=normal "
                   "-g 20 -f avi",
         kVQCodecH264, 0, 0},
        {"mpeg4_dropped.avi",
         picture + "-vf select='not(between(n\\,5\\,6))' -fps_mode passthrough -c:v mpeg4 -f avi",
         kVQCodecMPG4, 0, 0, true},
        // Dropped frames among B pictures: the gap in the stored (decoding)
        // order lies later than the one in display order, by the reorder
        // delay.
        {"mpeg4_bframes_dropped.avi",
         picture + "-vf select='not(between(n\\,5\\,6))' -fps_mode passthrough -c:v mpeg4 -bf 2 -g 12 -f avi",
         kVQCodecMPG4, 0, 0, true},
        // Its first pictures are not reordered, while x264 delays every
        // decoding time by the two pictures its stream declares.
        {"h264_bframes_dropped.avi",
         picture + "-vf select='not(between(n\\,5\\,6))' -fps_mode passthrough -pix_fmt yuv420p -c:v libx264 "
                   "-bf 2 -g 12 -f avi",
         kVQCodecH264, 0, 0, true},
        {"h264_pyramid_dropped.avi",
         picture + "-vf select='not(between(n\\,5\\,6)+between(n\\,14\\,14))' -fps_mode passthrough "
                   "-pix_fmt yuv420p -c:v libx264 -bf 3 -x264-params b-adapt=0:b-pyramid=normal -g 20 -f avi",
         kVQCodecH264, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = FfmpegFixture(c.name, c.arguments);
        ASSERT_FALSE(path.empty());
        int32_t result = -1;
        auto splitter = OpenSplitter<VQPlayerSplitterAVI>(path, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(splitter->mediaFormat.video.codec, c.video);
        EXPECT_EQ(splitter->mediaFormat.audio.codec, c.audio);
        if (c.audio != 0) {
            EXPECT_EQ(splitter->mediaFormat.audio.channelLayout, c.channelLayout);
        }
        // An AudioSpecificConfig needs two bytes at least: 5 bits for the object type, 4 for the
        // sample rate and 4 for the channels.
        if (c.audio == kVQCodecAAC) {
            EXPECT_GE(splitter->mediaFormat.audio.config.len, 2);
        }
        const std::vector<DeliveredFrame> frames = ReadAllFrames(*splitter);
        const EngineDecode decoded = decodeWithEngine(*splitter, frames);
        // The lists are compared whole, so a missing, additional or misplaced picture fails as
        // well as a wrongly decoded one.
        EXPECT_EQ(decoded.md5s, FfmpegFrameMd5(path));
        // The pictures come out at the stored times, rising.
        const std::vector<int64_t>& times = decoded.times;
        std::vector<int64_t> stored;
        for (const DeliveredFrame& f : frames) {
            if (f.type != 32)
                stored.push_back(f.timestamp);
        }
        std::sort(stored.begin(), stored.end());
        // Only the stored times were sorted; the decoder's are left in output order. Equality
        // therefore shows both that each stored time came out once and that the times rise.
        EXPECT_EQ(times, stored);
        if (c.ffmpegTimes) {
            // ffmpeg's pts count frames from its first picture's.
            std::vector<int64_t> expected;
            // grep drops the header lines, and awk prints the second field of each record with a
            // space behind it, so the stream can be read number by number.
            std::istringstream pts(CommandLine(
                "ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -fps_mode passthrough "
                "-f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{printf \"%d \", $2}'"));
            for (int64_t t; pts >> t;)
                expected.push_back(t);
            ASSERT_FALSE(expected.empty());
            // Subtracting the first count removes the reorder delay. If the counts start at 2, a
            // count of 6 becomes 40 * (6 - 2) = 160. With pictures 5 and 6 dropped the next time
            // is 280, so an even grid of 40 ms would not do as the expectation.
            const int64_t first = expected.front();
            for (int64_t& t : expected)
                t = 40 * (t - first);
            EXPECT_EQ(times, expected);
        }
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(splitter->duration, times.back());
    }
}

// An H.264 stream of x264's (CAVLC, progressive, picture order count type
// 0) rewritten to picture order count type 1: each slice sends its whole
// count as delta_pic_order_cnt[0], which with an empty reference-frame
// cycle is the picture's count. No encoder at hand writes type 1.
Bytes pocTypeOne(const Bytes& stream)
{
    // The RBSP's bits up to its stop bit.
    auto bitsOf = [](const Bytes& rbsp) {
        // Drops the zero bits at the end and then the stop bit itself. For a single byte 0xA8,
        // 1010 1000, the loop stops at 5 bits and the result is 4, the number of bits that carry
        // data. A payload of zeros alone gives -1.
        int64_t bits = static_cast<int64_t>(rbsp.size()) * 8;
        while (bits > 0 && !((rbsp[static_cast<size_t>((bits - 1) / 8)] >> (7 - (bits - 1) % 8)) & 1))
            --bits;
        return bits - 1;
    };
    // The widths of two fixed-length slice fields. The sequence parameter set replaces these
    // smallest allowed values, so it has to come before the first slice, and the units must be
    // handled in stream order.
    uint32_t log2MaxFrameNum = 4;
    uint32_t log2MaxPocLsb = 4;
    // The two halves of the picture order count of the last reference picture, from which the next
    // slice's full count is worked out.
    int64_t prevMsb = 0;
    int64_t prevLsb = 0;
    Bytes out;
    VQNalWalker walker(stream.data(), static_cast<int32_t>(stream.size()));
    for (VQNalUnit unit; walker.Next(&unit);) {
        const uint8_t header = stream[static_cast<size_t>(unit.header)];
        const int32_t type = header & 0x1F;
        Bytes rbsp(static_cast<size_t>(unit.end - unit.header));
        // Leaves out the header byte, which is written back separately, and shrinks the buffer to
        // the length that remains once the emulation prevention bytes are gone.
        rbsp.resize(static_cast<size_t>(RemoveEmulationPrevention(
            stream.data() + unit.header + 1, unit.end - unit.header - 1, rbsp.data(),
            static_cast<int32_t>(rbsp.size()))));
        // The spare bytes are there because a rewritten unit can grow: a count of 38 takes 13 bits
        // as a signed Exp-Golomb code, where the field it replaces may have had as few as 4.
        Bytes written(rbsp.size() + 16);
        VQBitReader r(rbsp.data(), static_cast<int32_t>(rbsp.size()));
        VQBitWriter w(written.data(), static_cast<int32_t>(written.size()));
        bool rewritten = true;
        if (type == 7) {
            w.WriteBits(24, r.ReadBits(24)); // profile (main: no chroma fields), constraints, level
            w.WriteUE(r.ReadUE());           // seq_parameter_set_id
            const uint32_t frameNum = r.ReadUE();
            log2MaxFrameNum = frameNum + 4;
            w.WriteUE(frameNum);
            // Read and checked but not copied: the type is replaced below, and a source of another
            // type would have other fields from here on.
            EXPECT_EQ(r.ReadUE(), 0u); // pic_order_cnt_type
            // Type 1 has no such field, so it is left out of the output. The width is still needed
            // to read the slices, which are of type 0 as they come in.
            log2MaxPocLsb = r.ReadUE() + 4;
            w.WriteUE(1);
            // Must be 0: with the flag set, slices would carry no delta and every count would have
            // to follow from the parameter set alone.
            w.WriteBits(1, 0); // delta_pic_order_always_zero_flag
            w.WriteSE(0);      // offset_for_non_ref_pic
            w.WriteSE(0);      // offset_for_top_to_bottom_field
            // With an empty cycle and all offsets at zero the expected count is 0, so the delta
            // sent in the slice is the count itself, for reference and other pictures alike.
            w.WriteUE(0);      // num_ref_frames_in_pic_order_cnt_cycle
        } else if (type == 1 || type == 5) {
            w.WriteUE(r.ReadUE()); // first_mb_in_slice
            w.WriteUE(r.ReadUE()); // slice_type
            w.WriteUE(r.ReadUE()); // pic_parameter_set_id
            // frame_num has a fixed width given by the parameter set. It follows the parameter set
            // id directly, as a progressive stream has no field flags to copy.
            w.WriteBits(static_cast<int32_t>(log2MaxFrameNum), r.ReadBits(static_cast<int32_t>(log2MaxFrameNum)));
            if (type == 5) {
                w.WriteUE(r.ReadUE()); // idr_pic_id
                // An IDR picture starts the count again from zero. Its slices are also the only
                // ones that carry an idr_pic_id.
                prevMsb = prevLsb = 0;
            }
            const int64_t maxLsb = int64_t{1} << log2MaxPocLsb;
            const int64_t lsb = r.ReadBits(static_cast<int32_t>(log2MaxPocLsb));
            int64_t msb = prevMsb;
            // The slice sends only the low bits, so a jump of half the range or more means that
            // they wrapped. With a range of 16, low bits of 2 after 14 give an msb 16 higher and a
            // count of 18; 14 after 2 goes the other way, to an msb 16 lower.
            if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
                msb += maxLsb;
            else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
                msb -= maxLsb;
            // These header bits are nal_ref_idc. Pictures that nothing refers to leave the stored
            // count alone, as the standard measures the next wrap from the last reference picture.
            if ((header & 0x60) != 0) {
                prevMsb = msb;
                prevLsb = lsb;
            }
            w.WriteSE(static_cast<int32_t>(msb + lsb)); // delta_pic_order_cnt[0]
        } else {
            // Other units keep their payload, trailing bits included, and only go through the
            // removal and renewed insertion of emulation prevention.
            rewritten = false;
        }
        if (rewritten) {
            // The rest of the unit as it was, then the stop bit.
            const int64_t end = bitsOf(rbsp);
            // The number of bits read so far. The rest is copied to a different bit position,
            // which CAVLC data allows; CABAC data starts on a byte boundary and could not be moved
            // like this.
            int64_t at = static_cast<int64_t>(rbsp.size()) * 8 - r.BitsLeft();
            for (; at + 16 <= end; at += 16)
                w.WriteBits(16, r.ReadBits(16));
            // The last bits, fewer than 16, one at a time, so that the old stop bit and its
            // padding are not copied.
            for (; at < end; ++at)
                w.WriteBits(1, r.ReadBit());
            w.WriteBits(1, 1);
            // Zero bits fill the last byte after the stop bit, since a unit has to end on a byte
            // boundary.
            while (!w.IsByteAligned())
                w.WriteBits(1, 0);
            // Puts the result where the payload came from, so that both kinds of unit share the
            // output step below.
            rbsp.assign(written.begin(), written.begin() + w.BytesWritten());
        }
        // Start code, header, the payload with emulation prevention again.
        out.insert(out.end(), {0, 0, 0, 1, header});
        int zeros = 0;
        for (uint8_t b : rbsp) {
            // After two zero bytes a byte of 3 or less gets a 3 in front: 00 00 01 becomes 00 00
            // 03 01, which no reader takes for a start code. The inserted byte ends the run of
            // zeros, so 00 00 00 00 becomes 00 00 03 00 00.
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
    }
    return out;
}

// Pictures of picture order count type 1 in AVI come out with display times,
// rising, and ffmpeg's pictures.
TEST(SplitterAvi, H264OfPictureOrderCountTypeOneGetsDisplayTimes)
{
    LoadCodecLibraries();
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    // The main profile and -coder 0 are what pocTypeOne relies on: no chroma fields in the
    // parameter set, and slices coded with CAVLC.
    const std::string source = FfmpegFixture(
        "poc0_cavlc.h264", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p "
                           "-profile:v main -coder 0 -bf 2 -g 20 -f h264");
    ASSERT_FALSE(source.empty());
    const std::string rewritten = TempPath("poc1.h264");
    WriteWholeFile(rewritten, pocTypeOne(ReadWholeFile(source)));
    const std::string path = TempPath("poc1.avi");
    // A raw stream is given its rate on the command line: 25 frames per second, on which the 40 ms
    // steps expected below rest.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -framerate 25 -f h264 -i '" + rewritten +
                           "' -c copy -f avi '" + path + "'")
                              .c_str()),
              0);
    const std::vector<std::string> expected = FfmpegFrameMd5(path);
    ASSERT_EQ(expected.size(), 50u);
    // The rewrite keeps the pictures.
    EXPECT_EQ(expected, FfmpegFrameMd5(source));
    int32_t result = -1;
    auto splitter = OpenSplitter<VQPlayerSplitterAVI>(path, &result);
    ASSERT_EQ(result, 0);
    const std::vector<DeliveredFrame> frames = ReadAllFrames(*splitter);
    const EngineDecode decoded = decodeWithEngine(*splitter, frames);
    EXPECT_EQ(decoded.md5s, expected);
    // The 50 times from 0 to 1960. The decoder's list is compared unsorted, so the pictures must
    // also come out in this order.
    std::vector<int64_t> slots;
    for (int64_t k = 0; k < 50; ++k)
        slots.push_back(40 * k);
    EXPECT_EQ(decoded.times, slots);
    std::remove(rewritten.c_str());
    std::remove(path.c_str());
}

// The same file with its idx1 offsets rewritten to count from the file's
// start delivers the same frames.
TEST(SplitterAvi, AbsoluteIndexOffsetsAreRecognised)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const ToolCase& c = kToolCases[0];
    const std::string path = FfmpegFixture(c.name, c.arguments);
    ASSERT_FALSE(path.empty());
    Bytes bytes = ReadWholeFile(path);
    size_t movi = 0;
    size_t idx1 = 0;
    // Walks the top-level chunks from behind the 12 bytes of the RIFF header and steps over whole
    // lists, so bytes inside a frame that happen to read "idx1" are not taken for the index. The
    // condition leaves room for the list type read at offset 8.
    for (size_t at = 12; at + 12 <= bytes.size();) {
        const uint32_t size = getLE32(bytes, at + 4);
        if (std::memcmp(&bytes[at], "LIST", 4) == 0 && std::memcmp(&bytes[at + 8], "movi", 4) == 0)
            movi = at;
        if (std::memcmp(&bytes[at], "idx1", 4) == 0)
            idx1 = at;
        at += 8 + size + (size & 1);
    }
    ASSERT_NE(movi, 0u);
    ASSERT_NE(idx1, 0u);
    // An index record has 16 bytes: id, flags, offset and size.
    const uint32_t records = getLE32(bytes, idx1 + 4) / 16;
    for (uint32_t r = 0; r < records; ++r) {
        // Skips the index chunk's own 8-byte header and the records before, then the id and flags
        // of this one, to reach its offset field.
        const size_t at = idx1 + 8 + 16 * r + 8;
        // The same sum as in buildAvi: the start of the movi list plus 8 is where the relative
        // offsets count from.
        setLE32(bytes, at, getLE32(bytes, at) + static_cast<uint32_t>(movi) + 8);
    }
    const std::string absolute = TempPath("absolute.avi");
    WriteWholeFile(absolute, bytes);
    int32_t result = -1;
    auto splitter = OpenSplitter<VQPlayerSplitterAVI>(absolute, &result);
    ASSERT_EQ(result, 0);
    checkAgainstTool(*splitter, path, c);
    std::remove(absolute.c_str());
}

// --- files built here ---

TEST(SplitterAvi, TimestampsFormatsAndIndexRules)
{
    const std::vector<Bytes> streams = {
        list("strl", {streamHeader("vids", "h264", 1001, 30000), bitmapInfo(320, 240, "H264")}),
        list("strl", {streamHeader("auds", "\0\0\0\0", 1, 8000), waveFormat(6, 1, 8000, 8)}),
    };
    // Ten chunks, of which six should be delivered. Sizes are mostly odd, so the offsets also
    // depend on the pad bytes.
    const std::vector<HandChunk> chunks = {
        {"01wb", 0, frameBytes(1, 9)},    // audio before any video: time 0
        {"00dc", 0x10, frameBytes(2, 11)}, // key frame
        {"00dc", 0, frameBytes(3, 5)},
        {"01wb", 0, frameBytes(4, 9)},    // shares the time of the frame before
        {"00db", 0, frameBytes(5, 4)},    // uncompressed frame: not indexed
        {"00dc", 0x20, frameBytes(6, 4)}, // part of a frame: not indexed
        {"00dc", 0, Bytes()},             // empty: a dropped frame, counted, not indexed
        {"05dc", 0, frameBytes(7, 4)},    // no such stream
        {"00dc", 0, frameBytes(8, 7)},
        {"00dc", 0, frameBytes(9, 3)},
    };
    // Both kinds of offset have to give the same frames, times and counts.
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute" : "relative");
        int32_t result = -1;
        auto s = openBytes(buildAvi(streams, chunks, absolute), "rules.avi", &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(s->mediaFormat.video.codec, kVQCodecH264);
        EXPECT_EQ(s->mediaFormat.video.width, 320);
        EXPECT_EQ(s->mediaFormat.video.height, 240);
        EXPECT_EQ(s->mediaFormat.video.frameDuration, 33);
        EXPECT_EQ(s->mediaFormat.audio.codec, kVQCodecPCMA);
        EXPECT_EQ(s->mediaFormat.audio.sampleFormat, 0);
        EXPECT_EQ(s->mediaFormat.audio.channelLayout, 4);
        EXPECT_EQ(s->mediaFormat.audio.sampleRate, 8000);
        // Two bits of the flags are required; the others are left open.
        EXPECT_EQ(s->mediaFormat.flags & 6u, 6u);
        const std::vector<DeliveredFrame> frames = ReadAllFrames(*s);
        // Type and time of each frame: 32 is sound, 16 a key frame, 17 another picture. Picture n
        // is due at n * 1001 / 30 ms: 0, 33 and then, as the empty chunk uses up n = 2, 100 and
        // 133. The second sound chunk takes the 33 of the picture before it.
        const std::vector<std::pair<int32_t, int64_t>> expected = {
            {32, 0}, {16, 0}, {17, 33}, {32, 33}, {17, 100}, {17, 133}};
        ASSERT_EQ(frames.size(), expected.size());
        // Matches the expected list entry by entry; chunks 4 to 7 are the ones that must not
        // appear.
        const Bytes* data[] = {&chunks[0].data, &chunks[1].data, &chunks[2].data,
                               &chunks[3].data, &chunks[8].data, &chunks[9].data};
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].type, expected[i].first) << i;
            EXPECT_EQ(frames[i].timestamp, expected[i].second) << i;
            EXPECT_EQ(frames[i].payload, *data[i]) << i;
        }
        EXPECT_EQ(s->duration, 133);
        EXPECT_EQ(s->extent, 6);
    }
}

// The codec of a video stream: biCompression when the table knows it (a
// generic handler before DIV3), then the handler, in any case; MPG4 is
// Microsoft's first MPEG-4, not MPEG-4 Part 2; an unknown tag keeps its name.
// Sound: the format tag.
TEST(SplitterAvi, CodecTags)
{
    // Some rows have a handler that differs from the compression, such as divx with DIV3 and ffds
    // with SMV2, and show which of the two decides.
    const struct {
        const char* handler;
        const char* compression;
        uint16_t soundTag;
        uint32_t video;
        // 0 is what an unknown format tag gives; the file has to open even so.
        uint32_t audio;
    } cases[] = {
        {"MPG4", "MPG4", 0x50, kVQCodecMP41, kVQCodecMPA},
        {"divx", "DIV3", 0xFF, kVQCodecMP43, kVQCodecAAC},
        {"DIVX", "DIVX", 0x2000, kVQCodecMPG4, kVQCodecAC3},
        {"dx50", "DX50", 0x55, kVQCodecMPG4, kVQCodecMPA},
        {"FMP4", "FMP4", 0xF1AC, kVQCodecMPG4, kVQCodecFLAC},
        {"XviD", "XVID", 0x706D, kVQCodecXVID, kVQCodecAAC},
        {"avc1", "avc1", 1, kVQCodecH264, kVQCodecPCM},
        {"ffds", "SMV2", 7, kVQCodecH264, kVQCodecPCMU},
        {"mp42", "MP42", 6, kVQCodecMP42, kVQCodecPCMA},
        {"ffv1", "FFV1", 0x1234, VQFourCC("FFV1"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compression);
        const std::vector<Bytes> streams = {
            list("strl", {streamHeader("vids", c.handler, 1, 25), bitmapInfo(64, 48, c.compression)}),
            list("strl", {streamHeader("auds", "\0\0\0\0", 1, 8000), waveFormat(c.soundTag, 1, 8000, 16)}),
        };
        int32_t result = -1;
        // One video chunk is enough, and there is no sound chunk at all: both codecs must come
        // from the stream headers.
        auto s = openBytes(buildAvi(streams, {{"00dc", 0x10, frameBytes(1, 9)}}), "tags.avi", &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(s->mediaFormat.video.codec, c.video);
        EXPECT_EQ(s->mediaFormat.audio.codec, c.audio);
    }
}

// Chunks of odd size keep their pad byte; the walk stays in step.
TEST(SplitterAvi, OddSizedChunksArePadded)
{
    // Five bytes between the stream's header and its format. A walk that missed the pad byte would
    // look for the format one byte too early and not find the width of 64 checked below.
    const Bytes name = chunk("strn", Bytes{'c', 'a', 'm', 0, 'x'});
    const std::vector<Bytes> streams = {
        list("strl", {streamHeader("vids", "MJPG", 1, 25), name, bitmapInfo(64, 48, "MJPG")}),
    };
    // Two odd sizes and then an even one, so an error in the padding of the first two would move
    // the third.
    const std::vector<HandChunk> chunks = {
        {"00dc", 0x10, frameBytes(1, 7)}, {"00dc", 0x10, frameBytes(2, 5)}, {"00dc", 0x10, frameBytes(3, 8)}};
    int32_t result = -1;
    // Another odd chunk, of 3 bytes, placed between the main header and the stream list.
    auto s = openBytes(buildAvi(streams, chunks, false, {chunk("JUNK", Bytes(3, 0))}), "odd.avi", &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(s->mediaFormat.video.codec, kVQCodecMJPG);
    EXPECT_EQ(s->mediaFormat.video.width, 64);
    const std::vector<DeliveredFrame> frames = ReadAllFrames(*s);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(frames[i].payload, chunks[i].data);
    // Two frames of 40 ms come before the third.
    EXPECT_EQ(frames[2].timestamp, 80);
}

TEST(SplitterAvi, FilesThatDoNotOpen)
{
    const std::vector<Bytes> streams = {
        list("strl", {streamHeader("vids", "MJPG", 1, 25), bitmapInfo(64, 48, "MJPG")})};
    // A file with one frame, from which most of the cases below are made by cutting or
    // overwriting.
    const Bytes good = buildAvi(streams, {{"00dc", 0x10, frameBytes(1, 7)}});

    // Only an OpenDML index: no idx1, no frames.
    Bytes openDml;
    {
        // Put together by hand because buildAvi writes an idx1 in every file.
        Bytes body;
        putId(body, "AVI ");
        const Bytes header = list("hdrl", {chunk("avih", Bytes(56, 0)),
                                           list("strl", {streamHeader("vids", "MJPG", 1, 25),
                                                         bitmapInfo(64, 48, "MJPG"),
                                                         chunk("indx", Bytes(24, 0))})});
        body.insert(body.end(), header.begin(), header.end());
        Bytes movi;
        putId(movi, "movi");
        const Bytes c = chunk("00dc", frameBytes(1, 7));
        movi.insert(movi.end(), c.begin(), c.end());
        const Bytes m = chunk("LIST", movi);
        body.insert(body.end(), m.begin(), m.end());
        openDml = chunk("RIFF", body);
    }
    Bytes wrongForm = good;
    // The form type sits at offset 8, behind "RIFF" and the size. The rest of the file stays a
    // proper AVI, so the form alone has to cause the refusal.
    std::memcpy(&wrongForm[8], "WAVE", 4);
    Bytes hugeIndex = good; // idx1 size past the RIFF chunk
    for (size_t at = 0; at + 8 <= hugeIndex.size(); ++at) {
        // The new size is still a multiple of the 16-byte record, so what is wrong with it is its
        // reach and not a broken record.
        if (std::memcmp(&hugeIndex[at], "idx1", 4) == 0)
            setLE32(hugeIndex, at + 4, 0xFFFFFFF0u);
    }
    // "short" ends in the middle of the form type. "truncated" loses 20 of the last 24 bytes, an
    // index of one record, and so keeps nothing of it but the id.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", Bytes()},
        {"short", Bytes(good.begin(), good.begin() + 10)},
        {"wave", wrongForm},
        {"opendml", openDml},
        {"huge-index", hugeIndex},
        {"truncated", Bytes(good.begin(), good.end() - 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0, the value for success, so the failure has to be reported by the open
        // itself.
        int32_t result = 0;
        auto s = openBytes(c.bytes, c.name, &result);
        EXPECT_EQ(result, E_VQ_FAIL);
        EXPECT_EQ(s->opened, 0);
    }
}

// Chunk sizes of 0xFFFFFFFF anywhere, and random damage: Open fails or the
// splitter serves what it indexed.
TEST(SplitterAvi, DamagedFilesNeverCrash)
{
    const std::vector<Bytes> streams = {
        list("strl", {streamHeader("vids", "MJPG", 1, 25), bitmapInfo(64, 48, "MJPG")}),
        list("strl", {streamHeader("auds", "\0\0\0\0", 1, 8000), waveFormat(1, 2, 8000, 16)}),
    };
    std::vector<HandChunk> chunks;
    // Twenty pictures of 30 to 49 bytes, both odd and even, with a key frame every fifth,
    // alternating with sound chunks of 32 bytes.
    for (int i = 0; i < 20; ++i) {
        chunks.push_back({"00dc", i % 5 == 0 ? 0x10u : 0u, frameBytes(static_cast<uint8_t>(i), 30 + i)});
        chunks.push_back({"01wb", 0, frameBytes(static_cast<uint8_t>(i), 32)});
    }
    const Bytes good = buildAvi(streams, chunks);
    for (size_t at = 0; at + 8 <= good.size(); ++at) {
        // Three letters or digits in a row mark a possible chunk id; the fourth is not tested, so
        // "AVI " counts too. Frame bytes that look the same are hit as well, and the bytes after
        // "movi" are a chunk's id and not a size.
        if (!std::isalnum(good[at]) || !std::isalnum(good[at + 1]) || !std::isalnum(good[at + 2]))
            continue;
        Bytes b = good;
        setLE32(b, at + 4, 0xFFFFFFFFu);
        int32_t result = 0;
        auto s = openBytes(b, "ffff.avi", &result);
        // Both outcomes of the open are accepted here. What is tested is that opening, and reading
        // after a success, gets through.
        if (result == 0)
            ExerciseSplitter(*s);
    }
    // The seeds are fixed, so a failing file can be made again. The last argument to Corrupt runs
    // through 1 to 8: seed 7 gives 8, seed 8 gives 1.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        int32_t result = 0;
        auto s = openBytes(Corrupt(good, seed, 1 + seed % 8), "random.avi", &result);
        if (result == 0)
            ExerciseSplitter(*s);
        else
            EXPECT_EQ(result, E_VQ_FAIL);
    }
}

} // namespace

namespace {

TEST(SplitterAvi, FactoryChoosesItForAviNames)
{
    const std::vector<Bytes> streams = {
        list("strl", {streamHeader("vids", "MJPG", 1, 25), bitmapInfo(64, 48, "MJPG")})};
    const Bytes avi = buildAvi(streams, {{"00dc", 0x10, frameBytes(1, 7)}});
    const std::string path = TempPath("factory.avi");
    WriteWholeFile(path, avi);
    // Goes through the factory, not the AVI class as in the tests above, and gets back a pointer
    // to the base class.
    std::unique_ptr<VQPlayerSplitterBase> splitter = VQPlayerSplitterCreateByFileName(path.c_str());
    ASSERT_NE(splitter, nullptr);
    // The cast gives null for any other splitter type, so this shows which class the factory made.
    EXPECT_NE(dynamic_cast<VQPlayerSplitterAVI*>(splitter.get()), nullptr);
    // The factory hands the splitter out already opened; no separate call is made here.
    EXPECT_EQ(splitter->opened, 1);
    std::remove(path.c_str());
}

} // namespace
