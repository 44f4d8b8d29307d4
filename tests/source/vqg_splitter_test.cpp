// The VQG splitter on files written by the tests: reading both ways, peeks,
// key frames, seeking, positioning, opening rules, and reading on over every
// kind of damage.
#include "source/vqg_splitter.h"

#include "vqg_test_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sys/stat.h>

namespace {

using namespace vqgtest;

// Writes VQG streams whose packets are known, opens them through the file-name factory and
// compares what the splitter delivers with what was stored. Both sides are brought into the form
// of a Delivered: expectedFrames builds it from the stored packets, readAll from the splitter's
// frames. The splitter keeps a reading position that each read moves, so the order of calls inside
// a test matters, and a backward pass often starts where the forward pass ended. The later tests
// damage the file first and check which packets still come out.
struct Delivered {
    int64_t position;
    int32_t type;
    int64_t timestamp;
    Bytes payload;
    bool operator==(const Delivered&) const = default;
};

// GoogleTest finds this function by the type's namespace when a comparison fails. Only the
// payload's size is printed, so two frames that differ just in their payload bytes look the same
// in the message.
void PrintTo(const Delivered& d, std::ostream* out)
{
    *out << "{" << d.position << " type " << d.type << " t " << d.timestamp << " bytes " << d.payload.size() << "}";
}

// Time of the last packet of type 16 or 17.
int64_t lastReferenceTime(const std::vector<StoredPacket>& packets)
{
    // The search runs from the end in file order and passes over audio and bi-predicted packets.
    // It gives -1 when there is no reference packet.
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
        if (it->frame.type == kVQFrameKey || it->frame.type == kVQFramePredicted)
            return it->frame.timestamp;
    }
    return -1;
}

// Gives null when the factory finds no splitter for the file, as a dynamic_cast of null is null,
// and also when the splitter is of another type. Tests for files that must not open rely on this.
std::unique_ptr<VQPlayerSplitterVQG> openFile(const std::string& name, const Bytes& bytes)
{
    std::unique_ptr<VQPlayerSplitterBase> splitter =
        VQPlayerSplitterCreateByFileName(saveFile(name, bytes).c_str());
    return std::unique_ptr<VQPlayerSplitterVQG>(dynamic_cast<VQPlayerSplitterVQG*>(splitter.release()));
}

VQFrame freshFrame()
{
    VQFrame frame;
    VQFramePrepare(&frame);
    return frame;
}

// Copies the payload out of the frame, because the callers hand the same frame to the next read.
Delivered delivered(const VQFrame& f)
{
    return {f.position, f.packet.type, f.packet.timestamp,
            Bytes(f.packet.payload.data, f.packet.payload.data + f.packet.payload.len)};
}

// Every frame forwards from the position, or backwards to the start; the
// count is bounded so that a splitter that stops moving fails the test
// instead of hanging it.
std::vector<Delivered> readAll(VQPlayerSplitterBase* splitter, bool backward, int32_t* last = nullptr)
{
    std::vector<Delivered> out;
    VQFrame frame = freshFrame();
    int32_t result = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        // A result of 0 is a frame, and anything else ends the loop and is handed out through
        // last. If the bound ends the loop instead, last is 0, so a test that expects E_VQ_END
        // fails.
        result = backward ? splitter->ReadPrevFrame(&frame) : splitter->ReadNextFrame(&frame);
        if (result != 0)
            break;
        out.push_back(delivered(frame));
    }
    if (last)
        *last = result;
    return out;
}

// The splitter counts time from its first key packet, so firstTimestamp is taken off the stored
// times. The shift moves the offsets when other bytes were put in front of the stream.
std::vector<Delivered> expectedFrames(const std::vector<StoredPacket>& packets, int64_t firstTimestamp = 0,
                                      int64_t shift = 0)
{
    std::vector<Delivered> out;
    for (const StoredPacket& p : packets)
        out.push_back({p.offset + shift, p.frame.type, p.frame.timestamp - firstTimestamp, p.frame.payload});
    return out;
}

std::vector<Delivered> reversed(std::vector<Delivered> frames)
{
    std::reverse(frames.begin(), frames.end());
    return frames;
}

