// The Matroska splitter on files made by ffmpeg (frames and decoded pictures
// against ffmpeg's own reading), on those files rewritten with unknown sizes
// and laced audio, and on small files built here.
#include "source/splitter_mkv.h"

#include "codec/audio_decoder.h"
#include "codec/ffmpeg_codec_id.h"
#include "codec/codec_libraries.h"
#include "container_fixture.h"
#include "foundation/codec_id.h"
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

// --- writing EBML ---

void putId(Bytes& b, uint32_t id)
{
    // An ID carries its own length marker in its leading bits, so its value alone gives the byte
    // count: 0xA3 takes one byte, 0x4286 two and 0x1A45DFA3 four.
    int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

// A size in the shortest form, or in exactly width bytes.
void putSize(Bytes& b, uint64_t size, int width = 0)
{
    // With an explicit width the caller must make sure that the size fits in 7 * width bits, as
    // nothing is checked here.
    int n = width;
    if (n == 0) {
        n = 1;
        // The value with all bits set is reserved for an unknown size, hence the - 1. A size of
        // 126 still fits one byte (0xFE), while 127 moves on to two (0x40 0x7F).
        while (n < 8 && size >= (uint64_t{1} << (7 * n)) - 1)
            ++n;
    }
    // The marker bit sits just above the 7 * n value bits, and its position in the first byte
    // tells the reader the width.
    const uint64_t value = size | (uint64_t{1} << (7 * n));
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Writes an eight-byte size whose 56 value bits are all ones, the reserved pattern for a length
// not known when the element was begun. The caller writes the element's ID before it and the
// content after it.
void putUnknownSize(Bytes& b)
{
    b.push_back(0x01);
    for (int i = 0; i < 7; ++i)
        b.push_back(0xFF);
}

// The size is taken from the finished body, so nested elements are built from the inside out and
// no size has to be patched later.
Bytes el(uint32_t id, const Bytes& body)
{
    Bytes b;
    putId(b, id);
    putSize(b, body.size());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The children are joined in the given order, which becomes their order in the file. For a single
// child the result is the same as passing its bytes as the body.
Bytes el(uint32_t id, const std::vector<Bytes>& children)
{
    Bytes body;
    for (const Bytes& c : children)
        body.insert(body.end(), c.begin(), c.end());
    return el(id, body);
}

// Stores the value big-endian in as few bytes as hold it: 1000000 takes three bytes. Zero still
// takes one byte, since n starts at 1, and the limit of eight keeps the shift below 64 bits.
Bytes unsignedEl(uint32_t id, uint64_t value)
{
    Bytes body;
    int n = 1;
    while (n < 8 && (value >> (8 * n)) != 0)
        ++n;
    for (int i = n - 1; i >= 0; --i)
        body.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return el(id, body);
}

// Writes the eight-byte form of a float, most significant byte first. The bits are copied through
// an integer so that the shifts give the same order on any host.
Bytes floatEl(uint32_t id, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Bytes body;
    for (int i = 7; i >= 0; --i)
        body.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return el(id, body);
}

// The text is stored without a terminating zero, as the element's size gives its length.
Bytes stringEl(uint32_t id, const std::string& text)
{
    return el(id, Bytes(text.begin(), text.end()));
}

const auto cat = JoinBytes;

Bytes ebmlHeader()
{
    return el(0x1A45DFA3, {unsignedEl(0x4286, 1), stringEl(0x4282, "matroska")});
}

// What trackEntry needs to describe one track. Blocks refer to the track by its number, not by its
// position in the list, and the type is 1 for video and 2 for audio.
struct TrackSpec {
    uint64_t number;
    uint64_t type;
    std::string codec;
    Bytes codecPrivate;
    // Finished elements, appended after the common ones without a check.
    std::vector<Bytes> extra; // Video or Audio element, DefaultDuration, ...
};

Bytes trackEntry(const TrackSpec& t)
{
    std::vector<Bytes> children = {unsignedEl(0xD7, t.number), unsignedEl(0x83, t.type),
                                   stringEl(0x86, t.codec)};
    // An empty codecPrivate leaves the element out altogether instead of writing one of size zero,
    // which is how the legacy AAC test gets a track without it.
    if (!t.codecPrivate.empty())
        children.push_back(el(0x63A2, t.codecPrivate));
    children.insert(children.end(), t.extra.begin(), t.extra.end());
    return el(0xAE, children);
}

Bytes tracksEl(const std::vector<TrackSpec>& tracks)
{
    std::vector<Bytes> entries;
    for (const TrackSpec& t : tracks)
        entries.push_back(trackEntry(t));
    return el(0x1654AE6B, entries);
}

// The scale is the number of nanoseconds in one time unit, so 1000000 makes cluster and block
// times milliseconds. Tests that leave this element out rely on the format's default, which is the
// same 1000000.
Bytes infoEl(uint64_t scale)
{
    return el(0x1549A966, {unsignedEl(0x2AD7B1, scale)});
}

// A block body: track number, relative time, flags, then the frames, laced
// with the lacing in flags (bits 0x06) when there are several.
Bytes blockBody(uint64_t track, int16_t relative, uint8_t flags, const std::vector<Bytes>& frames)
{
    Bytes b;
    // The track number is coded like a size, with a marker bit: track 1 becomes 0x81.
    putSize(b, track);
    // The time is a signed 16-bit big-endian offset from the cluster's time. Going through
    // uint16_t keeps the bit pattern of negative values, so -40 is written as 0xFF 0xD8.
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(relative) >> 8));
    b.push_back(static_cast<uint8_t>(relative));
    const uint8_t lacing = flags & 0x06;
    // This marks the test as failed but does not stop it; the frames would then run together as
    // one.
    if (frames.size() > 1 && lacing == 0)
        ADD_FAILURE() << "several frames need lacing";
    b.push_back(flags);
    if (lacing != 0) {
        // The count is stored less one, so one byte covers laces of 1 to 256 frames.
        b.push_back(static_cast<uint8_t>(frames.size() - 1));
        // The last frame's size is not written: a reader takes what remains of the block.
        // Fixed-size lacing (0x04) writes no sizes at all, so its frames must be of equal length.
        for (size_t i = 0; i + 1 < frames.size(); ++i) {
            const int64_t size = static_cast<int64_t>(frames[i].size());
            if (lacing == 0x02) {
                // Xiph lacing adds up bytes until one is below 255. A frame of 300 bytes is
                // written as 255, 45, and one of exactly 255 bytes as 255, 0, because the closing
                // byte is needed even when nothing is left.
                int64_t left = size;
                for (; left >= 255; left -= 255)
                    b.push_back(255);
                b.push_back(static_cast<uint8_t>(left));
            } else if (lacing == 0x06) {
                // EBML lacing gives the first size in full and each later one as its difference
                // from the frame before.
                if (i == 0) {
                    putSize(b, static_cast<uint64_t>(size));
                } else {
                    // Signed difference in two bytes: value + 8191.
                    const int64_t difference = size - static_cast<int64_t>(frames[i - 1].size());
                    // Two bytes hold differences from -8191 to 8191. Going from 300 to 20 bytes
                    // gives -280, stored as 7911, or 0x5E 0xE7 with the marker bit.
                    putSize(b, static_cast<uint64_t>(difference + 8191), 2);
                }
            }
        }
    }
    for (const Bytes& f : frames)
        b.insert(b.end(), f.begin(), f.end());
    return b;
}

Bytes simpleBlock(uint64_t track, int16_t relative, uint8_t flags, const std::vector<Bytes>& frames)
{
    return el(0xA3, blockBody(track, relative, flags, frames));
}

// The cluster's time is written ahead of its blocks, since their own times are offsets from it.
Bytes cluster(uint64_t timecode, const std::vector<Bytes>& blocks)
{
    std::vector<Bytes> children = {unsignedEl(0xE7, timecode)};
    children.insert(children.end(), blocks.begin(), blocks.end());
    return el(0x1F43B675, children);
}

Bytes segment(const std::vector<Bytes>& children)
{
    return el(0x18538067, children);
}

// Repeatable content that depends on the seed. As 31 is odd, two different seeds give a different
// first byte, so frames that were swapped or mixed up show in a payload comparison.
Bytes frameBytes(uint8_t seed, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return b;
}

// A Matroska splitter opened on a temporary file holding the bytes.
const auto openBytes = OpenSplitterOnBytes<VQPlayerSplitterMKV>;

// --- files made by ffmpeg ---

struct ToolCase {
    const char* name;
    const char* arguments;
    uint32_t videoCodec;
    uint32_t audioCodec;
    int32_t sampleRate;
    // AV_CODEC_ID_NONE leaves out the comparison of decoded pictures; the packets are still
    // compared.
    AVCodecID decoder;
};

// Other tests pick from this table by index: entry 0 for the cut and the laced files, entry 3 for
// the unknown-sized clusters. Add new cases at the end, or change those indices too.
const ToolCase kToolCases[] = {
    {"h264_aac.mkv",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
     "-t 2 -c:v libx264 -bf 2 -x264-params b-adapt=0 -g 12 -pix_fmt yuv420p -c:a aac -f matroska",
     kVQCodecH264, kVQCodecAAC, 48000, AV_CODEC_ID_H264},
    {"mpeg4_mp3.mkv",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
     "-t 2 -c:v mpeg4 -bf 1 -g 10 -c:a libmp3lame -f matroska",
     kVQCodecMPG4, kVQCodecMPA, 44100, AV_CODEC_ID_MPEG4},
    {"mjpeg_ac3.mkv",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
     "-t 1 -c:v mjpeg -pix_fmt yuvj420p -c:a ac3 -f matroska",
     kVQCodecMJPG, kVQCodecAC3, 48000, AV_CODEC_ID_NONE},
    {"h264_pcm_live.mkv",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=16000 "
     "-t 2 -c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p -c:a pcm_s16le -f matroska -live 1",
     kVQCodecH264, kVQCodecPCM, 16000, AV_CODEC_ID_H264},
};

// The end of the last packet of any stream, in seconds, by ffprobe (live
// files declare no duration).
double ffprobeDuration(const std::string& path)
{
    // Each packet is printed as one line of two numbers, its time and its duration, such as
    // 1.96,0.04.
    const std::string command = "ffprobe -v error -show_entries packet=pts_time,duration_time "
                                "-of csv=p=0 '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    // Stays -1 when the tool cannot be run or lists no packets, which makes the caller's duration
    // check fail.
    double end = -1;
    double pts = 0, length = 0;
    // The maximum is needed because packets of both streams are interleaved and pictures with
    // B-frames are not stored in display order. Reading ends at the first line that is not two
    // numbers.
    while (std::fscanf(pipe, "%lf,%lf", &pts, &length) == 2)
        end = std::max(end, pts + length);
    pclose(pipe);
    return end;
}

// What the splitter delivers from path equals what ffmpeg reads from
// reference (the same file, or the file path was rewritten from).
void checkAgainstTool(VQPlayerSplitterMKV& splitter, const std::string& reference,
                      const ToolCase& c)
{
    // The ASSERT checks below leave only this helper on failure; the calling test goes on with its
    // next statement.
    EXPECT_EQ(splitter.mediaFormat.video.codec, c.videoCodec);
    EXPECT_EQ(splitter.mediaFormat.audio.codec, c.audioCodec);
    EXPECT_EQ(splitter.mediaFormat.video.width, 160);
    EXPECT_EQ(splitter.mediaFormat.video.height, 120);
    EXPECT_EQ(splitter.mediaFormat.audio.sampleRate, c.sampleRate);
    const std::vector<DeliveredFrame> frames = ReadAllFrames(splitter);
    ASSERT_FALSE(frames.empty());
    // The flag selects the stream: false takes the video frames and true the audio frames.
    EXPECT_EQ(StoredMd5s(frames, false), PacketMd5s(FfmpegPackets(reference, "0:v:0")));
    const std::vector<ToolPacket> audio = FfmpegPackets(reference, "0:a:0");
    EXPECT_EQ(StoredMd5s(frames, true), PacketMd5s(audio));
    // Times in milliseconds: the tool lists them in 1/1000 units too.
    std::vector<int64_t> times;
    for (const DeliveredFrame& f : frames) {
        // Type 32 marks audio. Only audio times are compared here.
        if (f.type == 32)
            times.push_back(f.timestamp);
    }
    // The loop below indexes both lists with the same counter, so their lengths have to agree
    // first.
    ASSERT_EQ(times.size(), audio.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], audio[i].pts) << i;
    // Decoding can only start at a key frame, so the first one delivered has to be one.
    EXPECT_EQ(frames.front().type, kVQFrameKey);
    // The tolerance of 40 ms is the length of one picture at the 25 frames per second used for the
    // fixtures.
    EXPECT_LE(std::fabs(static_cast<double>(splitter.duration) - 1000 * ffprobeDuration(reference)), 40.0);
    if (c.decoder != AV_CODEC_ID_NONE) {
        EXPECT_EQ(DecodedMd5s(frames, c.decoder), FfmpegFrameMd5(reference));
    }
}

