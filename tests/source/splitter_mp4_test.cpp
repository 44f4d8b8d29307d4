// The MP4 splitter on files made by ffmpeg (frames and decoded pictures
// against ffmpeg's own reading), on those files rewritten ('co64', a box
// ahead of 'avcC', two H.264 tracks) and on small files built here: sample
// table rules, descriptions and damaged files.
#include "source/splitter_mp4.h"

#include "container_fixture.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <array>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

// --- writing boxes ---

void put16(Bytes& b, uint32_t v)
{
    // Box fields are big-endian, so the high byte goes out first: 0x0102 becomes 01 02. The
    // parameter is 32 bits wide, but only its low 16 bits are written.
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes& b, uint32_t v)
{
    // Runs from the highest byte down to the lowest, which gives big-endian order: 1000 (0x3E8) is
    // written as 00 00 03 E8.
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Used for version-1 times, 'tfdt' and 'co64' offsets. The high half must go first to keep the
// whole value big-endian.
void put64(Bytes& b, uint64_t v)
{
    put32(b, static_cast<uint32_t>(v >> 32));
    put32(b, static_cast<uint32_t>(v));
}

// Reads a big-endian field without a bounds check, so the caller must know that four bytes lie at
// the position. The first byte is cast before its shift because a uint8_t is promoted to int, and
// a value of 0x80 or more shifted by 24 would not fit there.
uint32_t get32(const Bytes& b, size_t at)
{
    return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// The size field counts its own 8-byte header as well as the body, so a body of 4 bytes gives a
// size of 12. The type must point to at least four characters. Larger builders end here, which
// keeps the sizes of nested boxes right without further bookkeeping.
Bytes box(const char* type, const Bytes& body)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(body.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Joins finished child boxes in the order given and wraps them. Since each child already carries
// its own size, the parent's size follows from the sum.
Bytes box(const char* type, const std::vector<Bytes>& children)
{
    Bytes body;
    for (const Bytes& c : children)
        body.insert(body.end(), c.begin(), c.end());
    return box(type, body);
}

// Puts the version byte and three zero flag bytes ahead of the body. In the finished box the
// version is at byte 8 and the flags at bytes 9 to 11, which is where the fragment test writes
// flags that are not zero.
Bytes fullBox(const char* type, uint8_t version, const Bytes& body)
{
    Bytes b = {version, 0, 0, 0};
    b.insert(b.end(), body.begin(), body.end());
    return box(type, b);
}

const auto cat = JoinBytes;

// The body is 16 bytes, so the box is 24 bytes long. A test below relies on that length when it
// cuts this box off a finished file.
Bytes ftyp()
{
    Bytes b;
    b.insert(b.end(), {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'});
    return box("ftyp", b);
}

// Version 1 widens the two dates and the duration to 64 bits, while the timescale stays at 32.
// Both versions state a timescale of 1000 and a duration of 5000, so one tick of the movie is a
// millisecond. Edit durations are counted in this timescale.
Bytes mvhd(uint8_t version)
{
    Bytes b;
    if (version == 1) {
        put64(b, 1);
        put64(b, 2);
        put32(b, 1000);
        put64(b, 5000);
    } else {
        put32(b, 1);
        put32(b, 2);
        put32(b, 1000);
        put32(b, 5000);
    }
    put32(b, 0x00010000);
    put16(b, 0x0100);
    b.insert(b.end(), 10, 0);
    b.insert(b.end(), 36, 0);
    b.insert(b.end(), 24, 0);
    put32(b, 3);
    return fullBox("mvhd", version, b);
}

// Version 1 stores the two dates and the duration in 8 bytes each instead of 4, which moves the
// later fields by 12 bytes. The matrix is left as zeros; the rotation test writes its own values
// into the finished box.
Bytes tkhd(uint8_t version)
{
    Bytes b;
    const int timeBytes = version == 1 ? 8 : 4;
    b.insert(b.end(), 2 * timeBytes, 0);
    put32(b, 1); // track_ID
    put32(b, 0);
    b.insert(b.end(), timeBytes, 0);
    b.insert(b.end(), 8 + 8 + 36, 0);
    // Width and height are 16.16 fixed point, so the whole pixels sit in the upper 16 bits. Tests
    // expect the size of the sample description, such as 160x120 or 320x240, to be the video's.
    put32(b, 320 << 16);
    put32(b, 240 << 16);
    return fullBox("tkhd", version, b);
}

// The timescale is the number of ticks per second for the track's 'stts' and 'ctts' values and for
// the media times of its edits. It is separate from the movie's timescale of 1000.
Bytes mdhd(uint32_t timescale, uint8_t version = 0)
{
    Bytes b;
    const int timeBytes = version == 1 ? 8 : 4;
    b.insert(b.end(), 2 * timeBytes, 0);
    put32(b, timescale);
    b.insert(b.end(), timeBytes, 0);
    put32(b, 0x55C40000);
    return fullBox("mdhd", version, b);
}

// The four zero bytes ahead of the type are a field of the box, so the handler type lies 8 bytes
// into the full box's contents, counting version and flags. The splitter tells video, sound and
// other tracks apart by it.
Bytes hdlr(const char* type)
{
    Bytes b(4, 0);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), 12, 0);
    b.insert(b.end(), {'t', 'e', 's', 't', 0});
    return fullBox("hdlr", 0, b);
}

// Serves both 'stts' (sample count, duration) and 'ctts' (sample count, offset), which share one
// layout: a row count, then two 32-bit values per row. The version matters for 'ctts', where
// version 1 declares the offsets signed; callers pass a negative offset cast to uint32_t.
Bytes pairs(const char* type, const std::vector<std::pair<uint32_t, uint32_t>>& rows, uint8_t version = 0)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(rows.size()));
    for (const auto& r : rows) {
        put32(b, r.first);
        put32(b, r.second);
    }
    return fullBox(type, version, b);
}

// Serves 'stco' (chunk offsets from the start of the file) and 'stss' (key sample numbers, counted
// from 1).
Bytes numbers(const char* type, const std::vector<uint32_t>& values)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(values.size()));
    for (uint32_t v : values)
        put32(b, v);
    return fullBox(type, 0, b);
}

// A row holds the first chunk it applies to, counted from 1, the samples per chunk and the
// description index. A row stays in force until the next row's first chunk, so {1, 2, 1} alone
// puts two samples in each chunk of the track.
Bytes stsc(const std::vector<std::array<uint32_t, 3>>& rows)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(rows.size()));
    for (const auto& r : rows)
        for (uint32_t v : r)
            put32(b, v);
    return fullBox("stsc", 0, b);
}

// With a constant size other than zero the list only supplies the sample count and its values are
// not written: stsz(8, {0, 0, 0, 0}) describes four samples of 8 bytes. With a constant of 0 the
// sizes follow one by one.
Bytes stsz(uint32_t constant, const std::vector<uint32_t>& sizes)
{
    Bytes b;
    put32(b, constant);
    put32(b, static_cast<uint32_t>(sizes.size()));
    if (!constant)
        for (uint32_t s : sizes)
            put32(b, s);
    return fullBox("stsz", 0, b);
}

// The compact size table. The field width in bits is the last byte of a 32-bit word whose other
// bytes are zero. A width other than 4 or 8 is written with 16-bit values, which also lets a test
// store a width the format does not know, such as 7.
Bytes stz2(uint8_t fieldSize, const std::vector<uint32_t>& sizes)
{
    Bytes b = {0, 0, 0, fieldSize};
    put32(b, static_cast<uint32_t>(sizes.size()));
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Two sizes share a byte, the earlier one in the upper half: {1, 2, 3, 4} becomes 12 34 in
        // hexadecimal. An odd count leaves the last lower half zero.
        if (fieldSize == 4) {
            if (i % 2 == 0)
                b.push_back(static_cast<uint8_t>(sizes[i] << 4));
            else
                b.back() |= static_cast<uint8_t>(sizes[i] & 0x0F);
        } else if (fieldSize == 8) {
            b.push_back(static_cast<uint8_t>(sizes[i]));
        } else {
            put16(b, sizes[i]);
        }
    }
    return fullBox("stz2", 0, b);
}

// The fixed fields add up to 78 bytes before the child boxes: 8 up to the data reference index,
// 16, 4 for the size, 12, 2, 32 for the name and 4 at the end. childOffset uses the same 78, so
// the two must agree.
Bytes visualEntry(const char* type, uint16_t width, uint16_t height, const std::vector<Bytes>& children)
{
    Bytes b(6, 0);
    put16(b, 1);
    b.insert(b.end(), 16, 0);
    put16(b, width);
    put16(b, height);
    put32(b, 0x00480000);
    put32(b, 0x00480000);
    put32(b, 0);
    put16(b, 1);
    b.insert(b.end(), 32, 0);
    put16(b, 0x18);
    put16(b, 0xFFFF);
    for (const Bytes& c : children)
        b.insert(b.end(), c.begin(), c.end());
    return box(type, b);
}

