// Telling files apart by content: files of every kind made by ffmpeg (and the
// AVS reference streams, and VQG written by the engine) are recognised under
// their own name, a wrong one and none; look-alikes are not taken for another
// kind.
#include "source/container_probe.h"
#include "source/splitter_base.h"

#include "tests/codec/ffmpeg_tool.h"
#include "tests/source/vqg_test_stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace vqgtest;

namespace {

// Checks that the container kind is decided from a file's first bytes, with the extension as a
// fallback. Sample files are made or loaded, cut to their head by readHead and passed to
// VQProbeContainer through probe, under right, wrong and missing extensions. Two more transport
// stream layouts are derived in memory from the plain one. A second test feeds bytes that resemble
// a known kind, and the last goes through the splitter factory with files on disk, checking the
// reason and kind it reports.
std::vector<uint8_t> readHead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() > static_cast<size_t>(kContainerProbeBytes))
        bytes.resize(kContainerProbeBytes);
    return bytes;
}

// A null extension stands for a file without a name. The head's length is passed along, so an
// empty vector is a valid input.
VQContainer probe(const std::vector<uint8_t>& head, const char* extension)
{
    return VQProbeContainer(head.data(), static_cast<int32_t>(head.size()), extension).container;
}

// A transport stream with a 4-byte time code before every packet (BDAV).
std::vector<uint8_t> withTimeCodes(const std::vector<uint8_t>& ts)
{
    std::vector<uint8_t> out;
    // A packet cut off at the end of the head is left out: 400 bytes hold two whole packets, which
    // become 2 * 192 = 384 bytes.
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        // The code carries the low 16 bits of the packet's offset, so it changes from packet to
        // packet: offset 376 (0x178) gives 0x40, 0, 0x01, 0x78.
        const uint8_t code[4] = {0x40, 0, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
        out.insert(out.end(), code, code + 4);
        out.insert(out.end(), ts.begin() + static_cast<std::ptrdiff_t>(at), ts.begin() + static_cast<std::ptrdiff_t>(at + 188));
    }
    return out;
}

// 16 Reed-Solomon bytes after every packet.
std::vector<uint8_t> withParity(const std::vector<uint8_t>& ts)
{
    std::vector<uint8_t> out;
    // Puts the sync bytes 188 + 16 = 204 apart; as above, an incomplete last packet is dropped.
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        out.insert(out.end(), ts.begin() + static_cast<std::ptrdiff_t>(at), ts.begin() + static_cast<std::ptrdiff_t>(at + 188));
        // The filling is constant, not computed parity, and differs from the sync byte 0x47, so it
        // adds no false sync positions.
        out.insert(out.end(), 16, 0xA5);
    }
    return out;
}

} // namespace

TEST(ContainerProbe, FilesOfEveryKindAreKnownByContentWhateverTheirName)
{
    fixture::TempDir dir;
    // testsrc and sine have no end of their own, so -t is what makes ffmpeg finish; 0.6 s at 25
    // frames a second is 15 pictures.
    const std::string src = "-f lavfi -i testsrc=size=160x120:rate=25 -t 0.6";
    const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.6";
    const struct {
        const char* file;
        std::string args;
        VQContainer kind;
    } made[] = {
        {"a.mp4", src + " -c:v libx264 -f mp4", VQContainer::MP4},
        {"a.mov", src + " -c:v libx264 -f mov", VQContainer::MP4},
        {"a.m4a", sound + " -c:a aac -f ipod", VQContainer::MP4},
        {"frag.mp4", src + " -c:v libx264 -movflags frag_keyframe+empty_moov -f mp4", VQContainer::MP4},
        {"a.mkv", src + " -c:v libx264 -f matroska", VQContainer::MKV},
        {"m4v.mkv", src + " -c:v mpeg4 -f matroska", VQContainer::MKV},
        {"a.mka", sound + " -c:a ac3 -f matroska", VQContainer::MKV},
        {"a.avi", src + " -c:v mpeg4 -f avi", VQContainer::AVI},
        {"a.ts", src + " -c:v libx264 -f mpegts", VQContainer::TS},
        {"sound.ts", sound + " -c:a mp2 -f mpegts", VQContainer::TS},
        {"a.vob", src + " -c:v mpeg2video -f vob", VQContainer::PS},
        {"a.mpg", src + " -c:v mpeg1video -f mpeg", VQContainer::PS},
        {"a.h264", src + " -c:v libx264 -f h264", VQContainer::H264},
        {"a.hevc", src + " -c:v libx265 -x265-params log-level=none -f hevc", VQContainer::H265},
        {"a.m2v", src + " -c:v mpeg2video -f mpeg2video", VQContainer::MPEGVideo},
        {"a.m4v", src + " -c:v mpeg4 -f m4v", VQContainer::MPEG4Video},
    };
    struct Sample {
        std::string name;
        std::vector<uint8_t> head;
        VQContainer kind;
    };
    std::vector<Sample> samples;
    for (const auto& m : made) {
        const std::string path = dir.File(m.file);
        // Fatal on failure, since the samples need the file just made; an ffmpeg without one of
        // these encoders stops the test here, naming the file.
        ASSERT_TRUE(fixture::Run("ffmpeg -loglevel quiet -y " + m.args + " '" + path + "'")) << m.file;
        samples.push_back({m.file, readHead(path), m.kind});
    }
    // Relies on the loop above having written a.ts. Both derived layouts start from its head,
    // already cut to kContainerProbeBytes, and come out slightly longer than the packets they
    // hold.
    const std::vector<uint8_t> ts = readHead(dir.File("a.ts"));
    samples.push_back({"a.m2ts", withTimeCodes(ts), VQContainer::TS});
    samples.push_back({"a.trp", withParity(ts), VQContainer::TS});
    for (const char* avs : {"cif_ipb_qp30.avs", "qcif_ipb_qp8.avs"})
        samples.push_back({avs, readHead(std::string(VQ_SOURCE_DIR) + "/tests/data/avs/" + avs), VQContainer::AVS});
    // Built in memory without a file, so unlike the samples read from disk it is not shortened by
    // readHead.
    samples.push_back({"a.vqg", writeStream(makeStream(4, 2, true, 50), nullptr, false), VQContainer::VQG});

    for (const Sample& s : samples) {
        // The text after the last dot, without the dot itself, is the form probe is given
        // throughout.
        const std::string extension = s.name.substr(s.name.rfind('.') + 1);
        std::string upper = extension;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The same bytes are probed under each name and the expected kind stays the same, so a
        // name must never overrule content that is recognised.
        EXPECT_EQ(probe(s.head, extension.c_str()), s.kind) << s.name;
        EXPECT_EQ(probe(s.head, upper.c_str()), s.kind) << s.name << " upper case";
        EXPECT_EQ(probe(s.head, nullptr), s.kind) << s.name << " without a name";
        // For some samples the list includes their own extension, which does no harm as the
        // expected answer is the same.
        for (const char* wrong : {"vqg", "avi", "mp4", "mkv", "ts", "avs", "h264"})
            EXPECT_EQ(probe(s.head, wrong), s.kind) << s.name << " named ." << wrong;
    }
}