class VqgSplitterTest : public testing::Test {
protected:
    // Sixty pictures with a key picture every 12 and audio in between make 120 packets. A fatal
    // failure in SetUp keeps the test body from running, so the bodies use splitter without
    // checking it for null.
    void SetUp() override
    {
        file = writeStream(makeStream(60, 12, true), &packets);
        splitter = openFile("stream.vqg", file);
        ASSERT_NE(splitter, nullptr);
    }
    Bytes file;
    std::vector<StoredPacket> packets;
    std::unique_ptr<VQPlayerSplitterVQG> splitter;
};

TEST_F(VqgSplitterTest, OpensAndReadsEveryPacketBothWays)
{
    EXPECT_EQ(splitter->opened, 1);
    EXPECT_EQ(splitter->extent, static_cast<int64_t>(file.size()));
    // The pictures are numbered 0 to 59 and 40 ms apart. Number 59 does not count, so the duration
    // is the time of number 58, which is 2320 ms.
    EXPECT_EQ(splitter->duration, 58 * 40); // the last frame is bi-predicted
    EXPECT_EQ(splitter->duration, lastReferenceTime(packets));
    EXPECT_EQ(splitter->firstOffset, 0);
    EXPECT_EQ(splitter->mediaFormat.video.codec, kCodecH264);
    EXPECT_EQ(splitter->mediaFormat.video.frameDuration, 40);
    EXPECT_EQ(splitter->mediaFormat.audio.codec, kCodecPcmA);

    int32_t last = 0;
    EXPECT_EQ(readAll(splitter.get(), false, &last), expectedFrames(packets));
    EXPECT_EQ(last, E_VQ_END);
    // There is no SetPosition in between: the forward pass has left the splitter at the end of the
    // file, which is where the backward pass has to start.
    EXPECT_EQ(readAll(splitter.get(), true, &last), reversed(expectedFrames(packets)));
    EXPECT_EQ(last, E_VQ_END); // at the first key packet nothing lies before

    // Tags, formats and capture times of the delivered frames.
    splitter->SetPosition(0);
    VQFrame frame = freshFrame();
    int32_t keys = 0;
    while (splitter->ReadNextFrame(&frame) == 0) {
        if (frame.packet.type == kVQFrameKey) {
            // The tag of a key frame is its picture number, here 0, 12, 24, 36 and 48. Other
            // packets, audio included, have the tag -1.
            EXPECT_EQ(frame.tag, keys * 12);
            ASSERT_NE(frame.format, nullptr);
            EXPECT_EQ(frame.format->video.width, 320);
            // The year 2000 is what a frame without a capture time shows, as the other branch
            // checks, so a different year proves that a time was read.
            EXPECT_NE(frame.captureTime.year, 2000);
            ++keys;
        } else {
            EXPECT_EQ(frame.tag, -1);
            // The same frame object held a key packet before, so each read has to clear the format
            // and the capture time left from it.
            EXPECT_EQ(frame.format, nullptr);
            EXPECT_EQ(frame.captureTime.year, 2000);
        }
    }
    EXPECT_EQ(keys, 5);
}