// The fixed fields take 28 bytes before the child boxes. The rate is 16.16 fixed point, so it must
// stay below 65536; 48000 shifted by 16 still fits in an unsigned 32-bit value.
Bytes audioEntry(const char* type, uint16_t channels, uint16_t bits, uint32_t rate, const std::vector<Bytes>& children)
{
    Bytes b(6, 0);
    put16(b, 1);
    b.insert(b.end(), 8, 0);
    put16(b, channels);
    put16(b, bits);
    put32(b, 0);
    put32(b, rate << 16);
    for (const Bytes& c : children)
        b.insert(b.end(), c.begin(), c.end());
    return box(type, b);
}

// Nests the descriptors from the inside out: tag 5 holds the decoder's own configuration, tag 4
// wraps it with the object and stream types, tag 3 wraps both. A length counts what follows its
// two-byte head. With 2 configuration bytes the lengths are 2, 17 and 25. Lengths are written in
// one byte, which holds as long as they stay below 128, so the configuration may have at most 104
// bytes.
Bytes esds(uint8_t objectType, uint8_t streamType, const Bytes& specific)
{
    Bytes dsi = {5, static_cast<uint8_t>(specific.size())};
    dsi.insert(dsi.end(), specific.begin(), specific.end());
    Bytes dc = {4, static_cast<uint8_t>(13 + dsi.size()), objectType, static_cast<uint8_t>(streamType << 2 | 1), 0, 0, 0};
    dc.insert(dc.end(), 8, 0);
    dc.insert(dc.end(), dsi.begin(), dsi.end());
    Bytes es = {3, static_cast<uint8_t>(3 + dc.size() + 3), 0, 1, 0};
    es.insert(es.end(), dc.begin(), dc.end());
    es.insert(es.end(), {6, 1, 2});
    return fullBox("esds", 0, es);
}

// The version, flags and entry count take 8 bytes before the first entry, the offset childOffset
// returns for 'stsd'.
Bytes stsd(const std::vector<Bytes>& entries)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(entries.size()));
    for (const Bytes& e : entries)
        b.insert(b.end(), e.begin(), e.end());
    return fullBox("stsd", 0, b);
}

// A track: its handler, timescale and the boxes of its sample table.
Bytes trak(const char* handler, uint32_t timescale, const std::vector<Bytes>& tables, uint8_t headerVersion = 0)
{
    // The 'tkhd' is the first child, so it begins at byte 8 of the track. withEdits and the
    // rotation test find it by that position, and placing another box ahead of it would make them
    // change the wrong bytes.
    return box("trak", {tkhd(headerVersion),
                        box("mdia", {mdhd(timescale, headerVersion), hdlr(handler),
                                     box("minf", {box("stbl", tables)})})});
}

// ftyp, an mdat holding data at a known offset, then moov.
struct BuiltFile {
    Bytes bytes;
    uint32_t dataOffset; // of the mdat's first byte of data
};

// The media data goes ahead of the 'moov' because the sample tables hold absolute file offsets.
// The data's place, 24 + 8 = 32, is then known before any table is written, and the size of the
// tables cannot move it. The callback receives that offset and builds the tracks from it.
BuiltFile buildFile(const Bytes& data, const std::function<std::vector<Bytes>(uint32_t)>& tracks,
                    uint8_t movieVersion = 0)
{
    const Bytes type = ftyp();
    const uint32_t dataOffset = static_cast<uint32_t>(type.size() + 8);
    std::vector<Bytes> moov = {mvhd(movieVersion)};
    for (const Bytes& t : tracks(dataOffset))
        moov.push_back(t);
    return {cat({type, box("mdat", data), box("moov", moov)}), dataOffset};
}

// Makes bytes whose values depend on their position, so a payload read from the wrong place is
// noticed. Seed 1 gives 13, 16, 19 and so on; the pattern repeats after 256 bytes.
Bytes frameBytes(uint8_t seed, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed * 13 + i * 3);
    return b;
}

// An MP4 splitter opened on a temporary file holding the bytes.
const auto openBytes = OpenSplitterOnBytes<VQPlayerSplitterMP4>;

// Lists the times in the order of the track's entries, which need not be rising: with composition
// offsets a later entry can be shown earlier.
std::vector<int64_t> trackTimes(const VQMp4Track& t)
{
    std::vector<int64_t> times;
    for (uint32_t i = 0; i < t.sampleCount; ++i)
        times.push_back(t.entries[i].timestamp);
    return times;
}

// --- rewriting boxes of files made by ffmpeg ---

// A box tree: containers on the path to the sample descriptions are parsed,
// everything else is kept as bytes. prefix holds a full box's or a sample
// entry's fields before its child boxes.
struct TreeBox {
    std::string type;
    Bytes prefix;
    Bytes body; // leaves
    std::vector<TreeBox> children;
    // Tells writeBoxes which fields count: prefix and children when set, body when not. It cannot
    // be inferred from the children, since a container may have none.
    bool container = false;
};

// Gives the number of bytes between a box's header and its first child: none for plain containers,
// 8 for a table with version and count, 78 for a video sample entry. SIZE_MAX marks a leaf. Audio
// entries are not listed, so they are copied as bytes.
size_t childOffset(const std::string& type)
{
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
        return 0;
    if (type == "stsd")
        return 8;
    if (type == "avc1" || type == "mp4v")
        return 78;
    return SIZE_MAX;
}

// Splits a range into boxes and descends into those childOffset knows. It is meant for well-formed
// files: each size must be held in the 32-bit field, be at least 8 and stay inside the data, as no
// check is made here. Fewer than 8 bytes left at the end of a range are not kept.
std::vector<TreeBox> parseBoxes(const Bytes& b, size_t from, size_t to)
{
    std::vector<TreeBox> boxes;
    while (from + 8 <= to) {
        const size_t size = get32(b, from);
        TreeBox t;
        t.type.assign(reinterpret_cast<const char*>(&b[from + 4]), 4);
        const size_t body = from + 8;
        const size_t end = from + size;
        const size_t inner = childOffset(t.type);
        if (inner != SIZE_MAX) {
            t.container = true;
            // The fields before the children are kept unread, so that writeBoxes can put them back
            // unchanged.
            t.prefix.assign(b.begin() + body, b.begin() + body + inner);
            t.children = parseBoxes(b, body + inner, end);
        } else {
            t.body.assign(b.begin() + body, b.begin() + end);
        }
        boxes.push_back(std::move(t));
        from = end;
    }
    return boxes;
}

