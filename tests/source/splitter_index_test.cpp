// The indexed splitter base on a table built by the test: stepping, key-frame
// search, seeking by time, frame assembly and the merge of stream tables.
#include "source/splitter_index.h"

#include "codec/frame_classify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A type of 0 leaves the frame's kind open, for a test that sets a classifier to fill in when the
// frame is read.
struct FrameSpec {
    uint16_t type;
    int64_t timestamp;
    Bytes bytes;
};

// Writes the frames one after another into a file and indexes them.
class TableSplitter : public VQPlayerSplitterIndexAllFrame {
public:
    // The file is closed before the source opens it, so that the buffered bytes are on disk by
    // then. The name becomes part of the path and the file is truncated here, so splitters with
    // different content that live at the same time need different names.
    explicit TableSplitter(const std::vector<FrameSpec>& frames, const char* name = "table")
    {
        path_ = testing::TempDir() + "vq_index_" + name;
        FILE* file = std::fopen(path_.c_str(), "wb");
        int64_t offset = 0;
        uint32_t ordinals[2] = {0, 0};
        for (const FrameSpec& f : frames) {
            std::fwrite(f.bytes.data(), 1, f.bytes.size(), file);
            VQIndexEntry* e = NewEntry();
            e->type = f.type;
            // Audio goes to stream 1 and the rest to stream 0, and each stream counts its own
            // ordinals. In mixedStream the last entry is number 14 in the table but has ordinal 4
            // in the audio stream.
            e->stream = f.type == kVQFrameAudio ? 1 : 0;
            e->ordinal = ordinals[e->stream]++;
            e->size = static_cast<int32_t>(f.bytes.size());
            e->offset = offset;
            e->timestamp = f.timestamp;
            // Frames lie without gaps, so the running sum of sizes is the offset of the next one:
            // sizes 10 and 11 put the third frame at 21.
            offset += e->size;
            index.push_back(e);
        }
        std::fclose(file);
        source = VQPlayerFileSourceCreate(path_.c_str());
    }
    ~TableSplitter() override { std::remove(path_.c_str()); }

    // The constructor has already built the table and the source, so only the end of the range is
    // set here. A test that appends entries after this call has to raise extent itself.
    int32_t Open() override
    {
        extent = EntryCount();
        opened = 1;
        return 0;
    }

private:
    std::string path_;
};

// The month is a marker: a test that reads into this frame can check that 7 is still there
// afterwards, so reading has not overwritten that part of the capture time.
VQFrame preparedFrame()
{
    VQFrame frame;
    VQFramePrepare(&frame);
    frame.captureTime.month = 7;
    return frame;
}

// Copies the bytes out so that they compare as vectors. A length of 0 gives an empty vector.
Bytes payloadOf(const VQFrame& frame)
{
    return Bytes(frame.packet.payload.data, frame.packet.payload.data + frame.packet.payload.len);
}

// Key frames at 0, 4 and 8 among video every 40 ms and audio between.
std::vector<FrameSpec> mixedStream()
{
    // Audio follows each odd video frame by 20 ms, which makes 15 entries in time order. The key
    // frames, video frames 0, 4 and 8, therefore sit at table positions 0, 6 and 12, at 0, 160 and
    // 320 ms. Payload sizes run from 10 to 19 for video, so a mixed-up frame shows by its length
    // as well as its bytes.
    std::vector<FrameSpec> frames;
    for (int i = 0; i < 10; ++i) {
        const uint16_t type = i % 4 == 0 ? kVQFrameKey : kVQFramePredicted;
        frames.push_back({type, i * 40, Bytes(static_cast<size_t>(10 + i), static_cast<uint8_t>(i))});
        if (i % 2 == 1)
            frames.push_back({kVQFrameAudio, i * 40 + 20, Bytes(4, 0xA0)});
    }
    return frames;
}