TEST_F(VqgSplitterTest, StepsPeeksAndKeyFrames)
{
    VQFrame frame = freshFrame();
    // ReadPrevFrame right after ReadNextFrame gives the same packet.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(splitter->ReadNextFrame(&frame), 0);
    const Delivered third = delivered(frame);
    ASSERT_EQ(splitter->ReadPrevFrame(&frame), 0);
    EXPECT_EQ(delivered(frame), third);

    // Peeking walks the packets without reading them and stays before each.
    splitter->SetPosition(0);
    frame = freshFrame();
    for (size_t i = 0; i < 10; ++i) {
        ASSERT_EQ(splitter->PeekNextFrame(&frame), 0);
        EXPECT_EQ(frame.position, packets[i].offset);
        EXPECT_EQ(frame.storedSize, packets[i].size);
        EXPECT_EQ(frame.packet.timestamp, packets[i].frame.timestamp);
        // The source stays in front of the packet just peeked, yet the next peek gives the packet
        // after it: the second call finds packets[1] although the source stood at packets[0].
        EXPECT_EQ(splitter->source->GetPosition(), packets[i].offset);
    }
    // Ten peeks ended in front of packet 9, so the packet before that point is packet 8.
    ASSERT_EQ(splitter->PeekPrevFrame(&frame), 0);
    EXPECT_EQ(frame.position, packets[8].offset);
    EXPECT_EQ(frame.storedSize, packets[8].size);
    // Skipping moves past packet 8, the one just peeked, so the read that follows gives packet 9.
    ASSERT_EQ(splitter->SkipFrame(&frame), 0);
    ASSERT_EQ(splitter->ReadNextFrame(&frame), 0);
    EXPECT_EQ(frame.position, packets[9].offset);

    // Key packets are every 24th packet (video and audio alternate).
    std::vector<int64_t> keyOffsets;
    for (const StoredPacket& p : packets) {
        if (p.frame.type == kVQFrameKey)
            keyOffsets.push_back(p.offset);
    }
    ASSERT_EQ(keyOffsets.size(), 5u);
    // The key packets are numbers 0, 24, 48, 72 and 96. From packet 30 the next one is number 48,
    // which is keyOffsets[2].
    splitter->SetPosition(packets[30].offset);
    ASSERT_EQ(splitter->FindNextKeyFrame(&frame), 0);
    EXPECT_EQ(frame.position, keyOffsets[2]);
    EXPECT_EQ(splitter->source->GetPosition(), keyOffsets[2]);
    // The source stands exactly at key packet 48, which does not count as lying before the
    // position, so the search gives number 24.
    ASSERT_EQ(splitter->FindPrevKeyFrame(&frame), 0);
    EXPECT_EQ(frame.position, keyOffsets[1]);
    EXPECT_EQ(splitter->source->GetPosition(), keyOffsets[1]);
    // Finding a key packet leaves the source in front of it, so reading the next key packet gives
    // that same one and then moves past it.
    ASSERT_EQ(splitter->ReadNextKeyFrame(&frame), 0);
    EXPECT_EQ(frame.position, keyOffsets[1]);
    EXPECT_EQ(delivered(frame).payload, packets[24].frame.payload);
    ASSERT_EQ(splitter->ReadPrevKeyFrame(&frame), 0); // the same key packet again
    EXPECT_EQ(frame.position, keyOffsets[1]);
    // After the backward read the source stands behind the packet it has read, not in front of it.
    EXPECT_EQ(splitter->source->GetPosition(), keyOffsets[1] + packets[24].size);
    // Packet 100 lies behind the last key packet, number 96, so the search runs to the end of the
    // file.
    splitter->SetPosition(packets[100].offset);
    EXPECT_EQ(splitter->FindNextKeyFrame(&frame), E_VQ_END);
    splitter->SetPosition(keyOffsets[0]);
    EXPECT_EQ(splitter->FindPrevKeyFrame(&frame), E_VQ_END);
}

TEST_F(VqgSplitterTest, SetPosition)
{
    VQFrame frame = freshFrame();
    // Negative and too large positions go to the end of the file.
    for (int64_t p : {int64_t{-1}, int64_t{-1000}, static_cast<int64_t>(file.size()) + 5}) {
        splitter->SetPosition(p);
        EXPECT_EQ(splitter->ReadNextFrame(&frame), E_VQ_END);
        ASSERT_EQ(splitter->ReadPrevFrame(&frame), 0);
        EXPECT_EQ(frame.position, packets.back().offset);
    }
    // Inside a packet: forwards the next packet, backwards the previous one.
    splitter->SetPosition(packets[7].offset + 9);
    ASSERT_EQ(splitter->ReadNextFrame(&frame), 0);
    EXPECT_EQ(frame.position, packets[8].offset);
    // The forward read has moved on, so the position is set again. From inside packet 7 neither
    // direction delivers packet 7 itself.
    splitter->SetPosition(packets[7].offset + 9);
    ASSERT_EQ(splitter->ReadPrevFrame(&frame), 0);
    EXPECT_EQ(frame.position, packets[6].offset);
    EXPECT_EQ(delivered(frame).payload, packets[6].frame.payload);
}