// The inverse of parseBoxes. Sizes are not stored in the tree but computed anew by box, from the
// innermost outwards, so a rewrite that lengthens one box also corrects the sizes of the boxes
// around it. Offsets held in sample tables are not adjusted.
Bytes writeBoxes(const std::vector<TreeBox>& boxes)
{
    Bytes out;
    for (const TreeBox& t : boxes) {
        Bytes body = t.container ? cat({t.prefix, writeBoxes(t.children)}) : t.body;
        const Bytes b = box(t.type.c_str(), body);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Visits a box before its children, so a child added by the visit is itself visited next. The
// visit may change the box it is given, but must not change the list that box is in, which is
// being walked.
void forEachBox(std::vector<TreeBox>& boxes, const std::function<void(TreeBox&)>& visit)
{
    for (TreeBox& t : boxes) {
        visit(t);
        forEachBox(t.children, visit);
    }
}

// --- files made by ffmpeg ---

struct ToolCase {
    const char* name;
    // Either a complete set of inputs and options, starting with "-f lavfi", or options to append
    // to kH264Input. fixture tells the two apart by that start.
    const char* arguments;
    uint32_t videoCodec;
    uint32_t audioCodec;
    int32_t sampleRate;
    // The decoder whose pictures are compared with ffmpeg's; AV_CODEC_ID_NONE leaves that
    // comparison out.
    AVCodecID decoder;
};

// Asks for two B pictures in a row and a key picture at least every 12, so that decoding and
// showing order differ and composition offsets are needed. The trailing space lets a case's
// arguments be appended directly.
const char kH264Input[] =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-t 2 -c:v libx264 -bf 2 -x264-params b-adapt=0 -g 12 -pix_fmt yuv420p -c:a aac ";

// The first case is also the source for the box rewriting test, which needs H.264 video and a
// 'moov' at the end of the file. The faststart case has the 'moov' ahead of the data instead, and
// the third stores signed composition offsets.
const ToolCase kToolCases[] = {
    {"h264_aac.mp4", "", kVQCodecH264, kVQCodecAAC, 48000, AV_CODEC_ID_H264},
    {"h264_aac_faststart.mp4", "-movflags +faststart", kVQCodecH264, kVQCodecAAC, 48000, AV_CODEC_ID_H264},
    {"h264_aac_negative_cts.mp4", "-movflags negative_cts_offsets", kVQCodecH264, kVQCodecAAC, 48000,
     AV_CODEC_ID_H264},
    {"mpeg4_mp3.mp4",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
     "-t 2 -c:v mpeg4 -bf 1 -g 10 -c:a libmp3lame",
     kVQCodecMPG4, kVQCodecMP3, 44100, AV_CODEC_ID_MPEG4},
};

std::string fixture(const ToolCase& c)
{
    const std::string arguments = std::strncmp(c.arguments, "-f lavfi", 8) == 0
                                      ? std::string(c.arguments)
                                      : std::string(kH264Input) + c.arguments;
    return FfmpegFixture(c.name, arguments + " -f mp4");
}

// Stream times of ffmpeg's packets in milliseconds, by the stream's time base.
std::vector<int64_t> toolTimes(const std::string& path, const std::string& map, const std::vector<ToolPacket>& packets)
{
    // The map has the form "0:v:0"; without its first two characters it is the stream selector
    // ffprobe expects, "v:0". The answer is a fraction such as 1/12800.
    const std::string base = CommandLine("ffprobe -v error -select_streams " + map.substr(2) +
                                         " -show_entries stream=time_base -of csv=p=0 '" + path + "'");
    const size_t slash = base.find('/');
    // atoll stops at the slash, so it reads the numerator from the whole text. Without a slash the
    // denominator is taken as 1.
    const int64_t num = std::atoll(base.c_str());
    const int64_t den = slash == std::string::npos ? 1 : std::atoll(base.c_str() + slash + 1);
    std::vector<int64_t> times;
    // Multiplies before dividing to keep the precision and then truncates to whole milliseconds:
    // with a time base of 1/12800 a time of 512 gives 512 * 1000 / 12800 = 40. A denominator of 0
    // yields 0 instead of a division by zero.
    for (const ToolPacket& p : packets)
        times.push_back(den ? p.pts * num * 1000 / den : 0);
    return times;
}

// The path names the file ffmpeg reads, which need not be the file the splitter has open: the
// rewriting test passes a splitter on the rewritten file and the path of the unchanged one. A
// failing ASSERT here leaves this helper only; the calling test goes on.
void checkAgainstTool(VQPlayerSplitterMP4& splitter, const std::string& path, const ToolCase& c)
{
    EXPECT_EQ(splitter.mediaFormat.video.codec, c.videoCodec);
    EXPECT_EQ(splitter.mediaFormat.audio.codec, c.audioCodec);
    EXPECT_EQ(splitter.mediaFormat.video.width, 160);
    EXPECT_EQ(splitter.mediaFormat.video.height, 120);
    EXPECT_EQ(splitter.mediaFormat.audio.sampleRate, c.sampleRate);
    const std::vector<DeliveredFrame> frames = ReadAllFrames(splitter);
    ASSERT_FALSE(frames.empty());
    const std::vector<ToolPacket> video = FfmpegPackets(path, "0:v:0");
    EXPECT_EQ(StoredMd5s(frames, false), PacketMd5s(video));
    EXPECT_EQ(StoredMd5s(frames, true), PacketMd5s(FfmpegPackets(path, "0:a:0")));
    // Checks the packet list against a separate count by ffprobe, so that a short or empty list
    // from the tool cannot pass as a match.
    EXPECT_EQ(static_cast<int>(video.size()), FfprobeVideoPacketCount(path));
    // Video times are the tool's: both apply the edit list.
    std::vector<int64_t> times;
    for (const DeliveredFrame& f : frames) {
        // Frames of type 32 are left out, so that only pictures are compared with the tool's video
        // packets.
        if (f.type != 32)
            times.push_back(f.timestamp);
    }
    const std::vector<int64_t> tool = toolTimes(path, "0:v:0", video);
    // The counts must match before the loop, which indexes the tool's times by the position of
    // ours.
    ASSERT_EQ(times.size(), tool.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], tool[i]) << i;
    // Delivery has to begin with a key picture, even though the file also has sound near time
    // zero; the decoder cannot start from any other kind.
    EXPECT_EQ(frames.front().type, kVQFrameKey);
    if (c.decoder != AV_CODEC_ID_NONE) {
        EXPECT_EQ(DecodedMd5s(frames, c.decoder), FfmpegFrameMd5(path));
    }
}

// Runs each case through the full comparison, then checks what ffmpeg's packets do not show: the
// start of the AAC configuration and the width of the H.264 length fields.
TEST(SplitterMp4, FilesMadeByFfmpegMatchItsReading)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    for (const ToolCase& c : kToolCases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture(c);
        ASSERT_FALSE(path.empty());
        // Starts as a failure value, so a result that is never set cannot pass for success.
        int32_t result = -1;
        auto splitter = OpenSplitter<VQPlayerSplitterMP4>(path, &result);
        ASSERT_EQ(result, 0);
        checkAgainstTool(*splitter, path, c);
        if (c.audioCodec == kVQCodecAAC) {
            const VQBuffer& config = splitter->mediaFormat.audio.config;
            // Two bytes must be present before they are compared. The AAC cases share the sound of
            // kH264Input and therefore the same two leading bytes; the configuration may be
            // longer.
            ASSERT_GE(config.len, 2);
            EXPECT_EQ(Bytes(config.data, config.data + 2), (Bytes{0x11, 0x88}));
        }
        if (c.videoCodec == kVQCodecH264) {
            EXPECT_EQ(splitter->nalLengthSize, 4);
        }
    }
}

// Rewrites of the H.264 file: chunk offsets in 'co64'; a 'pasp' box ahead
// of the 'avcC'. Both read as the original.
TEST(SplitterMp4, RewrittenBoxesReadAsTheOriginal)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const ToolCase& c = kToolCases[0];
    const std::string path = fixture(c);
    ASSERT_FALSE(path.empty());
    const Bytes original = ReadWholeFile(path);
    // Each rewrite is called for every box of the tree and has to return at once for types it does
    // not handle.
    const struct {
        const char* name;
        std::function<void(TreeBox&)> rewrite;
    } rewrites[] = {
        {"co64", [](TreeBox& t) {
             if (t.type != "stco")
                 return;
             // A leaf's body begins with version and flags, so the count is at byte 4 and the
             // offsets start at byte 8. Copying the first 8 bytes keeps the count, and each 32-bit
             // offset is then widened to 64 bits.
             const uint32_t count = get32(t.body, 4);
             Bytes body(t.body.begin(), t.body.begin() + 8);
             for (uint32_t i = 0; i < count; ++i)
                 put64(body, get32(t.body, 8 + 4 * i));
             t.type = "co64";
             t.body = body;
         }},
        {"pasp", [](TreeBox& t) {
             if (t.type != "avc1")
                 return;
             TreeBox pasp;
             pasp.type = "pasp";
             put32(pasp.body, 1);
             put32(pasp.body, 1);
             // Inserting at the front makes the 'avcC' the second child, so the splitter has to
             // look for it by type and not take the first child box for it.
             t.children.insert(t.children.begin(), pasp);
         }},
    };
    for (const auto& r : rewrites) {
        SCOPED_TRACE(r.name);
        // The tree is parsed anew for each rewrite, so that the changes do not add up.
        std::vector<TreeBox> boxes = parseBoxes(original, 0, original.size());
        ASSERT_EQ(boxes.back().type, "moov"); // so that no offset moves
        forEachBox(boxes, r.rewrite);
        const std::string rewritten = TempPath(std::string("rewritten_") + r.name + ".mp4");
        WriteWholeFile(rewritten, writeBoxes(boxes));
        int32_t result = -1;
        auto splitter = OpenSplitter<VQPlayerSplitterMP4>(rewritten, &result);
        ASSERT_EQ(result, 0);
        // Shows that the rewrite took effect: the 64-bit table is filled for the 'co64' file and
        // empty for the other. Without this a rewrite that changed nothing would pass as well.
        EXPECT_EQ(splitter->tracks[0]->chunkOffsets64.empty(), std::string(r.name) != "co64");
        checkAgainstTool(*splitter, path, c);
        std::remove(rewritten.c_str());
    }
}