std::string fixture(const ToolCase& c)
{
    return FfmpegFixture(c.name, c.arguments);
}

TEST(SplitterMkv, FilesMadeByFfmpegMatchItsReading)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    for (const ToolCase& c : kToolCases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture(c);
        ASSERT_FALSE(path.empty());
        int32_t result = -1;
        auto splitter = OpenSplitter<VQPlayerSplitterMKV>(path, &result);
        ASSERT_EQ(result, 0);
        checkAgainstTool(*splitter, path, c);
        // checkAgainstTool has already read the splitter to its end, so this count also depends on
        // ReadAllFrames beginning again at the first frame. The extent counts video and audio
        // frames together.
        EXPECT_EQ(splitter->extent, static_cast<int64_t>(ReadAllFrames(*splitter).size()));
        if (c.audioCodec == kVQCodecAAC) {
            // The AudioSpecificConfig of 48 kHz mono AAC-LC (with the
            // encoder's SBR signalling after it).
            const VQBuffer& config = splitter->mediaFormat.audio.config;
            ASSERT_GE(config.len, 2);
            // In bits this is 00010 (AAC-LC), 0011 (48 kHz), 0001 (one channel) and three zeros.
            // Only these two bytes are compared because what follows them is up to the encoder.
            EXPECT_EQ(Bytes(config.data, config.data + 2), (Bytes{0x11, 0x88}));
        }
        if (c.videoCodec == kVQCodecH264) {
            EXPECT_EQ(splitter->nalLengthSize, 4);
            EXPECT_GT(splitter->keyPrefix.len, 8);
        }
    }
}