TEST(VqgSplitter, SeekTime)
{
    // Ten minutes, a key packet every two seconds: more than the 10.2 s
    // window, so that probing has to correct its guesses.
    std::vector<StoredPacket> packets;
    const Bytes file = writeStream(makeStream(15000, 50, false, 40), &packets, false);
    auto splitter = openFile("seek.vqg", file);
    ASSERT_NE(splitter, nullptr);
    ASSERT_EQ(splitter->duration, lastReferenceTime(packets));
    // Kept in a map so that the times are sorted, which upper_bound below needs.
    std::map<int64_t, int64_t> keyAt; // timestamp -> offset
    for (const StoredPacket& p : packets) {
        if (p.frame.type == kVQFrameKey)
            keyAt[p.frame.timestamp] = p.offset;
    }
    VQFrame frame = freshFrame();
    // The times lie before the start, on a key packet, just beside one and past the end. For
    // example 1999 must give the key packet at 0, 2000 the one at 2000, 123456 the one at 122000,
    // and 10000000 the last one, at 598000.
    for (int64_t t : {int64_t{-5}, int64_t{0}, int64_t{1}, int64_t{1999}, int64_t{2000}, int64_t{123456},
                      int64_t{300000}, int64_t{599000}, int64_t{599959}, int64_t{599960}, int64_t{10000000}}) {
        ASSERT_EQ(splitter->SeekTime(t), 0) << t;
        // The last key packet at or before t, or the first one.
        auto it = keyAt.upper_bound(t);
        // upper_bound finds the first key packet later than t, so the wanted one is just before
        // it. When t lies before them all there is nothing to step back to, and the first key
        // packet is taken.
        const int64_t expected = it == keyAt.begin() ? keyAt.begin()->second : std::prev(it)->second;
        EXPECT_EQ(splitter->source->GetPosition(), expected) << t;
        ASSERT_EQ(splitter->ReadNextFrame(&frame), 0);
        EXPECT_EQ(frame.position, expected);
        EXPECT_EQ(frame.packet.type, kVQFrameKey);
    }
}

TEST(VqgSplitter, OpeningRules)
{
    const std::vector<StreamFrame> frames = makeStream(10, 5, true, 100);
    std::vector<StoredPacket> packets;
    const Bytes stream = writeStream(frames, &packets);

    // A first packet of audio: it is passed over by Open and reading starts
    // at the key packet, but the packet is there, with a negative time.
    const StreamFrame early = {kVQFrameAudio, 0, makePayload(32, 99, 50)};
    Bytes withAudio = buildPacket(early);
    const int64_t audioSize = static_cast<int64_t>(withAudio.size());
    // The stream's times start at 100 ms, after the audio packet's.
    std::vector<StreamFrame> later = frames;
    for (StreamFrame& f : later)
        f.timestamp += 100;
    std::vector<StoredPacket> laterPackets;
    const Bytes laterStream = writeStream(later, &laterPackets);
    withAudio.insert(withAudio.end(), laterStream.begin(), laterStream.end());
    auto audioFirst = openFile("audio_first.vqg", withAudio);
    ASSERT_NE(audioFirst, nullptr);
    EXPECT_EQ(audioFirst->firstOffset, audioSize);
    EXPECT_EQ(audioFirst->firstTimestamp, 100);
    // The stored times are counted from the key packet at 100 ms, and the offsets move by the
    // audio packet that was put in front.
    EXPECT_EQ(readAll(audioFirst.get(), false), expectedFrames(laterPackets, 100, audioSize));
    // Position 0 lies before firstOffset and can still be read from. The audio packet's stored
    // time of 0 becomes 0 - 100 = -100 ms.
    audioFirst->SetPosition(0);
    VQFrame frame = freshFrame();
    ASSERT_EQ(audioFirst->ReadNextFrame(&frame), 0);
    EXPECT_EQ(frame.packet.timestamp, -100);
    EXPECT_EQ(frame.packet.type, kVQFrameAudio);

    // A file of one key packet opens.
    const Bytes single = buildPacket(frames[0], kVqgFlagMediaFormat);
    auto one = openFile("single.vqg", single);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->duration, 0);
    EXPECT_EQ(readAll(one.get(), false).size(), 1u);

    // Files that do not open.
    Bytes keyWithoutFormat;
    // The packets are built without the media format flag, so the file has key packets but nothing
    // that describes its video.
    for (const StreamFrame& f : frames)
        for (uint8_t b : buildPacket(f))
            keyWithoutFormat.push_back(b);
    Bytes keyTooLate(2 * 1024 * 1024, 0x55);
    keyTooLate.insert(keyTooLate.end(), stream.begin(), stream.end());
    // The stream starts at 2,097,152 - 131,072 = 1,966,080 bytes here and is found, while at
    // 2,097,152 in the file above it is not. The limit of the search on opening lies between the
    // two.
    Bytes keyJustInTime(2 * 1024 * 1024 - 2 * 65536, 0x55);
    keyJustInTime.insert(keyJustInTime.end(), stream.begin(), stream.end());
    const struct {
        const char* name;
        Bytes bytes;
        bool opens;
    } cases[] = {
        {"empty.vqg", {}, false},
        {"no_format.vqg", keyWithoutFormat, false},
        {"garbage.vqg", Bytes(5000, 0), false},
        {"late_key.vqg", keyTooLate, false},
        {"in_time.vqg", keyJustInTime, true},
        {"only_audio.vqg", buildPacket(early, kVqgFlagMediaFormat), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openFile(c.name, c.bytes) != nullptr, c.opens) << c.name;
}