// Two H.264 tracks of different sizes: the first is played with its own
// parameter sets; a subtitle track does not stop the file from opening.
TEST(SplitterMp4, ChosenTrackKeepsItsOwnConfiguration)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string subtitles = TempPath("subtitles.srt");
    {
        // The inner scope closes the stream, so the text is on disk before ffmpeg reads it.
        std::ofstream srt(subtitles);
        srt << "1\n00:00:00,000 --> 00:00:00,500\nhello\n\n";
    }
    const std::string path = FfmpegFixture(
        "two_h264_subtitles.mp4",
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i testsrc2=size=176x144:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -i '" + subtitles + "' "
        "-map 0:v -map 1:v -map 2:a -map 3:s -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac "
        "-c:s mov_text -f mp4");
    std::remove(subtitles.c_str());
    // Skips instead of failing, because an ffmpeg build may lack an encoder this command needs.
    if (path.empty())
        GTEST_SKIP() << "ffmpeg could not make the file";
    int32_t result = -1;
    auto splitter = OpenSplitter<VQPlayerSplitterMP4>(path, &result);
    ASSERT_EQ(result, 0);
    // The second video track is 176x144, so a format taken from it would show here. Decoding the
    // frames below then checks the parameter sets, which differ between the two tracks as well.
    EXPECT_EQ(splitter->mediaFormat.video.width, 160);
    EXPECT_EQ(splitter->mediaFormat.video.height, 120);
    const std::vector<DeliveredFrame> frames = ReadAllFrames(*splitter);
    EXPECT_EQ(DecodedMd5s(frames, AV_CODEC_ID_H264), FfmpegFrameMd5(path));
}

// --- files built here ---

TEST(SplitterMp4, SampleTableRules)
{
    // Sizes 10, 20, 30, 40 in two chunks of two at 1000 + data and 5000 + data.
    const Bytes data = frameBytes(1, 6000);
    // Six tracks in one file: constant durations with key samples; the same durations as four
    // separate runs; unsigned and signed composition offsets; a hint track and a text track. They
    // also cover 'stsz' and the three widths of 'stz2'. Tracks may share the same bytes, since a
    // table only points at them.
    const BuiltFile file = buildFile(data, [](uint32_t at) {
        return std::vector<Bytes>{
            trak("vide", 30000,
                 {stsd({visualEntry("mjpa", 64, 48, {})}), pairs("stts", {{4, 1001}}),
                  stsc({{1, 2, 1}}), stsz(0, {10, 20, 30, 40}), numbers("stco", {at + 1000, at + 5000}),
                  numbers("stss", {1, 3})}),
            trak("vide", 30000,
                 {stsd({visualEntry("mjpa", 64, 48, {})}),
                  pairs("stts", {{1, 1001}, {1, 1001}, {1, 1001}, {1, 1001}}), stsc({{1, 4, 1}}),
                  stz2(4, {1, 2, 3, 4}), numbers("stco", {at})}),
            trak("vide", 90000,
                 {stsd({visualEntry("mjpa", 64, 48, {})}), pairs("stts", {{3, 3003}}),
                  pairs("ctts", {{1, 6006}, {1, 0}, {1, 3003}}), stsc({{1, 1, 1}}), stz2(8, {5, 6, 7}),
                  numbers("stco", {at, at + 10, at + 20})}),
            trak("vide", 90000,
                 {stsd({visualEntry("mjpa", 64, 48, {})}), pairs("stts", {{3, 3003}}),
                  pairs("ctts", {{1, 6006}, {1, static_cast<uint32_t>(-3003)}, {1, 3003}}, 1),
                  stsc({{1, 1, 1}}), stz2(16, {300, 600, 700}), numbers("stco", {at, at + 1000, at + 2000})}),
            trak("hint", 1000, {stsd({box("rtp ", Bytes(8, 0))}), pairs("stts", {{1, 1}}), stsz(5, {0}),
                                stsc({{1, 1, 1}}), numbers("stco", {at})}),
            trak("text", 1000, {stsd({box("tx3g", Bytes(8, 0))}), pairs("stts", {{1, 1}}), stsz(5, {0}),
                                stsc({{1, 1, 1}}), numbers("stco", {at})}),
        };
    });
    int32_t result = -1;
    auto s = openBytes(file.bytes, "tables.mp4", &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(s->tracks.size(), 6u);
    const VQMp4Track& first = *s->tracks[0];
    // The ticks of one 'stts' run are added up before they are converted: 1001, 2002 and 3003
    // ticks at 30000 per second are 33.4, 66.7 and 100.1 ms, truncated to 33, 66 and 100.
    EXPECT_EQ(trackTimes(first), (std::vector<int64_t>{0, 33, 66, 100}));
    const int64_t at = file.dataOffset;
    // Samples of a chunk lie one after another: the second starts 10 bytes after the first, the
    // fourth 30 bytes after the third. The single 'stsc' row covers the second chunk too.
    const int64_t offsets[] = {at + 1000, at + 1010, at + 5000, at + 5030};
    // The 'stss' lists samples 1 and 3, so the first and third entries have type 16 and the others
    // 17.
    const uint16_t types[] = {16, 17, 16, 17};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first.entries[i].offset, offsets[i]) << i;
        EXPECT_EQ(first.entries[i].size, 10 * (i + 1)) << i;
        EXPECT_EQ(first.entries[i].type, types[i]) << i;
    }
    // The same four durations as in the first track, but each in its own run. Here a run is
    // truncated to 33 ms before the next one starts from it, so the last time is 3 * 33 = 99 and
    // not 100.
    EXPECT_EQ(trackTimes(*s->tracks[1]), (std::vector<int64_t>{0, 33, 66, 99}));
    EXPECT_EQ(s->tracks[1]->entries[3].size, 4);
    // The three samples before it in the chunk take 1 + 2 + 3 = 6 bytes, which also checks the
    // order of the 4-bit halves.
    EXPECT_EQ(s->tracks[1]->entries[3].offset, at + 6);
    EXPECT_EQ(s->tracks[1]->entries[0].type, kVQFrameKey); // no stss: all key frames
    // Decoding time and composition offset are converted separately and then added: 0 + 66, 33 + 0
    // and 66 + 33. Converting the sum of 9009 ticks at once would give 100 for the last.
    EXPECT_EQ(trackTimes(*s->tracks[2]), (std::vector<int64_t>{66, 33, 99}));
    EXPECT_EQ(s->tracks[2]->entries[2].size, 7);
    // Version 1: a negative offset moves the time back.
    EXPECT_EQ(trackTimes(*s->tracks[3]), (std::vector<int64_t>{66, 0, 99}));
    EXPECT_EQ(s->tracks[3]->entries[1].size, 600);
    // A track that is neither video nor sound is still parsed and keeps its entries, with type 0
    // and stream 4 for the hint track.
    EXPECT_EQ(s->tracks[4]->entries[0].type, 0);
    EXPECT_EQ(s->tracks[4]->entries[0].stream, 4);
    // Only the first video track reaches the index.
    EXPECT_EQ(s->extent, 4);
    // For a sample entry without a codec of its own here, the codec is the entry's type in upper
    // case.
    EXPECT_EQ(s->mediaFormat.video.codec, VQFourCC("MJPA"));
    const std::vector<DeliveredFrame> frames = ReadAllFrames(*s);
    ASSERT_EQ(frames.size(), 4u);
    // The third frame is the first of the second chunk, 30 bytes long, so its payload shows that
    // the read follows the chunk offset and not the end of the previous frame.
    EXPECT_EQ(frames[2].payload, Bytes(data.begin() + 5000, data.begin() + 5030));
}

// An 'edts' box of edits (segment duration, media time).
Bytes elst(const std::vector<std::pair<uint32_t, int32_t>>& edits)
{
    // The duration counts in the movie's timescale, here milliseconds, while the media time counts
    // in the track's own. A media time of -1 marks an empty edit, which shows nothing for its
    // duration. The last field is a rate of 1.0 in fixed point.
    Bytes b;
    put32(b, static_cast<uint32_t>(edits.size()));
    for (const auto& e : edits) {
        put32(b, e.first);
        put32(b, static_cast<uint32_t>(e.second));
        put32(b, 0x00010000);
    }
    return box("edts", {fullBox("elst", 0, b)});
}