// The md5 of the sound the engine's decoder gives for the splitter's audio
// frames (signed 16-bit, the stream's own channels).
std::string engineAudioMd5(VQPlayerSplitterMKV& splitter, const std::vector<DeliveredFrame>& frames)
{
    VQAudioDecoderHandle* handle = VQPlayerAudioDecoderCreate(splitter.mediaFormat);
    // This text can never equal a 32-digit digest, so a missing decoder shows up as a failed
    // comparison.
    if (!handle)
        return "no decoder";
    VQMd5 md5;
    for (const DeliveredFrame& f : frames) {
        if (f.type != 32)
            continue;
        VQPacket packet;
        // The packet takes a non-const pointer, hence the cast. It points into the frame, which
        // has to outlive the decoding.
        packet.payload = {const_cast<uint8_t*>(f.payload.data()), static_cast<int32_t>(f.payload.size())};
        // Hands on the frame's trailing cut; without it the padding at the end of the Opus file
        // would stay in the sound and the digests would differ.
        packet.endCut = f.endCut;
        VQAudioSamples samples;
        // A frame that fails to decode or gives no samples adds nothing to the hash, so it shows
        // only as a different digest at the end.
        if (handle->object->Decode(&packet) && handle->object->GetSamples(&samples) == 1)
            md5.Update(samples.data, static_cast<size_t>(samples.size));
    }
    VQPlayerAudioDecoderDestroy(handle);
    uint8_t digest[16];
    md5.Final(digest);
    return VQMd5ToHex(digest);
}

std::string ffmpegAudioMd5(const std::string& path)
{
    // Raw samples go to md5sum with no header, rate change or channel mix asked for. Its line is
    // the digest followed by a file name, so the first 32 characters are kept.
    return CommandLine("ffmpeg -nostdin -v error -i '" + path +
                       "' -map 0:a:0 -f s16le - 2>/dev/null | md5sum").substr(0, 32);
}