TEST(VqgSplitter, FactoryChoosesByContentWhateverTheName)
{
    std::vector<StoredPacket> packets;
    const Bytes stream = writeStream(makeStream(4, 2, false, 50), &packets, false);
    const struct {
        const char* name;
        bool opens;
    } cases[] = {
        {"clip.vqg", true},
        {"clip.AVI", true},
        {"clip", true},
        {"dir.avi/clip", true},
        {"clip.avi", true}, // VQG content under other containers' names
        {"clip.mp4", true},
        {"clip.mkv", true},
    };
    for (const auto& c : cases) {
        std::string path = testing::TempDir() + "vq_factory_" + c.name;
        // The prefix goes in front of the whole name, so dir.avi/clip needs a directory called
        // vq_factory_dir.avi. The result of mkdir is not looked at, as the directory may be left
        // from an earlier run; if it is missing, fopen fails below.
        if (std::string(c.name).find('/') != std::string::npos)
            ::mkdir((testing::TempDir() + "vq_factory_dir.avi").c_str(), 0755);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        std::fwrite(stream.data(), 1, stream.size(), file);
        // The file must be closed before the factory opens it, or its bytes could still sit in the
        // stdio buffer.
        std::fclose(file);
        std::unique_ptr<VQPlayerSplitterBase> splitter = VQPlayerSplitterCreateByFileName(path.c_str());
        EXPECT_EQ(splitter != nullptr, c.opens) << c.name;
        if (splitter) {
            EXPECT_NE(dynamic_cast<VQPlayerSplitterVQG*>(splitter.get()), nullptr);
        }
    }
    EXPECT_EQ(VQPlayerSplitterCreateByFileName("VQ://camera.vqg"), nullptr);
    EXPECT_EQ(VQPlayerSplitterCreateByFileName((testing::TempDir() + "absent.vqg").c_str()), nullptr);

    const struct {
        const char* name;
        const char* extension;
    } extensions[] = {
        {"a/b/c.vqg", "vqg"}, {"a\\b.x\\c", ""}, {"c.tar.gz", "gz"}, {"noext", ""}, {"dir.avi/", ""},
        {"x.", ""},
    };
    // Only a dot behind the last slash or backslash counts, and of several dots the last one:
    // c.tar.gz gives gz, while the dot in a\b.x\c belongs to a directory. EXPECT_STREQ tells null
    // from an empty string, so a name without an extension must give "".
    for (const auto& e : extensions)
        EXPECT_STREQ(VQSplitterFileExtension(e.name), e.extension) << e.name;
}

// --- damage ---

struct Damage {
    const char* name;
    // Changes the file; returns the indexes of the packets still readable.
    // Packets from the one at *moved on lie behind inserted bytes.
    std::set<size_t> (*apply)(Bytes& file, const std::vector<StoredPacket>& packets, size_t* moved);
};

std::set<size_t> allBut(size_t n, std::initializer_list<size_t> gone)
{
    std::set<size_t> out;
    for (size_t i = 0; i < n; ++i)
        out.insert(i);
    for (size_t g : gone)
        out.erase(g);
    return out;
}