// The cursor stands between frames: a read forwards returns the entry at the cursor and then steps
// on, a read backwards steps first and returns the entry it lands on. Running into either end
// returns E_VQ_END and leaves the cursor where it was.
TEST(SplitterIndex, ReadsEveryFrameBothWays)
{
    const std::vector<FrameSpec> specs = mixedStream();
    TableSplitter splitter(specs);
    ASSERT_EQ(splitter.Open(), 0);
    const int32_t n = splitter.EntryCount();
    VQFrame frame = preparedFrame();
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(splitter.ReadNextFrame(&frame), 0);
        EXPECT_EQ(frame.position, i);
        EXPECT_EQ(frame.packet.type, specs[static_cast<size_t>(i)].type);
        EXPECT_EQ(frame.packet.timestamp, specs[static_cast<size_t>(i)].timestamp);
        EXPECT_EQ(payloadOf(frame), specs[static_cast<size_t>(i)].bytes);
        EXPECT_EQ(frame.storedSize, static_cast<int32_t>(specs[static_cast<size_t>(i)].bytes.size()));
        // Only key frames carry the media format; the pointer leads into the splitter itself, so
        // it is valid no longer than the splitter.
        EXPECT_EQ(frame.format, frame.packet.type == kVQFrameKey ? &splitter.mediaFormat : nullptr);
        EXPECT_EQ(frame.raw.len, frame.storedSize);
        EXPECT_EQ(frame.captureTime.year, 2000);
        EXPECT_EQ(frame.captureTime.month, 7);
    }
    EXPECT_EQ(frame.tag, 4); // the fifth audio frame
    EXPECT_EQ(splitter.cursor, n);
    EXPECT_EQ(splitter.ReadNextFrame(&frame), E_VQ_END);
    EXPECT_EQ(splitter.cursor, n);

    for (int32_t i = n - 1; i >= 0; --i) {
        ASSERT_EQ(splitter.ReadPrevFrame(&frame), 0);
        EXPECT_EQ(frame.position, i);
        EXPECT_EQ(splitter.cursor, i);
    }
    EXPECT_EQ(splitter.ReadPrevFrame(&frame), E_VQ_END);
    EXPECT_EQ(splitter.cursor, 0);

    // The frame before the position is the one just read.
    splitter.SetPosition(5);
    // Reading entry 5 moves the cursor to 6, and reading back returns entry 5 again with the
    // cursor on 5. The peek then describes entry 4, and its length of 0 replaces the 4 bytes left
    // in the frame by the audio entry just read.
    ASSERT_EQ(splitter.ReadNextFrame(&frame), 0);
    ASSERT_EQ(splitter.ReadPrevFrame(&frame), 0);
    EXPECT_EQ(frame.position, 5);
    ASSERT_EQ(splitter.PeekPrevFrame(&frame), 0);
    EXPECT_EQ(frame.position, 4);
    EXPECT_EQ(frame.packet.payload.len, 0); // described, not read
}

TEST(SplitterIndex, KeyFramesSkipAndPosition)
{
    TableSplitter splitter(mixedStream());
    ASSERT_EQ(splitter.Open(), 0);
    const int32_t n = splitter.EntryCount(); // 15: keys at 0, 6, 12
    VQFrame frame = preparedFrame();

    // The search forwards starts at the cursor and includes it, while the search backwards looks
    // strictly before it. That is why the key frame at 6 is found again by the read, and the
    // search back from there gives 0 and not 6.
    splitter.SetPosition(1);
    ASSERT_EQ(splitter.FindNextKeyFrame(&frame), 0);
    EXPECT_EQ(frame.position, 6);
    EXPECT_EQ(splitter.cursor, 6);
    ASSERT_EQ(splitter.ReadNextKeyFrame(&frame), 0); // the cursor stays on it
    EXPECT_EQ(frame.position, 6);
    // Entry 6 is video frame 4, whose payload is 10 + 4 bytes.
    EXPECT_EQ(frame.packet.payload.len, 14);
    ASSERT_EQ(splitter.FindPrevKeyFrame(&frame), 0);
    EXPECT_EQ(frame.position, 0);
    splitter.SetPosition(13);
    ASSERT_EQ(splitter.ReadPrevKeyFrame(&frame), 0);
    EXPECT_EQ(frame.position, 12);
    EXPECT_EQ(splitter.FindPrevKeyFrame(&frame), 0);
    EXPECT_EQ(splitter.cursor, 6);
    splitter.SetPosition(0);
    EXPECT_EQ(splitter.FindPrevKeyFrame(&frame), E_VQ_END);
    EXPECT_EQ(splitter.cursor, 0);
    // Position 13 is past the last key frame at 12. A search that finds nothing moves the cursor
    // to the end of its direction, here n.
    splitter.SetPosition(13);
    EXPECT_EQ(splitter.FindNextKeyFrame(&frame), E_VQ_END);
    EXPECT_EQ(splitter.cursor, n);

    // The first skip goes from 13 to 14. The second passes the last frame and already reports the
    // end, because no frame is left at the cursor.
    splitter.SetPosition(n - 2);
    EXPECT_EQ(splitter.SkipFrame(&frame), 0);
    EXPECT_EQ(splitter.SkipFrame(&frame), E_VQ_END);
    EXPECT_EQ(splitter.cursor, n);

    // Positions are clamped to 0..n. The value n itself is valid and means behind the last frame.
    const struct {
        int64_t position;
        int32_t cursor;
    } positions[] = {{-5, 0}, {0, 0}, {3, 3}, {n - 1, n - 1}, {n, n}, {n + 9, n}};
    for (const auto& p : positions) {
        splitter.SetPosition(p.position);
        EXPECT_EQ(splitter.cursor, p.cursor) << p.position;
    }
}