// Codecs other writers put in Matroska, each named, with its channel count,
// and decoded to ffmpeg's pictures and sound.
TEST(SplitterMkv, CodecsAndChannelsOfOtherWriters)
{
    LoadCodecLibraries();
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    // ffmpeg applies an option to the next file named after it: the first -t 1 limits the sine
    // input and the second one the output, so both streams end at one second.
    const std::string inputs = "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 "
                               "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -pix_fmt yuv420p ";
    const struct {
        const char* name;
        std::string arguments;
        uint32_t video;
        uint32_t audio;
        // A mask with one bit for each speaker: 0x3F has six bits set for 5.1, 3 stands for left
        // and right, and 4 for the centre alone, which is mono.
        int32_t channelLayout;
        bool sameSound; // false for 5.1, which vqtool's tests compare with ffmpeg's -ac 2 mix
    } cases[] = {
        {"ac3_6ch.mkv", inputs + "-c:v mpeg4 -c:a ac3 -ac 6 -f matroska", kVQCodecMPG4, kVQCodecAC3,
         0x3F, false},
        {"asp_flac.mkv", inputs + "-c:v mpeg4 -bf 2 -c:a flac -f matroska", kVQCodecMPG4, kVQCodecFLAC,
         4, true},
        // The last Opus block's DiscardPadding cuts the encoder's padding.
        {"vp8_opus.mkv", inputs + "-c:v libvpx -c:a libopus -f matroska", kVQCodecVP8, kVQCodecOpus, 4,
         true},
        {"vp9_vorbis.mkv", inputs + "-c:v libvpx-vp9 -c:a libvorbis -f matroska", kVQCodecVP9,
         kVQCodecVorbis, 4, true},
        // ffmpeg stores MS-MPEG-4 as a Video For Windows track.
        {"msmpeg4_vfw.mkv", inputs + "-c:v msmpeg4 -c:a ac3 -ac 2 -f matroska", kVQCodecMP43,
         kVQCodecAC3, 3, true},
        {"h264_aac_stereo.mkv", inputs + "-c:v libx264 -c:a aac -ac 2 -f matroska",
         kVQCodecH264, kVQCodecAAC, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = FfmpegFixture(c.name, c.arguments);
        // Only the two libvpx cases have "vp" in their names. A new case with those letters would
        // be skipped silently if its fixture could not be made.
        if (path.empty() && std::strstr(c.name, "vp"))
            continue; // ffmpeg built without libvpx
        ASSERT_FALSE(path.empty());
        int32_t result = -1;
        auto splitter = OpenSplitter<VQPlayerSplitterMKV>(path, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(splitter->mediaFormat.video.codec, c.video);
        EXPECT_EQ(splitter->mediaFormat.audio.codec, c.audio);
        EXPECT_EQ(splitter->mediaFormat.audio.channelLayout, c.channelLayout);
        const std::vector<DeliveredFrame> frames = ReadAllFrames(*splitter);
        // MS-MPEG-4 needs the picture size from the container, which the
        // fixture's decoder is not given (vqtool's tests decode it).
        if (c.video != kVQCodecMP43) {
            EXPECT_EQ(DecodedMd5s(frames, static_cast<AVCodecID>(VideoCodecToFFmpeg(c.video))),
                      FfmpegFrameMd5(path));
        }
        if (c.sameSound) {
            // Comparing whole digests also checks the length: one sample too many or too few at
            // either end changes the result.
            EXPECT_EQ(engineAudioMd5(*splitter, frames), ffmpegAudioMd5(path));
        } else if (c.channelLayout != 0x3F) {
            EXPECT_NE(engineAudioMd5(*splitter, frames), "no decoder");
        }
    }
}

// A recording cut short after its Segment's size was written opens with the
// frames that lie wholly inside the file.
TEST(SplitterMkv, CutShortFilesOpenWhatIsThere)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const ToolCase& c = kToolCases[0];
    const std::string path = fixture(c);
    ASSERT_FALSE(path.empty());
    const Bytes whole = ReadWholeFile(path);
    // The packets of the uncut file are the yardstick; what a shortened copy delivers has to be
    // the beginning of this list.
    const std::vector<std::string> all = PacketMd5s(FfmpegPackets(path, "0:v:0"));
    for (size_t size : {whole.size() / 4, whole.size() / 2, whole.size() * 9 / 10}) {
        SCOPED_TRACE(size);
        const std::string cut = TempPath("cut.mkv");
        WriteWholeFile(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        int32_t result = -1;
        auto splitter = OpenSplitter<VQPlayerSplitterMKV>(cut, &result);
        ASSERT_EQ(result, 0);
        const std::vector<std::string> got = StoredMd5s(ReadAllFrames(*splitter), false);
        // Without this check an empty result would pass as a prefix of any list.
        ASSERT_FALSE(got.empty());
        ASSERT_LE(got.size(), all.size());
        // Comparing with the beginning of the full list, not just counting, also catches frames
        // that are out of order or damaged by the cut.
        EXPECT_EQ(got, std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(got.size())));
        // ffmpeg decodes as many pictures, or one more from a frame cut short.
        const size_t decoded = FfmpegFrameMd5(cut).size();
        EXPECT_GE(got.size() + 1, decoded);
        std::remove(cut.c_str());
    }
}

// Header stripping (ContentCompAlgo 3) puts the stripped bytes back in front
// of every frame; a legacy AAC id without CodecPrivate gets the
// AudioSpecificConfig its profile, rate and channels give.
TEST(SplitterMkv, HeaderStrippingAndLegacyAacIds)
{
    LoadCodecLibraries();
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 ";
    for (const char* codec : {"ac3", "aac"}) {
        SCOPED_TRACE(codec);
        const std::string path = FfmpegFixture(std::string("sound_") + codec + ".mkv",
                                               sine + "-c:a " + codec + " -ac 2 -f matroska");
        ASSERT_FALSE(path.empty());
        auto source = OpenSplitter<VQPlayerSplitterMKV>(path);
        ASSERT_EQ(source->opened, 1);
        std::vector<Bytes> payloads;
        for (const DeliveredFrame& f : ReadAllFrames(*source))
            payloads.push_back(f.payload);
        ASSERT_GT(payloads.size(), 10u);
        // The two codecs take different paths through the loop: AC-3 checks the header stripping,
        // AAC the configuration built from the codec ID.
        const bool ac3 = std::strcmp(codec, "ac3") == 0;
        // AC-3 frames all begin with the sync word, which is stripped.
        const Bytes stripped = ac3 ? Bytes{0x0B, 0x77} : Bytes();
        std::vector<Bytes> blocks;
        for (size_t i = 0; i < payloads.size(); ++i) {
            // Makes sure the bytes about to be dropped are the ones the track will declare. For
            // AAC the list is empty and this holds trivially.
            ASSERT_TRUE(std::equal(stripped.begin(), stripped.end(), payloads[i].begin()));
            const Bytes rest(payloads[i].begin() + static_cast<std::ptrdiff_t>(stripped.size()), payloads[i].end());
            // Steps of 21 ms keep the blocks in order and, for one second of sound, well inside
            // the 16-bit offset. The times themselves are not compared in this test.
            blocks.push_back(simpleBlock(1, static_cast<int16_t>(i * 21), 0x80, {rest}));
        }
        std::vector<Bytes> extra = {el(0xE1, {floatEl(0xB5, 48000.0), unsignedEl(0x9F, 2)})};
        // The nesting is the one Matroska prescribes: encodings, one encoding, its compression,
        // and in that the algorithm and the bytes to put back.
        if (ac3)
            extra.push_back(el(0x6D80, {el(0x6240, {el(0x5034, {unsignedEl(0x4254, 3), el(0x4255, stripped)})})}));
        // The codecPrivate is left empty on purpose, so that the AAC configuration can only come
        // from the codec ID and the Audio element.
        const TrackSpec track = {1, 2, ac3 ? "A_AC3" : "A_AAC/MPEG4/LC", {}, extra};
        const Bytes file = cat({ebmlHeader(), segment({tracksEl({track}), cluster(0, blocks)})});
        int32_t result = -1;
        auto s = openBytes(file, "rewritten.mkv", &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(s->mediaFormat.audio.codec, ac3 ? kVQCodecAC3 : kVQCodecAAC);
        const std::vector<DeliveredFrame> frames = ReadAllFrames(*s);
        ASSERT_EQ(frames.size(), payloads.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].payload, payloads[i]) << i;
        if (!ac3) {
            // 48 kHz (index 3) stereo AAC-LC.
            const VQBuffer& config = s->mediaFormat.audio.config;
            // In bits 00010 (AAC-LC), 0011 (48 kHz), 0010 (two channels) and three zeros. The
            // whole buffer is compared, so it has to be exactly two bytes long.
            EXPECT_EQ(Bytes(config.data, config.data + config.len), (Bytes{0x11, 0x90}));
        }
        // The reference is the source file, so the rebuilt track has to sound the same as the one
        // it was copied from.
        EXPECT_EQ(engineAudioMd5(*s, frames), ffmpegAudioMd5(path));
    }
}

// Element positions of the top level of the first Segment: (id, offset of
// the size field, width of the size field).
struct SizeField {
    uint32_t id;
    // The offset is counted from the start of the file, so the size can be overwritten in place.
    size_t at;
    int width;
};

// Walks the top level by jumping from one element to the next. It is meant for whole, undamaged
// files: the helpers read the bytes they are pointed at without comparing the position with the
// end of b.
std::vector<SizeField> segmentChildren(const Bytes& b, size_t* segmentSizeAt, int* segmentSizeWidth)
{
    // Leading zero bits of the first byte give the width, and the mask removes the marker. 0x40
    // 0x7F has width 2 and value 127. All value bits set means unknown and is returned as
    // UINT64_MAX.
    auto vint = [&](size_t at, int* width) {
        int n = 1;
        while (n <= 8 && !(b[at] & (0x80 >> (n - 1))))
            ++n;
        uint64_t v = b[at] & (0xFF >> n);
        for (int i = 1; i < n; ++i)
            v = (v << 8) | b[at + i];
        *width = n;
        return v == (uint64_t{1} << (7 * n)) - 1 ? UINT64_MAX : v;
    };
    // Works like vint but keeps the marker bits, because IDs are written and compared with them
    // included.
    auto id = [&](size_t at, int* width) {
        int n = 1;
        while (n <= 4 && !(b[at] & (0x80 >> (n - 1))))
            ++n;
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | b[at + i];
        *width = n;
        return v;
    };
    std::vector<SizeField> fields;
    int w = 0;
    int s = 0;
    size_t at = 0;
    id(at, &w);
    const uint64_t headerSize = vint(at + w, &s);
    // Skips the whole EBML header, ID and size field included, to land on the Segment.
    at += w + s + headerSize;
    id(at, &w);
    *segmentSizeAt = at + w;
    // Only the width is used. The value is dropped, so the walk works whether the Segment's size
    // is known or not.
    vint(at + w, segmentSizeWidth);
    at += w + *segmentSizeWidth;
    while (at + 2 < b.size()) {
        const uint32_t child = id(at, &w);
        const uint64_t size = vint(at + w, &s);
        fields.push_back({child, at + w, s});
        // The end of an element of unknown size cannot be worked out from its header, so it is the
        // last one listed.
        if (size == UINT64_MAX)
            break;
        at += w + s + size;
    }
    return fields;
}

// The live file with every Cluster's size rewritten as unknown reads as
// before; cut short, it keeps the frames before the cut.
TEST(SplitterMkv, UnknownSizedClustersRunToTheNextCluster)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const ToolCase& c = kToolCases[3];
    const std::string path = fixture(c);
    ASSERT_FALSE(path.empty());
    Bytes bytes = ReadWholeFile(path);
    size_t segmentSizeAt = 0;
    int segmentSizeWidth = 0;
    int clusters = 0;
    // The list is complete before the loop body first runs, so overwriting sizes here cannot
    // disturb the walk that found them.
    for (const SizeField& f : segmentChildren(bytes, &segmentSizeAt, &segmentSizeWidth)) {
        if (f.id != 0x1F43B675)
            continue;
        // Sets the marker and all value bits while keeping the width, so no byte of the file
        // moves: a width of 8 starts with 0x01, one of 4 with 0x1F, and the other bytes are 0xFF.
        bytes[f.at] = static_cast<uint8_t>(0xFF >> (f.width - 1));
        for (int i = 1; i < f.width; ++i)
            bytes[f.at + i] = 0xFF;
        ++clusters;
    }
    // With a single cluster, the end of one and the start of the next would never be tested.
    ASSERT_GE(clusters, 2);
    int32_t result = -1;
    auto whole = openBytes(bytes, "unknown.mkv", &result);
    ASSERT_EQ(result, 0);
    // The reference is the untouched fixture, so the rewritten file has to give the same frames,
    // times and duration.
    checkAgainstTool(*whole, path, c);
    const std::vector<DeliveredFrame> all = ReadAllFrames(*whole);

    // Cut at many places, with clusters of unknown size or of their known
    // sizes: every prefix opens with a prefix of the frames (a frame cut
    // through is dropped), the last cluster's complete blocks included.
    const Bytes original = ReadWholeFile(path);
    // The cast gives both list entries the same pointer type, which the braced list needs.
    for (const Bytes* file : {static_cast<const Bytes*>(&bytes), &original}) {
        // Starts at a quarter of the file and moves by a 37th of it, giving about 28 cuts that
        // fall at varying places inside blocks and headers.
        for (size_t cut = file->size() / 4; cut < file->size(); cut += file->size() / 37) {
            SCOPED_TRACE(cut);
            auto s = openBytes(Bytes(file->begin(), file->begin() + cut), "cut.mkv", &result);
            ASSERT_EQ(result, 0);
            const std::vector<DeliveredFrame> some = ReadAllFrames(*s);
            ASSERT_LE(some.size(), all.size());
            EXPECT_GT(some.size(), 0u);
            for (size_t i = 0; i < some.size(); ++i)
                ASSERT_EQ(some[i].rawMd5, all[i].rawMd5) << i;
        }
        auto s = openBytes(Bytes(file->begin(), file->end() - 10), "cut.mkv", &result);
        ASSERT_EQ(result, 0);
        // Ten bytes off the end may cost two frames at most; losing the whole last cluster would
        // be noticed here.
        EXPECT_GE(ReadAllFrames(*s).size() + 2, all.size());
    }
}