// The packet offsets given to each function are those of the undamaged file. They hold only up to
// the point of an insertion, so a function that inserts bytes also sets moved.
const Damage kDamages[] = {
    {"garbage between packets",
     [](Bytes& file, const std::vector<StoredPacket>& p, [[maybe_unused]] size_t* moved) {
         // Foreign bytes with false start codes, and a false packet header.
         const Bytes junk = {0, 0, 1, 0xFA, 0x10, 0x01, 0x77, 0, 0, 1, 0xFA, 0xFF, 0, 0, 0, 1, 0xFA};
         // The 17 bytes end in a start code directly in front of packet 9's own. The search has to
         // go on from inside the false header, or it would run past the real packet.
         file.insert(file.begin() + p[9].offset, junk.begin(), junk.end());
         *moved = 9;
         return allBut(p.size(), {});
     }},
    {"bytes flipped in a header",
     [](Bytes& file, const std::vector<StoredPacket>& p, [[maybe_unused]] size_t* moved) {
         // Flipping a bit changes the byte whatever its value was, so the damage cannot turn out
         // to be none.
         file[static_cast<size_t>(p[5].offset + 2)] ^= 0x10; // start code
         file[static_cast<size_t>(p[11].offset + 5)] ^= 0x01; // flags marker
         return allBut(p.size(), {5, 11});
     }},
    {"trailer disagrees",
     [](Bytes& file, const std::vector<StoredPacket>& p, [[maybe_unused]] size_t* moved) {
         // The header of packet 20 is still intact and only the last byte of the packet differs.
         // The packet must not be delivered, and reading must go on with packet 21.
         file[static_cast<size_t>(p[20].offset + p[20].size - 1)] ^= 0x04;
         return allBut(p.size(), {20});
     }},
    {"length past the end",
     [](Bytes& file, const std::vector<StoredPacket>& p, [[maybe_unused]] size_t* moved) {
         // Sets a byte of the length field so that the packet claims to reach far beyond the file.
         // A reader that jumped by this length would lose packets 31 and later, which are expected
         // here.
         file[static_cast<size_t>(p[30].offset + 10)] = 0x7F;
         return allBut(p.size(), {30});
     }},
    {"zeroed run over several packets",
     [](Bytes& file, const std::vector<StoredPacket>& p, [[maybe_unused]] size_t* moved) {
         // The run starts three bytes into packet 40 and ends after the first seven bytes of
         // packet 43. Packets 41 and 42 are wiped out whole, the other two lose part of their
         // headers, and packet 44 is the next one to be read.
         std::fill(file.begin() + p[40].offset + 3, file.begin() + p[43].offset + 7, 0);
         return allBut(p.size(), {40, 41, 42, 43});
     }},
    {"cut inside the last packet",
     [](Bytes& file, const std::vector<StoredPacket>& p, [[maybe_unused]] size_t* moved) {
         file.resize(static_cast<size_t>(p.back().offset + p.back().size / 2));
         return allBut(p.size(), {p.size() - 1});
     }},
    {"cut inside a trailer",
     [](Bytes& file, const std::vector<StoredPacket>& p, [[maybe_unused]] size_t* moved) {
         // Only the last two bytes are missing, so the payload is complete, but a packet without
         // its whole trailer is not delivered.
         file.resize(static_cast<size_t>(p.back().offset + p.back().size - 2));
         return allBut(p.size(), {p.size() - 1});
     }},
    {"long garbage run",
     [](Bytes& file, const std::vector<StoredPacket>& p, [[maybe_unused]] size_t* moved) {
         // i * 7 repeats after 256 bytes, and i >> 9 adds one more after each 512 bytes, so the
         // long run is not one short pattern over and over.
         Bytes junk(300000);
         for (size_t i = 0; i < junk.size(); ++i)
             junk[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
         file.insert(file.begin() + p[50].offset, junk.begin(), junk.end());
         *moved = 50;
         return allBut(p.size(), {});
     }},
};

TEST(VqgSplitter, ReadsOnOverDamageBothWays)
{
    std::vector<StoredPacket> packets;
    const Bytes clean = writeStream(makeStream(40, 10, true, 200), &packets);
    for (const Damage& damage : kDamages) {
        Bytes file = clean;
        // This start value means that no packet has moved, since no index reaches it. The damages
        // that cut the file leave it so, and their negative growth is then not applied to an
        // offset.
        size_t moved = packets.size();
        const std::set<size_t> alive = damage.apply(file, packets, &moved);
        const int64_t grown = static_cast<int64_t>(file.size()) - static_cast<int64_t>(clean.size());
        std::vector<Delivered> expected;
        for (size_t i : alive) {
            const StoredPacket& p = packets[i];
            // With the 17 bytes put in front of packet 9, packet 8 is expected at its old offset
            // and packet 9 at its old offset plus 17.
            expected.push_back({p.offset + (i >= moved ? grown : 0), p.frame.type, p.frame.timestamp,
                                p.frame.payload});
        }
        auto splitter = openFile("damaged.vqg", file);
        ASSERT_NE(splitter, nullptr) << damage.name;
        int32_t last = 0;
        EXPECT_EQ(readAll(splitter.get(), false, &last), expected) << damage.name;
        EXPECT_EQ(last, E_VQ_END) << damage.name;
        // The backward pass starts at the very end of the file, so in the cut files it first has
        // to get over the broken last packet.
        splitter->SetPosition(splitter->extent);
        EXPECT_EQ(readAll(splitter.get(), true, &last), reversed(expected)) << damage.name;
        EXPECT_EQ(last, E_VQ_END) << damage.name;
    }
}

TEST(VqgSplitter, RandomCorruptionNeverHangsOrInventsFrames)
{
    // Packets with digests, so that every payload that comes out is one
    // that went in, whatever the damage.
    const std::vector<StreamFrame> frames = makeStream(80, 8, true, 150);
    Bytes clean;
    // A set is enough here, because the test asks only whether a payload was ever written and not
    // at which position it belongs.
    std::set<Bytes> payloads;
    for (size_t i = 0; i < frames.size(); ++i) {
        const int32_t flags = kVqgFlagDigest | (frames[i].type == kVQFrameKey ? kVqgFlagMediaFormat : 0);
        const Bytes packet = buildPacket(frames[i], flags);
        clean.insert(clean.end(), packet.begin(), packet.end());
        payloads.insert(frames[i].payload);
    }
    // The seed is fixed and the standard defines what mt19937 returns for it, so the round number
    // in a failure message leads back to the same damage.
    std::mt19937 random(20130517);
    for (int round = 0; round < 150; ++round) {
        Bytes file = clean;
        const int edits = 1 + static_cast<int>(random() % 6);
        // A cut at position 0 empties the file. The loop then has to stop, as the remainder by
        // file.size() would divide by zero.
        for (int e = 0; e < edits && !file.empty(); ++e) {
            const size_t at = random() % file.size();
            switch (random() % 5) {
            case 0:
                file[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                break;
            case 1:
                file.resize(at);
                break;
            case 2:
                std::fill(file.begin() + static_cast<std::ptrdiff_t>(at),
                          file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + random() % 3000)), 0);
                break;
            case 3: {
                Bytes junk(random() % 500);
                // At least a quarter of the bytes are zero, which makes beginnings of start codes
                // more likely than in evenly spread bytes.
                for (uint8_t& b : junk)
                    b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
                file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
                break;
            }
            default:
                file.erase(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + random() % 400)));
                break;
            }
        }
        auto splitter = openFile("random.vqg", file);
        // The damage may take away what a file needs to open, so a round without a splitter is
        // passed over and is not a failure.
        if (!splitter)
            continue;
        const std::vector<Delivered> forward = readAll(splitter.get(), false);
        for (size_t i = 0; i < forward.size(); ++i) {
            EXPECT_TRUE(payloads.count(forward[i].payload)) << round;
            if (i > 0) {
                // Positions that strictly rise rule out that a packet comes twice or that the
                // reader turns back.
                EXPECT_GT(forward[i].position, forward[i - 1].position) << round;
            }
        }
        // A negative position stands for the end of the file, so the backward pass does not depend
        // on where the forward pass stopped.
        splitter->SetPosition(-1);
        const std::vector<Delivered> backward = readAll(splitter.get(), true);
        for (size_t i = 0; i < backward.size(); ++i) {
            EXPECT_TRUE(payloads.count(backward[i].payload)) << round;
            if (i > 0) {
                EXPECT_LT(backward[i].position, backward[i - 1].position) << round;
            }
        }
        VQFrame frame = freshFrame();
        // The results are not compared, because the right answer depends on the damage. The calls
        // only have to come back, for times before, inside and far beyond the stream.
        for (int64_t t : {int64_t{-1}, int64_t{700}, int64_t{1700}, int64_t{99999}}) {
            splitter->SeekTime(t);
            splitter->FindPrevKeyFrame(&frame);
            splitter->ReadNextKeyFrame(&frame);
        }
        // Adding one lets the position fall on the end of the file as well, and it keeps the
        // divisor above zero.
        splitter->SetPosition(static_cast<int64_t>(random() % (file.size() + 1)));
        splitter->PeekPrevFrame(&frame);
        splitter->PeekNextFrame(&frame);
    }
}

} // namespace