TEST(ContainerProbe, LookAlikesAndNoiseAreNotTaken)
{
    const std::vector<uint8_t> text(4000, 't');
    const std::vector<uint8_t> zeros(4000, 0);
    // The MPEG-4 visual-object-sequence code is the AVS sequence header's: a
    // one-byte header followed by the visual object is MPEG-4.
    const std::vector<uint8_t> vos = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x89, 0x13, 0, 0, 1, 0x00,
                                      0, 0, 1, 0x20, 0x00, 0xC4, 0x88, 0xBA, 0x98, 0, 0, 1, 0xB6, 0x10};
    // A WAVE file is RIFF but not AVI; one sync byte is not a stream.
    std::vector<uint8_t> wave = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'};
    // Zeros after the 12-byte header make the head long enough that a short input is not the
    // reason for Unknown.
    wave.resize(400, 0);
    std::vector<uint8_t> oneSync(1000, 0x11);
    // A transport stream repeats 0x47 every 188 bytes; here offset 188 holds 0x11, so the first
    // byte stands alone.
    oneSync[0] = 0x47;
    const struct {
        const char* name;
        // A reference, so the vectors above must outlive the table. The empty one in the last row
        // is a temporary that lives as long as the array.
        const std::vector<uint8_t>& head;
        const char* extension;
        VQContainer kind;
    } cases[] = {
        {"text", text, "mp4", VQContainer::Unknown},
        {"zeros", zeros, "ts", VQContainer::Unknown},
        {"visual object sequence", vos, "avs", VQContainer::MPEG4Video},
        {"wave", wave, "avi", VQContainer::Unknown},
        {"one sync byte", oneSync, "ts", VQContainer::Unknown},
        {"damaged vqg keeps its reader", text, "VQG", VQContainer::VQG},
        {"nothing", {}, nullptr, VQContainer::Unknown},
    };
    // Two rows share the same text bytes: as mp4 they are Unknown, as VQG they are VQG. The name
    // counts only where the content says nothing, and then only for that kind, in upper case too.
    for (const auto& c : cases)
        EXPECT_EQ(probe(c.head, c.extension), c.kind) << c.name;
}

TEST(ContainerProbe, TheFactoryNamesWhyAFileHasNoSplitter)
{
    fixture::TempDir dir;
    const std::string text = dir.File("notes.mp4");
    // Writes 3000 letters t under an mp4 name; the doubled backslash leaves \0 for tr to read as
    // the zero byte.
    ASSERT_TRUE(fixture::Run("head -c 3000 /dev/zero | tr '\\0' 't' > '" + text + "'"));
    const std::string vqg = dir.File("clip.MP4");
    const std::string saved = saveFile("probe_clip.bin", writeStream(makeStream(4, 2, false, 50), nullptr, false));
    // Moves the VQG stream to a name ending in .MP4, so only its content can lead to the right
    // splitter.
    ASSERT_TRUE(fixture::Run("mv '" + saved + "' '" + vqg + "'"));

    int32_t why = -1;
    // Starts as a kind that neither call below should report, so the Unknown check shows that the
    // factory wrote the value.
    VQContainer kind = VQContainer::AVS;
    EXPECT_EQ(VQPlayerSplitterCreateByFileName(text.c_str(), &why, &kind), nullptr);
    EXPECT_EQ(why, kSplitterOpenUnrecognised);
    EXPECT_EQ(kind, VQContainer::Unknown);
    // Leaves out the kind argument, which is optional, and checks that a missing file gets a
    // different reason from an unrecognised one.
    EXPECT_EQ(VQPlayerSplitterCreateByFileName(dir.File("absent").c_str(), &why), nullptr);
    EXPECT_EQ(why, kSplitterOpenNoFile);
    EXPECT_NE(VQPlayerSplitterCreateByFileName(vqg.c_str(), &why, &kind), nullptr);
    EXPECT_EQ(why, kSplitterOpenOk);
    EXPECT_EQ(kind, VQContainer::VQG);
    // Probing by path alone must agree with the kind the factory reported for the same file.
    EXPECT_EQ(VQProbeFile(vqg.c_str()), VQContainer::VQG);
}