// The h264/AAC file rewritten with its audio laced four frames to a block
// (Xiph, EBML and fixed-size lacing in turn) delivers the same frames at the
// same times, and ffmpeg reads the same packets from it.
TEST(SplitterMkv, LacedAudioIsSplitIntoFrames)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const ToolCase& c = kToolCases[0];
    const std::string path = fixture(c);
    ASSERT_FALSE(path.empty());
    int32_t result = -1;
    auto original = OpenSplitter<VQPlayerSplitterMKV>(path, &result);
    ASSERT_EQ(result, 0);
    const std::vector<DeliveredFrame> frames = ReadAllFrames(*original);
    // The lines below take the first track as the video and the second as the audio.
    ASSERT_EQ(original->tracks.size(), 2u);
    const VQMkvTrack& video = *original->tracks[0];
    const VQMkvTrack& audio = *original->tracks[1];
    ASSERT_EQ(video.type, 1u);
    // One AAC frame holds 1024 samples, which at 48 kHz is 21333333 ns.
    const uint64_t frameNanoseconds = 1024 * 1000000000ull / 48000;

    // Fixed-size lacing only for runs of equal-sized frames; Xiph otherwise.
    std::vector<Bytes> blocks;
    std::vector<Bytes> pendingAudio;
    int64_t pendingTime = -1;
    int lacing = 0;
    const uint8_t kLacings[] = {0x02, 0x06, 0x04};
    // Writes the collected audio frames as one block at the time of the first of them and clears
    // the list. It does nothing on an empty list, so the call after the loop is harmless when the
    // count was a multiple of four.
    auto flushAudio = [&] {
        if (pendingAudio.empty())
            return;
        uint8_t flags = 0x80 | kLacings[lacing % 3];
        bool equal = true;
        for (const Bytes& f : pendingAudio)
            equal = equal && f.size() == pendingAudio[0].size();
        // Fixed-size lacing stores no sizes, so with unequal frames a reader would split the block
        // in the wrong places.
        if ((flags & 0x06) == 0x04 && !equal)
            flags = 0x80 | 0x02;
        // A lone frame is written without lacing, so blockBody adds no count byte.
        if (pendingAudio.size() == 1)
            flags = 0x80;
        ++lacing;
        blocks.push_back(simpleBlock(audio.number, static_cast<int16_t>(pendingTime), flags, pendingAudio));
        pendingAudio.clear();
    };
    for (const DeliveredFrame& f : frames) {
        Bytes stored(f.payload);
        if (f.type == 32) {
            if (pendingAudio.empty())
                pendingTime = f.timestamp;
            pendingAudio.push_back(stored);
            if (pendingAudio.size() == 4)
                flushAudio();
        }
    }
    // Writes the last group, which may hold fewer than four frames.
    flushAudio();
    // Video blocks as stored (the raw bytes, length-prefixed).
    std::vector<Bytes> videoBlocks;
    {
        // The first read went to the end of the file, so the position is set back before reading
        // again. The raw bytes are needed here because an H.264 payload is delivered with start
        // codes in place of the length prefixes.
        original->SetPosition(0);
        VQFrame frame;
        VQFramePrepare(&frame);
        while (original->ReadNextFrame(&frame) == 0) {
            if (frame.packet.type == 32)
                continue;
            // The bytes are copied out before the next call reuses the same frame object.
            const Bytes raw(frame.raw.data, frame.raw.data + frame.raw.len);
            // Carries the key frame property over into the block's flag: type 16 sets 0x80.
            videoBlocks.push_back(simpleBlock(video.number, static_cast<int16_t>(frame.packet.timestamp),
                                              frame.packet.type == 16 ? 0x80 : 0x00, {raw}));
        }
    }
    std::vector<Bytes> clusterBody = videoBlocks;
    clusterBody.insert(clusterBody.end(), blocks.begin(), blocks.end());
    // Number, codec ID and private data are taken from the source tracks, so the copied frames
    // still match their configuration.
    const std::vector<TrackSpec> tracks = {
        {video.number, 1, video.codecId, Bytes(video.codecPrivate.data, video.codecPrivate.data + video.codecPrivate.len),
         {el(0xE0, {unsignedEl(0xB0, 160), unsignedEl(0xBA, 120)})}},
        {audio.number, 2, audio.codecId, Bytes(audio.codecPrivate.data, audio.codecPrivate.data + audio.codecPrivate.len),
         {unsignedEl(0x23E383, frameNanoseconds),
          el(0xE1, {floatEl(0xB5, 48000.0), unsignedEl(0x9F, 1)})}},
    };
    // Video first, then all audio, in one cluster: the merge puts them in
    // time order again.
    const Bytes laced = cat({ebmlHeader(), segment({infoEl(1000000), tracksEl(tracks), cluster(0, clusterBody)})});
    // The file is written out here, not through openBytes, because ffmpeg has to read the same
    // file further down.
    const std::string lacedPath = TempPath("laced.mkv");
    WriteWholeFile(lacedPath, laced);
    auto s = OpenSplitter<VQPlayerSplitterMKV>(lacedPath, &result);
    ASSERT_EQ(result, 0);
    const std::vector<DeliveredFrame> again = ReadAllFrames(*s);
    EXPECT_EQ(StoredMd5s(again, true), StoredMd5s(frames, true));
    EXPECT_EQ(StoredMd5s(again, false), StoredMd5s(frames, false));
    std::vector<int64_t> before, after;
    for (const DeliveredFrame& f : frames)
        if (f.type == 32)
            before.push_back(f.timestamp);
    for (const DeliveredFrame& f : again)
        if (f.type == 32)
            after.push_back(f.timestamp);
    // Laced frames are spaced by the default duration: within a millisecond
    // of the times the frames had alone.
    ASSERT_EQ(after.size(), before.size());
    // The difference comes from rounding. A lace starting at 0 ms has frames at 21.33, 42.67 and
    // 64 ms, and the second of these may be listed as 42 or 43.
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_LE(std::llabs(after[i] - before[i]), 1) << i;
    // Reading both files with ffmpeg checks the lacing written by blockBody on its own, so a
    // mistake shared by the writer and the splitter would not go unnoticed.
    EXPECT_EQ(PacketMd5s(FfmpegPackets(lacedPath, "0:a:0")), PacketMd5s(FfmpegPackets(path, "0:a:0")));
    std::remove(lacedPath.c_str());
}