TEST(SplitterIndex, SeekTime)
{
    TableSplitter splitter(mixedStream());
    ASSERT_EQ(splitter.Open(), 0);
    const int32_t n = splitter.EntryCount();
    VQFrame frame = preparedFrame();
    // The last frame plays at 380 ms, and a time at or after it goes to the end, not onto that
    // frame. The landing point can be one key frame earlier than the closest: 170 lies between
    // entry 6 at 160 ms and entry 7 at 200 ms, yet gives entry 0.
    const struct {
        int64_t time;
        int32_t cursor;
    } cases[] = {
        {-100, 0}, {0, 0}, {380, n}, {1000, n},
        // Lands before the nearest key frame strictly before the last probe.
        {200, 6}, {170, 0}, {300, 6}, {360, 6},
    };
    for (const auto& c : cases) {
        // Position 3 is none of the expected results, so a seek that leaves the cursor alone
        // cannot pass.
        splitter.SetPosition(3);
        EXPECT_EQ(splitter.SeekTime(c.time), 0);
        EXPECT_EQ(splitter.cursor, c.cursor) << c.time;
    }
    splitter.SeekTime(1000);
    EXPECT_EQ(splitter.ReadNextFrame(&frame), E_VQ_END);

    // With no entries, position 0 is both start and end: the seek succeeds and the next read
    // reports the end. The separate name keeps this file apart from that of the splitter above,
    // which is still alive.
    TableSplitter empty({}, "empty");
    empty.Open();
    EXPECT_EQ(empty.SeekTime(50), 0);
    EXPECT_EQ(empty.cursor, 0);
    EXPECT_EQ(empty.ReadNextFrame(&frame), E_VQ_END);
}

TEST(SplitterIndex, ClassifyAndKeyPrefix)
{
    // MPEG-4 Part 2: a VOP header of coding type I, P and B, and a frame
    // the classifier cannot tell.
    const std::vector<FrameSpec> specs = {
        {0, 0, {0, 0, 1, 0xB6, 0x10, 0x55}},
        {0, 40, {0, 0, 1, 0xB6, 0x50, 0x55}},
        {0, 80, {0, 0, 1, 0xB6, 0x90, 0x55}},
        {kVQFramePredicted, 120, {0x12, 0x34}},
    };
    // The coding type is the top two bits after the 0xB6 start code: 0x10 is 00 for I, 0x50 is 01
    // for P, 0x90 is 10 for B. The last frame has no such header and keeps the type given in the
    // table.
    TableSplitter splitter(specs, "classify");
    splitter.Open();
    // Setting the classifier after Open is early enough, since a type is worked out when its frame
    // is read.
    splitter.classify = ClassifyMpeg4Frame;
    const Bytes prefix = {0, 0, 1, 0xB0, 0xF5};
    splitter.keyPrefix.Assign(prefix.data(), static_cast<int32_t>(prefix.size()));
    VQFrame frame = preparedFrame();
    const int32_t types[] = {kVQFrameKey, kVQFramePredicted, kVQFrameBidir, kVQFramePredicted};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(splitter.ReadNextFrame(&frame), 0);
        EXPECT_EQ(frame.packet.type, types[i]);
        Bytes expected = specs[static_cast<size_t>(i)].bytes;
        // The prefix goes in front of key frames only and counts in the payload, not in raw: the
        // first frame has 11 bytes of payload but a raw length of 6.
        if (i == 0)
            expected.insert(expected.begin(), prefix.begin(), prefix.end());
        EXPECT_EQ(payloadOf(frame), expected);
        EXPECT_EQ(frame.raw.len, static_cast<int32_t>(specs[static_cast<size_t>(i)].bytes.size()));
    }
    // The types found persist in the table: the key frame search sees them.
    splitter.SetPosition(1);
    EXPECT_EQ(splitter.FindPrevKeyFrame(&frame), 0);
    EXPECT_EQ(frame.position, 0);
    EXPECT_EQ(splitter.index[2]->type, kVQFrameBidir);
}