// The track with the edits after its 'trak' header and its 'tkhd'.
Bytes withEdits(Bytes trak, const Bytes& edts)
{
    // The track's own header is 8 bytes and the 'tkhd' follows it, so the size read at byte 8
    // leads to the place just behind the 'tkhd'.
    const size_t at = 8 + get32(trak, 8);
    trak.insert(trak.begin() + static_cast<std::ptrdiff_t>(at), edts.begin(), edts.end());
    // The insertion lengthens the track, so its size field must be written again; otherwise the
    // last boxes would fall outside it. This has to happen before buildFile wraps the track in the
    // 'moov', whose size is computed from it.
    const uint32_t size = static_cast<uint32_t>(trak.size());
    for (int i = 0; i < 4; ++i)
        trak[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    return trak;
}

// Edits and composition offsets: a version-0 'ctts' holding negative
// offsets as large unsigned values (QuickTime writers) moves times back; an
// empty first edit delays the track, the next edit's media time starts it;
// sound before that start is priming the decoder drops.
TEST(SplitterMp4, EditListsAndNegativeOffsets)
{
    const Bytes data = frameBytes(2, 64);
    const BuiltFile file = buildFile(data, [&](uint32_t at) {
        // Four samples of 8 bytes, each in a chunk of its own. The three tracks share these tables
        // and differ only in description, times and edits.
        const std::vector<Bytes> chunks = {stsc({{1, 1, 1}}), stsz(8, {0, 0, 0, 0}),
                                           numbers("stco", {at, at + 8, at + 16, at + 24})};
        // Puts the description first, then the given time tables, then the shared chunk tables,
        // and returns the list ready for trak.
        auto tables = [&](Bytes entry, std::vector<Bytes> times) {
            times.insert(times.begin(), stsd({entry}));
            times.insert(times.end(), chunks.begin(), chunks.end());
            return times;
        };
        return std::vector<Bytes>{
            trak("vide", 90000,
                 tables(visualEntry("mjpa", 8, 8, {}),
                        {pairs("stts", {{4, 3003}}),
                         pairs("ctts", {{1, 6006}, {1, static_cast<uint32_t>(-3003)}, {2, 3003}}, 0)})),
            withEdits(trak("vide", 90000, tables(visualEntry("mjpa", 8, 8, {}), {pairs("stts", {{4, 3003}})})),
                      elst({{500, -1}, {1000, 3003}})),
            withEdits(trak("soun", 48000, tables(audioEntry("mp4a", 1, 16, 48000, {}), {pairs("stts", {{4, 1024}})})),
                      elst({{1000, 1536}})),
        };
    });
    int32_t result = -1;
    auto s = openBytes(file.bytes, "edits.mp4", &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(s->tracks.size(), 3u);
    // The offsets are read as signed although the version is 0: 33 - 33 = 0 for the second sample.
    // The others are 0 + 66, 66 + 33 and 100 + 33.
    EXPECT_EQ(trackTimes(*s->tracks[0]), (std::vector<int64_t>{66, 0, 99, 133}));
    // The empty edit delays the track by 500 ms and the next edit starts at 3003 ticks, or 33 ms.
    // Each time thus moves by 500 - 33: 0, 33, 66 and 100 become 467, 500, 533 and 567. The first
    // sample, which lies before the edit's start, keeps its place in the index.
    EXPECT_EQ(trackTimes(*s->tracks[1]), (std::vector<int64_t>{467, 500, 533, 567}));
    const VQMp4Track& sound = *s->tracks[2];
    // The edit starts at 1536 of 48000 ticks per second, which is 32 ms. The samples at 0 and 21
    // ms would fall before zero and are held at 0; those at 42 and 64 ms become 10 and 32.
    EXPECT_EQ(trackTimes(sound), (std::vector<int64_t>{0, 0, 10, 32}));
    std::vector<int32_t> skips;
    for (uint32_t i = 0; i < sound.sampleCount; ++i)
        skips.push_back(sound.entries[i].editCut);
    // Counted in sound samples: of the 1536 before the edit's start the first frame holds 1024 and
    // is dropped whole, and the second gives the remaining 512.
    EXPECT_EQ(skips, (std::vector<int32_t>{1024, 512, 0, 0}));
    // The skip goes to the decoder with the frame.
    std::vector<int32_t> delivered;
    // Reads until the splitter returns something other than 0. The frame is prepared afresh for
    // each read, and pictures are passed over so that the list lines up with the sound track's
    // entries.
    for (;;) {
        VQFrame frame;
        VQFramePrepare(&frame);
        if (s->ReadNextFrame(&frame) != 0)
            break;
        if (frame.packet.type == kVQFrameAudio)
            delivered.push_back(frame.packet.editCut);
    }
    EXPECT_EQ(delivered, skips);
}

// Several edits: each shows its media at its place; pictures outside every
// edit are cut (decoded, not shown) where an edit reads them (from the key
// picture before its first) and leave the index elsewhere; sound outside
// them is dropped whole. Edits of extreme values, reaching back or empty in
// between are taken without harm.
TEST(SplitterMp4, SeveralEdits)
{
    const Bytes data = frameBytes(3, 80);
    const BuiltFile file = buildFile(data, [&](uint32_t at) {
        // Ten samples of 8 bytes and 100 ms each, in one chunk at the start of the data. With a
        // timescale of 1000, both fields of an edit are milliseconds.
        auto track = [&](const char* handler, Bytes entry, std::vector<std::pair<uint32_t, int32_t>> edits) {
            return withEdits(trak(handler, 1000,
                                  {stsd({entry}), pairs("stts", {{10, 100}}), stsc({{1, 10, 1}}),
                                   stsz(8, std::vector<uint32_t>(10, 0)), numbers("stco", {at})}),
                             elst(edits));
        };
        return std::vector<Bytes>{
            // Media 100-300 ms at 0, then 600-900 ms at 200.
            track("vide", visualEntry("mjpa", 8, 8, {}), {{200, 100}, {300, 600}}),
            track("soun", audioEntry("mp4a", 1, 16, 48000, {}), {{200, 100}, {300, 600}}),
            track("vide", visualEntry("mjpa", 8, 8, {}),
                  {{0xFFFFFFFF, 0x7FFFFFFF}, {0xFFFFFFFF, 5}, {7, -1}, {100, 50}, {0, 0}}),
        };
    });
    int32_t result = -1;
    auto s = openBytes(file.bytes, "edits.mp4", &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(s->tracks.size(), 3u);
    const VQMp4Track& video = *s->tracks[0];
    // Samples 1 and 2 (100 and 200 ms) move to 0 and 100; samples 6, 7 and 8 (600 to 800 ms) move
    // to 200, 300 and 400. The extra 0 in front belongs to sample 0, which is kept but marked as
    // cut.
    EXPECT_EQ(trackTimes(video), (std::vector<int64_t>{0, 0, 100, 200, 300, 400}));
    std::vector<int32_t> cuts;
    std::vector<uint32_t> samples;
    for (uint32_t i = 0; i < video.sampleCount; ++i) {
        cuts.push_back(video.entries[i].editCut);
        // The samples are 8 bytes each and lie back to back, so an entry's offset gives the number
        // of the sample it came from. This tells which samples left the index: 3, 4, 5 and 9.
        samples.push_back(static_cast<uint32_t>((video.entries[i].offset - file.dataOffset) / 8));
    }
    EXPECT_EQ(cuts, (std::vector<int32_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(samples, (std::vector<uint32_t>{0, 1, 2, 6, 7, 8}));
    // Sound: before the first edit it is priming; the second of sound before
    // the second edit stays for the decoder, its output dropped; after the
    // last edit none.
    const VQMp4Track& sound = *s->tracks[1];
    EXPECT_EQ(trackTimes(sound), (std::vector<int64_t>{0, 0, 100, 200, 200, 200, 200, 300, 400}));
    cuts.clear();
    for (uint32_t i = 0; i < sound.sampleCount; ++i)
        cuts.push_back(sound.entries[i].editCut);
    // The first cut is the 100 ms before the edit in samples at the sound's 48000 Hz, so 4800 and
    // not the 100 ticks of the track's timescale. INT32_MAX on samples 3, 4 and 5 stands for
    // dropping all of a frame's output.
    EXPECT_EQ(cuts, (std::vector<int32_t>{4800, 0, 0, INT32_MAX, INT32_MAX, INT32_MAX, 0, 0, 0}));
    // Six pictures of the first track and nine sound frames.
    EXPECT_EQ(s->extent, 15);
    // Edits that show none of the third track's media leave none of it.
    EXPECT_EQ(s->tracks[2]->sampleCount, 0u);
}

// The track matrix: quarter and half turns are the video's rotation
// (clockwise); a mirror or a scaling is none.
TEST(SplitterMp4, RotationFromTheTrackMatrix)
{
    const Bytes data = frameBytes(5, 16);
    const struct {
        // The four turning and scaling values of the matrix in 16.16 fixed point: 0x10000 is 1.0
        // and -0x10000 is -1.0.
        int32_t a, b, c, d;
        int32_t rotation;
    } cases[] = {
        {0x10000, 0, 0, 0x10000, 0},  {0, 0x10000, -0x10000, 0, 90}, {-0x10000, 0, 0, -0x10000, 180},
        {0, -0x10000, 0x10000, 0, 270}, {-0x10000, 0, 0, 0x10000, 0}, {0x20000, 0, 0, 0x20000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        const BuiltFile file = buildFile(data, [&](uint32_t at) {
            Bytes t = trak("vide", 1000, {stsd({visualEntry("mjpa", 8, 8, {})}), pairs("stts", {{2, 40}}),
                                          stsc({{1, 2, 1}}), stsz(8, {0, 0}), numbers("stco", {at})});
            // The matrix of the 'tkhd' right after the 'trak' header: a, b at
            // bytes 48 and 52 of the 'tkhd', c, d at 60 and 64.
            const std::pair<size_t, int32_t> values[] = {{48, c.a}, {52, c.b}, {60, c.c}, {64, c.d}};
            // Writes each value big-endian into the finished track, 8 bytes further on for the
            // 'trak' header. The positions hold for a version-0 'tkhd' only; in version 1 the
            // matrix lies 12 bytes later.
            for (const auto& v : values)
                for (int i = 0; i < 4; ++i)
                    t[8 + v.first + static_cast<size_t>(i)] =
                        static_cast<uint8_t>(static_cast<uint32_t>(v.second) >> (24 - 8 * i));
            return std::vector<Bytes>{t};
        });
        int32_t result = -1;
        auto s = openBytes(file.bytes, "rotated.mp4", &result);
        ASSERT_EQ(result, 0);
        // The rotation is held both by the splitter and in its media format, and the two must
        // agree.
        EXPECT_EQ(s->rotation, c.rotation);
        EXPECT_EQ(s->mediaFormat.video.rotation, c.rotation);
    }
}

// Movie fragments: a movie whose tables are empty, 'trex' defaults, a
// 'tfdt', a run with the first sample's flags and a data offset from the
// 'moof'; a second fragment without 'tfdt' continues the times, and takes
// its sizes from the run and its duration from the 'tfhd'.
TEST(SplitterMp4, MovieFragments)
{
    const Bytes data = frameBytes(3, 40);
    // The defaults for track 1: description 1, a duration of 40, a size of 8 and flags that mark a
    // sample as not a key sample. A fragment falls back on them for what its own boxes leave out.
    auto trex = [] {
        Bytes b;
        for (uint32_t v : {1u, 1u, 40u, 8u, 0x10000u})
            put32(b, v);
        return fullBox("trex", 0, b);
    };
    // Builds one 'moof' and the 'mdat' that follows it. The flags say which optional fields the
    // given bodies hold, so flags and rows must be passed in agreement; nothing here checks that.
    auto fragment = [](uint32_t sequence, const Bytes& tfhdBody, uint32_t tfhdFlags, const Bytes& tfdt,
                       uint32_t trunFlags, const Bytes& trunRows, const Bytes& payload) {
        Bytes mfhd;
        put32(mfhd, sequence);
        Bytes tfhd;
        put32(tfhd, 1);
        tfhd.insert(tfhd.end(), tfhdBody.begin(), tfhdBody.end());
        Bytes tfhdBox = fullBox("tfhd", 0, tfhd);
        // fullBox writes zero flags, so the real ones are set afterwards at bytes 9 to 11 of the
        // box.
        tfhdBox[9] = static_cast<uint8_t>(tfhdFlags >> 16);
        tfhdBox[10] = static_cast<uint8_t>(tfhdFlags >> 8);
        tfhdBox[11] = static_cast<uint8_t>(tfhdFlags);
        // The run's data offset is patched once the 'moof' size is known.
        auto build = [&](uint32_t dataOffset) {
            Bytes trun = trunRows;
            // Flag 1 says that a data offset is present. It follows the sample count, so it lies
            // at bytes 4 to 7 of the rows.
            if (trunFlags & 1)
                for (int i = 0; i < 4; ++i)
                    trun[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(dataOffset >> (24 - 8 * i));
            Bytes trunBox = fullBox("trun", 0, trun);
            trunBox[10] = static_cast<uint8_t>(trunFlags >> 8);
            trunBox[11] = static_cast<uint8_t>(trunFlags);
            std::vector<Bytes> traf = {tfhdBox};
            if (!tfdt.empty())
                traf.push_back(tfdt);
            traf.push_back(trunBox);
            return box("moof", {fullBox("mfhd", 0, mfhd), box("traf", traf)});
        };
        // Built twice: once with an offset of 0 to learn the size, then with the real offset. The
        // field has a fixed width, so the size is the same both times. Counted from the start of
        // the 'moof', the payload begins after the 'moof' and the 8-byte header of the 'mdat'.
        const Bytes moof = build(0);
        return cat({build(static_cast<uint32_t>(moof.size() + 8)), box("mdat", payload)});
    };
    Bytes tfdt;
    put64(tfdt, 400);
    Bytes run1; // count, data offset, first sample flags
    for (uint32_t v : {3u, 0u, 0u})
        put32(run1, v);
    Bytes defaultDuration;
    put32(defaultDuration, 20);
    Bytes run2; // count, data offset, two sizes
    for (uint32_t v : {2u, 0u, 4u, 12u})
        put32(run2, v);
    // The sample tables are present but empty, so each frame has to come from the fragments. The
    // 'mvex' carries the defaults.
    const Bytes moov = box("moov", {mvhd(0),
                                    trak("vide", 1000, {stsd({visualEntry("mjpa", 8, 8, {})}), pairs("stts", {}),
                                                        stsc({}), stsz(0, {}), numbers("stco", {})}),
                                    box("mvex", {trex()})});
    const Bytes bytes = cat({ftyp(), moov,
                             fragment(1, {}, 0x20000, fullBox("tfdt", 1, tfdt), 0x5, run1,
                                      Bytes(data.begin(), data.begin() + 24)),
                             fragment(2, defaultDuration, 0x20008, {}, 0x201, run2,
                                      Bytes(data.begin() + 24, data.end()))});
    int32_t result = -1;
    auto s = openBytes(bytes, "fragments.mp4", &result);
    ASSERT_EQ(result, 0);
    const VQMp4Track& t = *s->tracks[0];
    // The first fragment starts at its 'tfdt' time of 400 and steps by the default 40, ending at
    // 520. The second goes on from there with the 20 of its 'tfhd': 520 and 540.
    EXPECT_EQ(trackTimes(t), (std::vector<int64_t>{400, 440, 480, 520, 540}));
    std::vector<int32_t> sizes;
    std::vector<uint16_t> types;
    for (uint32_t i = 0; i < t.sampleCount; ++i) {
        sizes.push_back(t.entries[i].size);
        types.push_back(t.entries[i].type);
    }
    // Three samples with the default size of 8, then the two sizes listed in the second run.
    EXPECT_EQ(sizes, (std::vector<int32_t>{8, 8, 8, 4, 12}));
    // The first run's own flags of 0 make its first sample a key sample. The second run has no
    // such field, so its first sample takes the default and is none.
    EXPECT_EQ(types, (std::vector<uint16_t>{16, 17, 17, 17, 17}));
    const std::vector<DeliveredFrame> frames = ReadAllFrames(*s);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[1].payload, Bytes(data.begin() + 8, data.begin() + 16));
    // The second payload starts at byte 24 of the data and its first sample has 4 bytes, so the
    // last frame runs from byte 28 to the end.
    EXPECT_EQ(frames[4].payload, Bytes(data.begin() + 28, data.end()));
}

// A fragmented file whose walk stops at a damaged box (an 'mdat' claiming
// more than the file) still yields every fragment, found through its 'mfra'.
TEST(SplitterMp4, FragmentsFoundThroughRandomAccessBox)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string path = FfmpegFixture("fragmented.mp4", std::string(kH264Input) +
                                                                 "-movflags frag_keyframe+empty_moov -f mp4");
    ASSERT_FALSE(path.empty());
    Bytes bytes = ReadWholeFile(path);
    int32_t result = -1;
    auto whole = OpenSplitter<VQPlayerSplitterMP4>(path, &result);
    ASSERT_EQ(result, 0);
    const std::vector<DeliveredFrame> expected = ReadAllFrames(*whole);
    const std::vector<TreeBox> boxes = parseBoxes(bytes, 0, bytes.size());
    // Adds up the full sizes of the boxes before the first 'mdat', header included, which gives
    // the file offset of that box's size field.
    size_t at = 0;
    for (const TreeBox& b : boxes) {
        if (b.type == "mdat")
            break;
        at += 8 + b.body.size() + b.prefix.size() + writeBoxes(b.children).size();
    }
    ASSERT_LT(at, bytes.size() / 2); // the first 'mdat', with fragments after it
    // Sets the size to 0x7FFFFFFF, about 2 GiB and far more than the file holds. Only the size
    // changes; the media bytes and the later fragments stay as they were, so the frames can be
    // compared with those of the whole file.
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = i == 0 ? 0x7F : 0xFF;
    auto damaged = openBytes(bytes, "damaged_fragments.mp4", &result);
    ASSERT_EQ(result, 0);
    const std::vector<DeliveredFrame> frames = ReadAllFrames(*damaged);
    EXPECT_EQ(frames.size(), expected.size());
    EXPECT_EQ(StoredMd5s(frames, false), StoredMd5s(expected, false));
    EXPECT_EQ(StoredMd5s(frames, true), StoredMd5s(expected, true));
}

// Samples that do not lie wholly inside the file leave the index; those
// before them stay.
TEST(SplitterMp4, SamplesPastTheEndAreDropped)
{
    const Bytes data = frameBytes(4, 30);
    // The body of a 'co64' box without version and flags: a count of 2, then the two offsets. The
    // first offset is filled in once buildFile tells where the data lies.
    Bytes farChunk; // a chunk just below the largest 64-bit offset
    put32(farChunk, 2);
    put64(farChunk, 0);
    // Two samples of 7 bytes still end below the largest signed 64-bit value, so they are dropped
    // for lying past the file and not because a sum overflowed.
    put64(farChunk, 0x7FFFFFFFFFFFFFF0u);
    BuiltFile file = buildFile(data, [&](uint32_t at) {
        // Writes the data's offset over the zero placeholder, big-endian, just after the 4-byte
        // count.
        for (int i = 0; i < 8; ++i)
            farChunk[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(at) >> (56 - 8 * i));
        return std::vector<Bytes>{trak("vide", 1000, {stsd({visualEntry("mjpa", 8, 8, {})}), pairs("stts", {{4, 40}}),
                                                      stsc({{1, 2, 1}}), stsz(0, {10, 20, 7, 7}),
                                                      fullBox("co64", 0, farChunk)})};
    });
    int32_t result = -1;
    auto s = openBytes(file.bytes, "far.mp4", &result);
    ASSERT_EQ(result, 0);
    // The first chunk's samples of 10 and 20 bytes fill the 30 bytes of data exactly, so a sample
    // that ends where the data ends is kept.
    EXPECT_EQ(s->tracks[0]->sampleCount, 2u);
    EXPECT_EQ(s->extent, 2);
    ExerciseSplitter(*s);
}

// Pairs a video and an audio description per case and checks the resulting format, then reads both
// frames to show that the description does not disturb the sample tables.
TEST(SplitterMp4, SampleDescriptions)
{
    const Bytes data = frameBytes(2, 100);
    const Bytes sps = {0, 0, 0, 0};
    // avcC with a 2-byte length size and no parameter sets.
    const Bytes avcC = box("avcC", Bytes{1, 0x42, 0xC0, 0x1E, 0xFD, 0xE0, 0});
    const struct {
        const char* name;
        Bytes video;
        Bytes audio;
        uint32_t videoCodec;
        uint32_t audioCodec;
        // The width in bytes of the length ahead of each NAL unit, taken from the 'avcC'; it is 0
        // for descriptions without one.
        int32_t nalLengthSize;
        // The first case expects 48000 although its entry says 22050: the configuration inside the
        // 'esds' takes precedence. Without such a configuration the entry's rate is used.
        int32_t sampleRate;
        // The other three cases give 3 for an entry with two channels and 4 for one channel. The
        // first expects 3 although its entry says one channel, because the configuration decides
        // here as well.
        int32_t layout;
    } cases[] = {
        {"avc1", visualEntry("avc1", 320, 240, {avcC}), audioEntry("mp4a", 1, 16, 22050, {esds(0x40, 5, {0x11, 0x90})}),
         kVQCodecH264, kVQCodecAAC, 2, 48000, 3},
        {"avc1-pasp-first", visualEntry("avc1", 320, 240, {box("pasp", Bytes(8, 0)), avcC}),
         audioEntry("mp4a", 2, 8, 8000, {}), kVQCodecH264, VQFourCC("MP4A"), 2, 8000, 3},
        {"mp4v-mp3", visualEntry("mp4v", 320, 240, {esds(0x20, 4, {})}), audioEntry("mp4a", 1, 16, 44100, {esds(0x6B, 5, {})}),
         kVQCodecMPG4, kVQCodecMP3, 0, 44100, 4},
        {"unknown", visualEntry("s263", 320, 240, {}), audioEntry("samr", 1, 16, 8000, {}),
         VQFourCC("S263"), VQFourCC("SAMR"), 0, 8000, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The movie header and the video track use version 1 with 64-bit times and the audio track
        // version 0, so both layouts are parsed in one file.
        const BuiltFile file = buildFile(data, [&](uint32_t at) {
            return std::vector<Bytes>{
                trak("vide", 1000, {stsd({c.video}), pairs("stts", {{1, 40}}), stsc({{1, 1, 1}}), stsz(10, {0}),
                                    numbers("stco", {at})}, 1),
                trak("soun", 1000, {stsd({c.audio}), pairs("stts", {{1, 40}}), stsc({{1, 1, 1}}), stsz(10, {0}),
                                    numbers("stco", {at + 10})}),
            };
        }, 1);
        int32_t result = -1;
        auto s = openBytes(file.bytes, "descriptions.mp4", &result);
        ASSERT_EQ(result, 0);
        // The duration comes after two 64-bit dates, so a parser using the version-0 positions
        // would read something else here.
        EXPECT_EQ(s->movieHeader.duration, 5000u);
        EXPECT_EQ(s->mediaFormat.video.codec, c.videoCodec);
        EXPECT_EQ(s->mediaFormat.audio.codec, c.audioCodec);
        EXPECT_EQ(s->nalLengthSize, c.nalLengthSize);
        EXPECT_EQ(s->mediaFormat.audio.sampleRate, c.sampleRate);
        EXPECT_EQ(s->mediaFormat.audio.channelLayout, c.layout);
        EXPECT_EQ(s->mediaFormat.video.width, 320);
        const std::vector<DeliveredFrame> frames = ReadAllFrames(*s);
        ASSERT_EQ(frames.size(), 2u);
        // The picture takes the first 10 bytes of the data and the sound the next 10; the second
        // frame delivered is the sound.
        EXPECT_EQ(frames[1].payload, Bytes(data.begin() + 10, data.begin() + 20));
    }
}

// Each case damages one thing in a file that is otherwise like the good one, and opening must
// report E_VQ_FAIL. The good file is opened at the end to show that the shared parts are not what
// makes the others fail.
TEST(SplitterMp4, FilesThatDoNotOpen)
{
    const Bytes data = frameBytes(3, 64);
    auto track = [](uint32_t at, std::vector<Bytes> extra = {}) {
        std::vector<Bytes> tables = {stsd({visualEntry("mjpa", 8, 8, {})}), pairs("stts", {{2, 40}}),
                                     stsc({{1, 2, 1}}), stsz(8, {0, 0}), numbers("stco", {at})};
        tables.insert(tables.end(), extra.begin(), extra.end());
        return trak("vide", 1000, tables);
    };
    const Bytes good = buildFile(data, [&](uint32_t at) { return std::vector<Bytes>{track(at)}; }).bytes;
    Bytes hugeCount; // 'stts' claiming 4 billion pairs in a small box
    {
        Bytes body;
        // The body claims 4294967295 pairs but holds one. The count has to be measured against the
        // size of the box, not trusted as an amount to read or allocate.
        put32(body, 0xFFFFFFFFu);
        put32(body, 1);
        put32(body, 40);
        hugeCount = buildFile(data, [&](uint32_t at) {
                        return std::vector<Bytes>{trak("vide", 1000, {stsd({visualEntry("mjpa", 8, 8, {})}),
                                                                     fullBox("stts", 0, body), stsc({{1, 2, 1}}),
                                                                     stsz(8, {0, 0}), numbers("stco", {at})})};
                    }).bytes;
    }
    Bytes constantHuge; // constant-size samples that cannot fit in the file
    {
        Bytes body;
        // A constant size of 1000 with 2147483647 samples would need about 2 TB, while the box
        // itself is small and well formed. Only a comparison with the file's size reveals it.
        put32(body, 1000);
        put32(body, 0x7FFFFFFF);
        constantHuge = buildFile(data, [&](uint32_t at) {
                           return std::vector<Bytes>{trak("vide", 1000, {stsd({visualEntry("mjpa", 8, 8, {})}),
                                                                        pairs("stts", {{2, 40}}), stsc({{1, 2, 1}}),
                                                                        fullBox("stsz", 0, body), numbers("stco", {at})})};
                       }).bytes;
    }
    // A size of 0 means that the box reaches to the end of the file, so the 'moov' bytes behind it
    // count as media data and no movie is found.
    const Bytes zeroMdat = cat({ftyp(), Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, data,
                                box("moov", {mvhd(0), track(24)})});
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", Bytes()},
        {"no-moov", cat({ftyp(), box("mdat", data)})},
        {"short-ftyp", cat({box("ftyp", Bytes(4, 0)), Bytes(good.begin() + 24, good.end())})},
        {"mdat-size-0-first", zeroMdat},
        {"huge-count", hugeCount},
        {"constant-size-past-file", constantHuge},
        {"stz2-field-7", buildFile(data, [&](uint32_t at) { return std::vector<Bytes>{trak("vide", 1000, {stsd({visualEntry("mjpa", 8, 8, {})}), pairs("stts", {{2, 40}}), stsc({{1, 2, 1}}), stz2(7, {1, 2}), numbers("stco", {at})})}; }).bytes},
        {"bad-esds", buildFile(data, [&](uint32_t at) { return std::vector<Bytes>{trak("vide", 1000, {stsd({visualEntry("mp4v", 8, 8, {fullBox("esds", 0, Bytes{3, 80, 0})})}), pairs("stts", {{2, 40}}), stsc({{1, 2, 1}}), stsz(8, {0, 0}), numbers("stco", {at})})}; }).bytes},
        {"moov-cut-short", Bytes(good.begin(), good.end() - 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as 0, the value for success, so a result that is never set would fail the check
        // below.
        int32_t result = 0;
        auto s = openBytes(c.bytes, c.name, &result);
        EXPECT_EQ(result, E_VQ_FAIL);
        // The splitter object exists after a failed opening too, and must not count itself as
        // open.
        EXPECT_EQ(s->opened, 0);
    }
    int32_t result = -1;
    auto s = openBytes(good, "good.mp4", &result);
    EXPECT_EQ(result, 0);
}

// Sample tables whose values reach the ends of their fields: the sums of
// times and offsets saturate, the file opens and its unreadable frames fail.
TEST(SplitterMp4, ExtremeTableValuesSaturate)
{
    const Bytes data = frameBytes(6, 64);
    const struct {
        const char* name;
        // With a timescale of 1 a tick is a whole second, which makes each table value a thousand
        // times larger in milliseconds.
        uint32_t timescale;
        std::vector<Bytes> tables;
        // In the first case the third sample comes at 40 + 4294967295 seconds; in milliseconds
        // that no longer fits in 32 bits, so the sums must be 64 bits wide. The second case adds a
        // composition offset of 2147483647 seconds to each time.
        std::vector<int64_t> times;
        std::vector<int64_t> offsets; // -1: the table's own, from the data
    } cases[] = {
        {"huge-delta", 1, {pairs("stts", {{1, 40}, {2, 0xFFFFFFFFu}}), stsc({{1, 3, 1}}), stsz(8, {0, 0, 0})},
         {0, 40000, 40000 + 4294967295000}, {-1, -1, -1}},
        {"huge-composition-offset", 1,
         {pairs("stts", {{3, 0xFFFFFFFFu}}), pairs("ctts", {{3, 0x7FFFFFFFu}}), stsc({{1, 3, 1}}),
          stsz(8, {0, 0, 0})},
         {2147483647000, 4294967295000 + 2147483647000, 2 * 4294967295000 + 2147483647000}, {-1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BuiltFile file = buildFile(data, [&](uint32_t at) {
            std::vector<Bytes> tables = {stsd({visualEntry("mjpa", 8, 8, {})})};
            tables.insert(tables.end(), c.tables.begin(), c.tables.end());
            // A case may bring its own 'co64'; the type is found after the 4-byte size of each
            // box. Otherwise a single 'stco' chunk at the data is added.
            bool hasChunks = false;
            for (const Bytes& t : c.tables)
                hasChunks = hasChunks || std::memcmp(t.data() + 4, "co64", 4) == 0;
            if (!hasChunks)
                tables.push_back(numbers("stco", {at}));
            return std::vector<Bytes>{trak("vide", c.timescale, tables)};
        });
        int32_t result = -1;
        auto s = openBytes(file.bytes, "extreme.mp4", &result);
        ASSERT_EQ(result, 0);
        const VQMp4Track& t = *s->tracks[0];
        EXPECT_EQ(trackTimes(t), c.times);
        for (uint32_t i = 0; i < t.sampleCount; ++i) {
            // The three samples are 8 bytes each in one chunk, so entry i lies 8 * i bytes into
            // the data.
            const int64_t own = file.dataOffset + 8 * static_cast<int64_t>(i);
            EXPECT_EQ(t.entries[i].offset, c.offsets[i] < 0 ? own : c.offsets[i]) << i;
        }
        ExerciseSplitter(*s);
    }
}

// Starts from a file with many kinds of tables, so that damage can land in any of them. Opening
// may succeed or fail; what matters is that reading goes through either way and that a failure has
// the expected code.
TEST(SplitterMp4, DamagedFilesNeverCrash)
{
    const Bytes data = frameBytes(4, 4000);
    std::vector<std::pair<uint32_t, uint32_t>> ctts;
    std::vector<uint32_t> sizes;
    // 40 samples with offsets cycling through 0, 40 and 80 and sizes from 20 to 59. The differing
    // values keep the tables from being uniform. Four chunks of 4 samples and three of 8 make up
    // the same 40.
    for (uint32_t i = 0; i < 40; ++i) {
        ctts.push_back({1, (i % 3) * 40});
        sizes.push_back(20 + i);
    }
    const Bytes good = buildFile(data, [&](uint32_t at) {
                           return std::vector<Bytes>{
                               trak("vide", 1000, {stsd({visualEntry("avc1", 8, 8, {box("avcC", Bytes{1, 0x42, 0, 0x1E, 0xFF, 0xE0, 0})})}),
                                                   pairs("stts", {{40, 40}}), pairs("ctts", ctts), stsc({{1, 4, 1}, {5, 8, 1}}),
                                                   stsz(0, sizes), numbers("stco", {at, at + 100, at + 200, at + 300, at + 400, at + 500, at + 600}),
                                                   numbers("stss", {1, 11, 21})}),
                               trak("soun", 8000, {stsd({audioEntry("mp4a", 1, 16, 8000, {esds(0x40, 5, {0x15, 0x88})})}),
                                                   pairs("stts", {{60, 1024}}), stsc({{1, 10, 1}}), stsz(16, std::vector<uint32_t>(60)),
                                                   numbers("stco", {at + 1000, at + 1200, at + 1400, at + 1600, at + 1800, at + 2000})}),
                           };
                       }).bytes;
    int32_t result = -1;
    auto s = openBytes(good, "good.mp4", &result);
    ASSERT_EQ(result, 0);
    // 40 pictures and 60 sound frames. This confirms that the undamaged file is read in full,
    // without which the damaged copies would test little.
    EXPECT_EQ(s->extent, 100);
    for (uint32_t seed = 1; seed <= 500; ++seed) {
        auto d = openBytes(Corrupt(good, seed, 1 + seed % 6), "random.mp4", &result);
        // Damage may leave a file that still opens, for instance when it falls in the media data.
        // Its frames are then read, because bad table values may only take effect there.
        if (result == 0)
            ExerciseSplitter(*d);
        else
            EXPECT_EQ(result, E_VQ_FAIL);
    }
    // Every prefix of the file.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        auto d = openBytes(Bytes(good.begin(), good.begin() + cut), "cut.mp4", &result);
        if (result == 0)
            ExerciseSplitter(*d);
    }
}

// Fragmented files (a movie with empty tables, track runs, 'mfra') damaged
// at random and cut anywhere.
TEST(SplitterMp4, DamagedFragmentedFilesNeverCrash)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string path = FfmpegFixture("fragmented.mp4", std::string(kH264Input) +
                                                                 "-movflags frag_keyframe+empty_moov -f mp4");
    ASSERT_FALSE(path.empty());
    const Bytes good = ReadWholeFile(path);
    int32_t result = -1;
    // Fewer rounds than for the small file above; the file made by ffmpeg holds real pictures and
    // sound.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        auto d = openBytes(Corrupt(good, seed, 1 + seed % 6), "random_fragments.mp4", &result);
        if (result == 0)
            ExerciseSplitter(*d);
        else
            EXPECT_EQ(result, E_VQ_FAIL);
    }
    // The larger step keeps the number of cuts moderate for a file of this size. Being odd, it
    // still varies where in a field the cut falls.
    for (size_t cut = 0; cut < good.size(); cut += 331) {
        auto d = openBytes(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)), "cut_fragments.mp4",
                           &result);
        if (result == 0)
            ExerciseSplitter(*d);
    }
}

// The factory gets only a path ending in ".mp4". A valid file is placed there first, so the result
// does not depend on whether the factory looks at the file.
TEST(SplitterMp4, FactoryChoosesItForMp4Names)
{
    const Bytes data = frameBytes(5, 16);
    const BuiltFile file = buildFile(data, [](uint32_t at) {
        return std::vector<Bytes>{trak("vide", 1000, {stsd({visualEntry("mjpa", 8, 8, {})}), pairs("stts", {{1, 40}}),
                                                     stsc({{1, 1, 1}}), stsz(16, {0}), numbers("stco", {at})})};
    });
    const std::string path = TempPath("factory.mp4");
    WriteWholeFile(path, file.bytes);
    std::unique_ptr<VQPlayerSplitterBase> splitter = VQPlayerSplitterCreateByFileName(path.c_str());
    // Must stop the test on null, as the type check below would otherwise report a wrong class
    // when there is no splitter at all.
    ASSERT_NE(splitter, nullptr);
    EXPECT_NE(dynamic_cast<VQPlayerSplitterMP4*>(splitter.get()), nullptr);
    std::remove(path.c_str());
}

} // namespace