// --- files built here ---

const TrackSpec kVideoTrack = {1, 1, "V_MJPEG", {}, {el(0xE0, {unsignedEl(0xB0, 64), unsignedEl(0xBA, 48)})}};
// Two channels of 16-bit samples at 16000 Hz. The blocks made for this track hold arbitrary bytes,
// as the tests compare them without decoding.
const TrackSpec kAudioTrack = {2, 2, "A_PCM/INT/LIT", {}, {el(0xE1, {floatEl(0xB5, 16000.0), unsignedEl(0x9F, 2), unsignedEl(0x6264, 16)})}};

struct Expected {
    // 16 is a video key frame, 17 any other video frame and 32 audio.
    int32_t type;
    int64_t timestamp;
    Bytes payload;
};

// Compares type, time and payload in delivery order. The lengths are checked first because both
// lists are indexed together; a mismatch there ends only this helper.
void expectFrames(VQPlayerSplitterMKV& s, const std::vector<Expected>& expected)
{
    const std::vector<DeliveredFrame> frames = ReadAllFrames(s);
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].type, expected[i].type) << i;
        EXPECT_EQ(frames[i].timestamp, expected[i].timestamp) << i;
        EXPECT_EQ(frames[i].payload, expected[i].payload) << i;
    }
}

TEST(SplitterMkv, TimesKeysAndTrackRules)
{
    const Bytes f1 = frameBytes(1, 10), f2 = frameBytes(2, 12), f3 = frameBytes(3, 7);
    const Bytes a1 = frameBytes(4, 8), a2 = frameBytes(5, 9), a3 = frameBytes(6, 10);
    const Bytes g1 = frameBytes(7, 5), g2 = frameBytes(8, 6);
    // BlockGroups: a key frame has no ReferenceBlock.
    const Bytes group1 = el(0xA0, {el(0xA1, blockBody(1, 80, 0, {g1}))});
    // The ReferenceBlock makes this one depend on another frame, so it is expected as type 17,
    // while group1 without one is a key frame.
    const Bytes group2 = el(0xA0, {el(0xA1, blockBody(1, 120, 0, {g2})), unsignedEl(0xFB, 1)});
    const Bytes file = cat({
        ebmlHeader(),
        segment({
            el(0xEC, Bytes(5, 0)), // Void
            tracksEl({kVideoTrack, kAudioTrack,
                      {3, 1, "V_MJPEG", {}, {}}}), // a second video track: indexed, not played
            cluster(1000, {simpleBlock(1, -40, 0x80, {f1}), simpleBlock(2, -40, 0x80, {a1}),
                           simpleBlock(1, 0, 0x01, {f2}), simpleBlock(3, 0, 0x80, {f3}),
                           simpleBlock(2, 0, 0x80, {a2})}),
            cluster(1040, {group1, group2, simpleBlock(2, 80, 0x00, {a3})}),
        }),
    });
    int32_t result = -1;
    auto s = openBytes(file, "rules.mkv", &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(s->mediaFormat.video.codec, kVQCodecMJPG);
    EXPECT_EQ(s->mediaFormat.video.width, 64);
    EXPECT_EQ(s->mediaFormat.audio.codec, kVQCodecPCM);
    EXPECT_EQ(s->mediaFormat.audio.sampleRate, 16000);
    EXPECT_EQ(s->mediaFormat.audio.channelLayout, 3);
    EXPECT_EQ(s->mediaFormat.audio.sampleFormat, 1);
    ASSERT_EQ(s->tracks.size(), 3u);
    // The second video track keeps its one block in its index, but f3 does not appear among the
    // delivered frames below.
    EXPECT_EQ(s->tracks[2]->entries.size(), 1u);
    // Times are the cluster's plus the block's: 1000 - 40 = 960 and 1040 + 80 = 1120. At equal
    // times video comes before audio. a3 is stored after g2 but delivered before it, since 1120 is
    // earlier than 1160.
    expectFrames(*s, {{16, 960, f1}, {32, 960, a1}, {17, 1000, f2}, {32, 1000, a2},
                      {16, 1120, g1}, {32, 1120, a3}, {17, 1160, g2}});
    // The file declares neither a duration nor a default duration, so the time of the last frame
    // is the result.
    EXPECT_EQ(s->duration, 1160);
}

// TimecodeScale, and laced frames spaced by the track's default duration.
TEST(SplitterMkv, TimecodeScaleAndLacing)
{
    // The sizes reach the edges of the lacing codes: 300 needs two Xiph bytes, 255 needs a closing
    // zero, and the EBML differences of -280 and 235 have both signs.
    const Bytes a = frameBytes(1, 300), b = frameBytes(2, 20), c = frameBytes(3, 255), d = frameBytes(4, 40);
    const Bytes e = frameBytes(5, 16);
    // 24000000 ns puts the frames of a lace 24 ms apart, whatever the TimecodeScale is.
    TrackSpec audio = {7, 2, "A_MPEG/L3", {}, {unsignedEl(0x23E383, 24000000)}};
    for (uint8_t lacing : {uint8_t{0x02}, uint8_t{0x06}}) {
        SCOPED_TRACE(static_cast<int>(lacing));
        const Bytes file = cat({
            ebmlHeader(),
            segment({infoEl(100000), tracksEl({audio}),
                     // 10000 units of 0.1 ms: 1000 ms; +5000 units: 1500 ms.
                     cluster(10000, {simpleBlock(7, 5000, 0x80 | lacing, {a, b, c, d}),
                                     simpleBlock(7, 6000, 0x80 | 0x04, {e, e, e})})}),
        });
        int32_t result = -1;
        auto s = openBytes(file, "laced.mkv", &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(s->mediaFormat.audio.codec, kVQCodecMPA);
        // A missing channel count is taken as one channel, which is the mask for the centre
        // speaker.
        EXPECT_EQ(s->mediaFormat.audio.channelLayout, 4); // no Channels element
        EXPECT_EQ(s->mediaFormat.audio.sampleRate, 8000); // no SamplingFrequency
        EXPECT_EQ(s->mediaFormat.flags & 2u, 0u);
        // The first block starts at (10000 + 5000) * 0.1 = 1500 ms and its frames follow at 1524,
        // 1548 and 1572. The second starts at 1600, its 48 bytes divided evenly among three
        // frames.
        expectFrames(*s, {{32, 1500, a}, {32, 1524, b}, {32, 1548, c}, {32, 1572, d},
                          {32, 1600, e}, {32, 1624, e}, {32, 1648, e}});
    }
}

// Cluster times and scales as large as their fields hold: a frame's time
// saturates at the largest time instead of overflowing.
TEST(SplitterMkv, ExtremeTimesSaturate)
{
    const Bytes f = frameBytes(9, 10);
    // The first and third cases exceed the largest time and are held at INT64_MAX. In the second,
    // one unit of UINT64_MAX nanoseconds is 18446744073709 ms, which still fits. In the last, 0 -
    // 40 is negative and is raised to 0.
    const struct {
        uint64_t scale;
        uint64_t clusterTime;
        int16_t relative;
        int64_t time;
    } cases[] = {
        {UINT64_MAX, UINT64_MAX, 0x7FFF, INT64_MAX},
        {UINT64_MAX, 1, 0, static_cast<int64_t>(UINT64_MAX / 1000000)},
        {1000000, UINT64_MAX, 0, INT64_MAX},
        {1000000, 0, -40, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.clusterTime << " " << c.relative);
        const Bytes file = cat({ebmlHeader(), segment({infoEl(c.scale), tracksEl({kVideoTrack}),
                                                       cluster(c.clusterTime, {simpleBlock(1, c.relative, 0x80, {f})})})});
        int32_t result = -1;
        auto s = openBytes(file, "extreme.mkv", &result);
        ASSERT_EQ(result, 0);
        expectFrames(*s, {{16, c.time, f}});
    }
}

TEST(SplitterMkv, H264TrackConfiguration)
{
    // avcC: version 1, profile 66, level 30, 4-byte lengths, one SPS, one PPS.
    // The SPS and PPS x264 writes for 320x240 baseline.
    const Bytes sps = {0x67, 0x42, 0xC0, 0x0D, 0xD9, 0x01, 0x41, 0xFB, 0x01, 0x10, 0x00, 0x00, 0x03,
                       0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xF1, 0x42, 0xA4, 0x80};
    const Bytes pps = {0x68, 0xCB, 0x83, 0xCB, 0x20};
    // The low two bits of 0xFF give the length size less one, so 4 bytes, and the low five bits of
    // 0xE1 the number of SPS, here one. The two bytes after that are the SPS length, 24.
    Bytes avcc = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())};
    avcc.insert(avcc.end(), sps.begin(), sps.end());
    avcc.insert(avcc.end(), {1, 0, static_cast<uint8_t>(pps.size())});
    avcc.insert(avcc.end(), pps.begin(), pps.end());
    // A unit of type 6 with a three-byte body after its four-byte length. It stands before the
    // picture, so the splitter has to look past the first unit to find the key frame.
    const Bytes sei = {0, 0, 0, 3, 0x06, 0x05, 0x01};
    // The low five bits of 0x65 are 5, an IDR picture.
    const Bytes idr = {0, 0, 0, 4, 0x65, 0x88, 0x84, 0x21};
    Bytes frame = sei;
    frame.insert(frame.end(), idr.begin(), idr.end());
    // The track claims a size of 1 by 1, so the 320 by 240 checked below can only come from the
    // SPS. The block's key flag is left clear as well.
    const Bytes file = cat({
        ebmlHeader(),
        segment({tracksEl({{1, 1, "V_MPEG4/ISO/AVC", avcc, {el(0xE0, {unsignedEl(0xB0, 1), unsignedEl(0xBA, 1)})}}}),
                 cluster(0, {simpleBlock(1, 0, 0x00, {frame})})}),
    });
    int32_t result = -1;
    auto s = openBytes(file, "avc.mkv", &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(s->mediaFormat.video.codec, kVQCodecH264);
    EXPECT_EQ(s->nalLengthSize, 4);
    EXPECT_EQ(s->mediaFormat.video.width, 320); // from the SPS
    EXPECT_EQ(s->mediaFormat.video.height, 240);
    // A key frame is delivered with the SPS and PPS in front, each unit behind a three-byte start
    // code in place of its length. The SEI unit is not passed on.
    Bytes expected = {0, 0, 1};
    expected.insert(expected.end(), sps.begin(), sps.end());
    expected.insert(expected.end(), {0, 0, 1});
    expected.insert(expected.end(), pps.begin(), pps.end());
    expected.insert(expected.end(), {0, 0, 1, 0x65, 0x88, 0x84, 0x21});
    // Type 16 is expected although the block was not flagged as a key frame: the IDR unit decides.
    expectFrames(*s, {{16, 0, expected}});
}

TEST(SplitterMkv, FilesThatDoNotOpen)
{
    const Bytes block = simpleBlock(1, 0, 0x80, {frameBytes(1, 10)});
    const Bytes tracks = tracksEl({kVideoTrack});
    const Bytes good = cat({ebmlHeader(), segment({tracks, cluster(0, {block})})});
    Bytes pastEnd = cat({ebmlHeader(), segment({tracks, cluster(0, {block})})});
    pastEnd.resize(pastEnd.size() - 3); // the Segment's known size runs past the end
    // A first byte of 0x08 has its marker in the fifth place and so announces a five-byte ID, one
    // more than Matroska allows.
    Bytes longId = cat({ebmlHeader(), segment({tracks, cluster(0, {Bytes{0x08, 1, 2, 3, 4, 0x81, 0}, block})})});
    // Apart from the empty one, these files break a single rule each. The header is 20 bytes long,
    // so keeping 10 cuts it in half, and a block needs at least four bytes for its track, time and
    // flags, where the cut one has two.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", Bytes()},
        {"not-ebml", Bytes(good.begin() + 1, good.end())},
        {"header-past-end", Bytes(good.begin(), good.begin() + 10)},
        {"no-blocks", cat({ebmlHeader(), segment({tracks})})},
        {"unknown-track", cat({ebmlHeader(), segment({tracks, cluster(0, {simpleBlock(9, 0, 0x80, {frameBytes(1, 4)})})})})},
        {"segment-past-end", pastEnd},
        {"id-over-four-bytes", longId},
        {"block-header-cut", cat({ebmlHeader(), segment({tracks, cluster(0, {el(0xA3, Bytes{0x81, 0})})})})},
        {"float-of-two-bytes", cat({ebmlHeader(), segment({tracksEl({{1, 2, "A_AC3", {}, {el(0xE1, {el(0xB5, Bytes{1, 2})})}}}), cluster(0, {block})})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as success, so the expected failure has to be set by the open call itself.
        int32_t result = 0;
        auto s = openBytes(c.bytes, c.name, &result);
        EXPECT_EQ(result, E_VQ_FAIL);
        EXPECT_EQ(s->opened, 0);
    }
}

TEST(SplitterMkv, DamagedFilesNeverCrash)
{
    std::vector<Bytes> blocks;
    for (int i = 0; i < 30; ++i) {
        // One picture in five is flagged as a key frame, and the sizes run from 20 to 49 bytes, so
        // damaged sizes seldom happen to match a neighbour's.
        blocks.push_back(simpleBlock(1, static_cast<int16_t>(40 * i), i % 5 == 0 ? 0x80 : 0, {frameBytes(static_cast<uint8_t>(i), 20 + i)}));
        blocks.push_back(simpleBlock(2, static_cast<int16_t>(40 * i), 0x80 | 0x02,
                                     {frameBytes(1, 9), frameBytes(2, 300), frameBytes(3, 4)}));
    }
    const Bytes good = cat({ebmlHeader(), segment({infoEl(1000000), tracksEl({kVideoTrack, kAudioTrack}), cluster(0, blocks)})});
    // The seed makes each damaged file repeatable, so a failing run can be repeated from its
    // number. The third argument of Corrupt goes through 1 to 6.
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        int32_t result = 0;
        auto s = openBytes(Corrupt(good, seed, 1 + seed % 6), "random.mkv", &result);
        // Damage may leave a file that still opens, so both outcomes are accepted. One that opens
        // is then put through reading as well, and one that does not must report the usual failure
        // code.
        if (result == 0)
            ExerciseSplitter(*s);
        else
            EXPECT_EQ(result, E_VQ_FAIL);
    }
    // A Segment and a Cluster of unknown size, damaged.
    Bytes live = ebmlHeader();
    // The Segment and Cluster IDs are written by hand because el() would add a known size. With
    // both sizes unknown, the cluster runs to the end of the file.
    live.insert(live.end(), {0x18, 0x53, 0x80, 0x67});
    putUnknownSize(live);
    const Bytes t = tracksEl({kVideoTrack, kAudioTrack});
    live.insert(live.end(), t.begin(), t.end());
    live.insert(live.end(), {0x1F, 0x43, 0xB6, 0x75});
    putUnknownSize(live);
    const Bytes tc = unsignedEl(0xE7, 0);
    live.insert(live.end(), tc.begin(), tc.end());
    for (const Bytes& b : blocks)
        live.insert(live.end(), b.begin(), b.end());
    int32_t result = -1;
    auto s = openBytes(live, "live.mkv", &result);
    ASSERT_EQ(result, 0);
    // The undamaged file has to be read in full first, or the damaged copies would prove little:
    // 30 pictures and 30 blocks of three laced audio frames.
    EXPECT_EQ(ReadAllFrames(*s).size(), 30u + 90u);
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        auto d = openBytes(Corrupt(live, seed, 1 + seed % 6), "random-live.mkv", &result);
        if (result == 0)
            ExerciseSplitter(*d);
    }
}

TEST(SplitterMkv, FactoryChoosesItForMkvNames)
{
    const Bytes file = cat({ebmlHeader(), segment({tracksEl({kVideoTrack}),
                                                   cluster(0, {simpleBlock(1, 0, 0x80, {frameBytes(1, 10)})})})});
    const std::string path = TempPath("factory.mkv");
    WriteWholeFile(path, file);
    // The splitter is chosen from the file's name, so the .mkv ending given to TempPath matters
    // here.
    std::unique_ptr<VQPlayerSplitterBase> splitter = VQPlayerSplitterCreateByFileName(path.c_str());
    ASSERT_NE(splitter, nullptr);
    // The factory returns the base class, and the cast yields null for any other kind of splitter.
    EXPECT_NE(dynamic_cast<VQPlayerSplitterMKV*>(splitter.get()), nullptr);
    std::remove(path.c_str());
}

} // namespace