// Puts the size of each unit in front of it, high byte first: a unit of 4 bytes with a length size
// of 2 starts with 00 04. A unit must be small enough for the field, as higher bits are cut off.
Bytes lengthPrefixed(const std::vector<Bytes>& units, int32_t lengthSize)
{
    Bytes out;
    for (const Bytes& unit : units) {
        for (int k = lengthSize - 1; k >= 0; --k)
            out.push_back(static_cast<uint8_t>(unit.size() >> (8 * k)));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// Reading turns each length field into a start code, drops the SEI and PPS units and takes the
// frame type from the slices, whatever the table says: the first frame is listed as predicted and
// becomes a key frame, the second the other way round.
TEST(SplitterIndex, LengthPrefixedNalUnits)
{
    const Bytes sps = {0, 0, 1, 0x67, 0x42, 0x00, 0x1E};
    const Bytes sei = {0x06, 0x05, 0x01, 0x80};
    const Bytes idr = {0x65, 0x88, 0x84, 0x00};
    const Bytes p = {0x41, 0x9A, 0x02};
    const Bytes b = {0x01, 0xA0, 0x33};
    const Bytes pps = {0x68, 0xCE};
    const Bytes startCode = {0, 0, 1};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    for (int32_t lengthSize : {1, 2, 4}) {
        Bytes broken = lengthPrefixed({p}, lengthSize);
        // This is the low byte of the length, which goes from 3 to 8 while only 3 bytes follow.
        // Such a frame, like the one below made of a zero length alone, is handed out with its
        // stored bytes and type.
        broken[static_cast<size_t>(lengthSize - 1)] += 5; // runs past the frame
        const std::vector<FrameSpec> specs = {
            {kVQFramePredicted, 0, lengthPrefixed({sei, idr}, lengthSize)},
            {kVQFrameKey, 40, lengthPrefixed({pps, p}, lengthSize)},
            {kVQFramePredicted, 80, lengthPrefixed({b, p}, lengthSize)},
            {kVQFramePredicted, 120, broken},
            {kVQFramePredicted, 160, Bytes(static_cast<size_t>(lengthSize), 0)},
            {kVQFrameAudio, 170, lengthPrefixed({idr}, lengthSize)},
        };
        TableSplitter splitter(specs, "nal");
        splitter.Open();
        splitter.nalLengthSize = lengthSize;
        splitter.classify = ClassifyMpeg4Frame; // not used for length-prefixed frames
        // The prefix already contains its own start code and is put in front unchanged, so the
        // expected key frame has a separate start code only before the IDR unit.
        splitter.keyPrefix.Assign(sps.data(), static_cast<int32_t>(sps.size()));
        const struct {
            int32_t type;
            Bytes payload;
        } expected[] = {
            {kVQFrameKey, cat({sps, startCode, idr})},
            {kVQFramePredicted, cat({startCode, p})},
            {kVQFrameBidir, cat({startCode, b, startCode, p})},
            {kVQFramePredicted, broken},
            {kVQFramePredicted, specs[4].bytes},
            {kVQFrameAudio, specs[5].bytes},
        };
        VQFrame frame = preparedFrame();
        for (const auto& e : expected) {
            ASSERT_EQ(splitter.ReadNextFrame(&frame), 0);
            EXPECT_EQ(frame.packet.type, e.type) << lengthSize << " at " << frame.position;
            EXPECT_EQ(payloadOf(frame), e.payload) << lengthSize << " at " << frame.position;
            EXPECT_EQ(frame.format, e.type == kVQFrameKey ? &splitter.mediaFormat : nullptr);
        }
    }
}

// The file has 16 bytes. Entry 1 starts at 8 and now claims 9, so it would need 17.
TEST(SplitterIndex, FramesOutsideTheFileAreShortReads)
{
    TableSplitter splitter({{kVQFrameKey, 0, Bytes(8, 1)}, {kVQFramePredicted, 40, Bytes(8, 2)}}, "short");
    splitter.Open();
    splitter.index[1]->size = 9; // one byte past the end
    // This entry lives on the test's stack and is destroyed before the splitter, so it has to be
    // taken out of the table again before the test ends.
    VQIndexEntry huge{kVQFrameKey, 0, 0, INT32_MAX, 0, 80};
    splitter.index.push_back(&huge);
    // Open counted two entries; without this the third would lie outside the range.
    splitter.extent = 3;
    VQFrame frame = preparedFrame();
    EXPECT_EQ(splitter.ReadNextFrame(&frame), 0);
    EXPECT_EQ(splitter.ReadNextFrame(&frame), E_VQ_END);
    // The failed read of entry 1 leaves the cursor at the end, not on entry 2, so the test sets
    // the position itself to try that one.
    EXPECT_EQ(splitter.cursor, 3);
    splitter.SetPosition(2);
    EXPECT_EQ(splitter.ReadNextFrame(&frame), E_VQ_END);
    // The claimed size of INT32_MAX must not lead to a buffer of that size; the capacity stays
    // near what the real frames need.
    EXPECT_LT(splitter.readBuffer.capacity, 1024);
    splitter.index.pop_back();
}

// Packs time and stream into one number, so that entries with equal times can be told apart: time
// 20 on stream 1 gives 201. This works for stream numbers below 10.
std::vector<int64_t> timestampsOf(const std::vector<VQIndexEntry*>& index)
{
    std::vector<int64_t> out;
    for (const VQIndexEntry* e : index)
        out.push_back(e->timestamp * 10 + e->stream);
    return out;
}

TEST(SplitterIndex, MergeStreamIndexes)
{
    auto entries = [](std::initializer_list<int64_t> times, uint16_t stream) {
        std::vector<VQIndexEntry> out;
        for (int64_t t : times) {
            VQIndexEntry entry;
            entry.stream = stream;
            entry.timestamp = t;
            out.push_back(entry);
        }
        return out;
    };
    struct Case {
        std::vector<VQIndexEntry> first;
        std::vector<VQIndexEntry> second;
        std::vector<int64_t> merged; // timestamp * 10 + stream
    };
    // At equal times the first table's entries come first, as in 0, 1 and in 100, 100, 101, 101.
    // The second case shows that the first table's opening entry leads even when it is later: 50
    // comes before 0 and 20. An empty table on either side leaves the other unchanged.
    const Case cases[] = {
        {entries({0, 40, 80}, 0), entries({0, 20, 100, 120}, 1), {0, 1, 201, 400, 800, 1001, 1201}},
        {entries({50}, 0), entries({0, 20, 100}, 1), {500, 1, 201, 1001}},
        {entries({}, 0), entries({5, 6}, 1), {51, 61}},
        {entries({5, 6}, 0), entries({}, 1), {50, 60}},
        {entries({0, 10, 10}, 0), entries({10, 10, 30}, 1), {0, 100, 100, 101, 101, 301}},
    };
    for (const Case& c : cases) {
        // The merged table points into these copies, so they are declared before the splitters and
        // no longer grow once their addresses are taken.
        std::vector<VQIndexEntry> first = c.first;
        std::vector<VQIndexEntry> second = c.second;
        std::vector<VQIndexEntry*> firstList;
        std::vector<VQIndexEntry*> secondList;
        for (VQIndexEntry& e : first)
            firstList.push_back(&e);
        for (VQIndexEntry& e : second)
            secondList.push_back(&e);

        TableSplitter lists({}, "merge");
        lists.MergeStreamIndexes(&firstList, &secondList);
        EXPECT_EQ(timestampsOf(lists.index), c.merged);
        // The entries belong to the vectors above, so the table lets go of them before the
        // splitter is destroyed.
        lists.index.clear();

        TableSplitter arrays({}, "merge");
        // The array form takes a start and a count and must give the same order as the list form.
        // For an empty vector the count is 0 and the pointer may be null.
        arrays.MergeStreamIndexes(first.data(), static_cast<int32_t>(first.size()), second.data(),
                                  static_cast<int32_t>(second.size()));
        EXPECT_EQ(timestampsOf(arrays.index), c.merged);
        arrays.index.clear();
    }
    TableSplitter absent({}, "merge");
    std::vector<VQIndexEntry> one = entries({7}, 0);
    std::vector<VQIndexEntry*> oneList = {&one[0]};
    // A null list counts as an empty one, so the result is the other list alone: 7 * 10 + 0 is 70.
    absent.MergeStreamIndexes(nullptr, &oneList);
    EXPECT_EQ(timestampsOf(absent.index), (std::vector<int64_t>{70}));
    absent.index.clear();
}

} // namespace
