// The stream players: acceptance of pushed frames, VQG bytes cut by the
// scanner, a file-kind feeder held back and released, the real-time
// clean-up, requests and pacing per kind, and playback through the worker
// with a stand-in decoder whose pictures carry their frame number.
#include "codec/pixel_format.h"
#include "foundation/codec_id.h"
#include "codec/video_decoder.h"
#include "foundation/timer.h"
#include "player/number_decoder.h"
#include "player/player_manager.h"
#include "player/player_stream.h"
#include "render/audio_render_base.h"
#include "source/frame_flat.h"
#include "source/vqg_writer.h"

#include "running_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kTestCodec = 0x54455354; // 'TEST'
constexpr int32_t kFrameMs = 40;
constexpr int32_t kKeyBytes = 1000; // the first key frame sizes the ring: 20 KiB
constexpr int32_t kSmallBytes = 300;


void describe(VQMediaFormat* format)
{
    format->flags = 1 | kVQFormatHasVideo;
    format->video.codec = kTestCodec;
    format->video.width = 16;
    format->video.height = 16;
    format->video.rateMode = 2;
    format->video.frameDuration = 4; // fast presentation keeps tests short
}

// A payload of `size` bytes whose first four hold the frame number.
std::vector<uint8_t> payloadFor(int32_t number, int32_t size)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(size < 4 ? 4 : size), 0x5A);
    std::memcpy(bytes.data(), &number, 4);
    return bytes;
}

int32_t push(VQPlayerStreamBase& p, int32_t type, int32_t number, int32_t size = kSmallBytes,
             const VQMediaFormat* format = nullptr)
{
    std::vector<uint8_t> bytes = payloadFor(number, size);
    VQPacket packet;
    packet.type = type;
    packet.timestamp = int64_t{number} * kFrameMs;
    packet.payload = VQData{bytes.data(), static_cast<int32_t>(bytes.size())};
    return p.PushFrame(&packet, format);
}

// Whether a frame of this payload size (and description) fits the ring now.
bool fits(VQPlayerStreamBase& p, int32_t size, const VQMediaFormat* format = nullptr)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    VQFrame frame;
    frame.packet.payload = VQData{bytes.data(), size};
    frame.format = const_cast<VQMediaFormat*>(format);
    const auto guard = p.LockRing();
    return p.ring.HasRoom(VQFrameFlatSize(frame));
}

struct Queued {
    int32_t type;
    int32_t number;
    bool described;
    bool operator==(const Queued& o) const
    {
        return type == o.type && number == o.number && described == o.described;
    }
};

std::ostream& operator<<(std::ostream& out, const Queued& q)
{
    return out << "{" << q.type << " #" << q.number << (q.described ? " desc" : "") << "}";
}

// Takes every record out of the ring, as the worker would.
std::vector<Queued> takeAll(VQPlayerStreamBase& p)
{
    std::vector<Queued> out;
    const auto guard = p.LockRing();
    VQFrame frame;
    while (p.ring.Take(&frame)) {
        int32_t number = -1;
        if (frame.packet.payload.len >= 4)
            std::memcpy(&number, frame.packet.payload.data, 4);
        out.push_back({frame.packet.type, number, frame.formatBytes.len > 0});
    }
    return out;
}

// A player whose worker runs (so pushes are not refused as stopping) but
// never takes a record: a consumer that has stalled.
template <typename Kind>
class Stalled : public Kind {
public:
    ~Stalled() override { this->worker.Stop(-1); }
    void ThreadMain() override
    {
        while (!this->worker.stop)
            this->worker.WaitStop(16);
    }
};

// --- acceptance ---

// Pictures start at a key frame and wait for a second reference; sound is
// taken from its first frame on (before the first key frame too), and the
// ring it opens has room for the pictures that follow.
TEST(StreamAcceptance, PicturesWaitForKeyFrameAndReferenceSoundNever)
{
    VQPlayerStreamFile p;
    // Number, type: pushed in this order.
    const std::pair<int32_t, int32_t> pushed[] = {
        {0, kVQFramePredicted}, {1, kVQFrameBidir}, {2, kVQFrameAudio}, // before any key frame
        {3, kVQFrameKey},       {4, kVQFrameBidir}, {5, kVQFrameAudio}, // before the first P
        {6, kVQFramePredicted}, {7, kVQFrameBidir}, {8, kVQFrameAudio}, {9, kVQFramePredicted},
    };
    for (const auto& [number, type] : pushed)
        EXPECT_EQ(push(p, type, number, number == 3 ? kKeyBytes : kSmallBytes), 1) << number;
    EXPECT_GE(p.ring.capacity, 20 * kKeyBytes);
    EXPECT_EQ(takeAll(p), (std::vector<Queued>{{kVQFrameAudio, 2, false},
                                               {kVQFrameKey, 3, false},
                                               {kVQFrameAudio, 5, false},
                                               {kVQFramePredicted, 6, false},
                                               {kVQFrameBidir, 7, false},
                                               {kVQFrameAudio, 8, false},
                                               {kVQFramePredicted, 9, false}}));
    EXPECT_EQ(p.keyCount, 3);

    // A new stream must begin with a key frame again; the storage stays.
    const int32_t capacity = p.ring.capacity;
    p.ResetStream();
    EXPECT_EQ(push(p, kVQFramePredicted, 10), 1);
    EXPECT_EQ(push(p, kVQFrameKey, 11), 1);
    EXPECT_EQ(takeAll(p), (std::vector<Queued>{{kVQFrameKey, 11, false}}));
    EXPECT_EQ(p.ring.capacity, capacity);
}

// --- VQG packets and bytes ---

struct VqgStream {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> all;
};

// n frames as VQG packets, a key frame (with the description) every gop.
VqgStream vqgStream(int32_t n, int32_t gop)
{
    VQGWriter writer;
    describe(&writer.templatePacket.mediaFormat);
    VqgStream s;
    for (int32_t i = 0; i < n; ++i) {
        const bool key = i % gop == 0;
        std::vector<uint8_t> payload = payloadFor(i, key ? kKeyBytes : 64);
        const int32_t type = key ? kVQFrameKey : kVQFramePredicted;
        EXPECT_EQ(VQGWriterPut(&writer, payload.data(), static_cast<int32_t>(payload.size()), type,
                               int64_t{i} * kFrameMs + 1000),
                  1);
        const VQBuffer& bytes = writer.videoPacket.bytes;
        s.packets.emplace_back(bytes.data, bytes.data + bytes.len);
        s.all.insert(s.all.end(), bytes.data, bytes.data + bytes.len);
    }
    return s;
}

int32_t pushBytes(VQPlayerStreamBase& p, const uint8_t* bytes, size_t n)
{
    return p.PushBytes(VQData{const_cast<uint8_t*>(bytes), static_cast<int32_t>(n)});
}

TEST(StreamPushBytes, OneWholePacketBypassesTheScannerASplitOneWaitsForTheNext)
{
    Stalled<VQPlayerStreamFile> p;
    ASSERT_EQ(p.Start(), 1);
    const VqgStream s = vqgStream(3, 10);
    const std::vector<uint8_t>& a = s.packets[0];
    const std::vector<uint8_t>& b = s.packets[1];
    const std::vector<uint8_t>& c = s.packets[2];

    EXPECT_EQ(pushBytes(p, a.data(), a.size()), 1);
    EXPECT_EQ(p.ring.count, 1);
    EXPECT_EQ(p.scanner, nullptr);

    const size_t half = b.size() / 2;
    EXPECT_EQ(pushBytes(p, b.data(), half), 1);
    EXPECT_EQ(pushBytes(p, b.data() + half, b.size() - half), 1);
    EXPECT_EQ(p.ring.count, 1); // whole, but cut only when the next start code comes
    ASSERT_NE(p.scanner, nullptr);
    EXPECT_EQ(pushBytes(p, c.data(), c.size()), 1); // through the scanner, which holds bytes
    EXPECT_EQ(p.ring.count, 2);
    EXPECT_EQ(p.FinishStream(), 1); // the last packet and the end record
    EXPECT_EQ(p.ring.count, 4);

    const auto guard = p.LockRing();
    VQFrame f;
    const int64_t positions[] = {0, static_cast<int64_t>(a.size()), static_cast<int64_t>(a.size() + b.size())};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(p.ring.Take(&f), 1);
        EXPECT_EQ(f.packet.timestamp, i * kFrameMs); // relative to the first packet
        EXPECT_EQ(f.position, positions[i]);
        EXPECT_EQ(f.formatBytes.len > 0, i == 0);
    }
    ASSERT_EQ(p.ring.Take(&f), 1);
    EXPECT_EQ(f.packet.type, kVQFrameUnclassified);
    EXPECT_EQ(f.flags, kVQFrameEndOfStream);
}

TEST(StreamPushBytes, AnyChunkingGivesEveryPacketOnceInOrder)
{
    VqgStream s = vqgStream(16, 8);
    // Damage packet 5's trailer and put foreign bytes between packets 9 and 10.
    size_t at5 = 0, at10 = 0;
    for (int i = 0; i < 5; ++i)
        at5 += s.packets[static_cast<size_t>(i)].size();
    s.all[at5 + s.packets[5].size() - 1] ^= 0x55;
    for (int i = 0; i < 10; ++i)
        at10 += s.packets[static_cast<size_t>(i)].size();
    const uint8_t junk[] = {0x00, 0x00, 0x01, 0xE0, 0x12, 0x34, 0x00, 0x00};
    s.all.insert(s.all.begin() + static_cast<ptrdiff_t>(at10), std::begin(junk), std::end(junk));

    std::vector<Queued> expected;
    for (int32_t i = 0; i < 16; ++i)
        if (i != 5)
            expected.push_back({i % 8 == 0 ? kVQFrameKey : kVQFramePredicted, i, i % 8 == 0});
    expected.push_back({kVQFrameUnclassified, -1, false});

    for (size_t chunk : {size_t{1}, size_t{7}, size_t{100}, size_t{1500}, s.all.size()}) {
        Stalled<VQPlayerStreamFile> p;
        ASSERT_EQ(p.Start(), 1);
        for (size_t off = 0; off < s.all.size(); off += chunk)
            ASSERT_EQ(pushBytes(p, s.all.data() + off, std::min(chunk, s.all.size() - off)), 1);
        ASSERT_EQ(p.FinishStream(), 1);
        EXPECT_EQ(takeAll(p), expected) << "chunks of " << chunk;
    }
}

// --- the file kind holds its feeder back ---

class BlockedFeeder : public ::testing::Test {
protected:
    // Fills the ring, then pushes one more frame on a feeding thread.
    void block()
    {
        ASSERT_EQ(p.Start(), 1);
        ASSERT_EQ(push(p, kVQFrameKey, 0, kKeyBytes), 1);
        int32_t n = 1;
        while (fits(p, kSmallBytes))
            ASSERT_EQ(push(p, kVQFramePredicted, n++), 1);
        feeder = std::thread([this, n] {
            result = push(p, kVQFramePredicted, n);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done) << "the feeder must wait while the ring is full";
    }
    void TearDown() override
    {
        if (feeder.joinable())
            feeder.join();
    }

    Stalled<VQPlayerStreamFile> p;
    std::thread feeder;
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{-1};
};

TEST_F(BlockedFeeder, ReturnsOnceTheWorkerMadeRoom)
{
    block();
    int32_t before;
    {
        const auto guard = p.LockRing();
        before = p.ring.count;
        VQFrame f;
        ASSERT_EQ(p.ring.Take(&f), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(p.ring.count, before);
}

TEST_F(BlockedFeeder, ReturnsWhenThePlayerCloses)
{
    block();
    p.Close();
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(p.ring.count, 0); // Close reset the stream
}

TEST(StreamFileKind, FrameLargerThanTheRingWaitsForItToEmptyThenGrowsIt)
{
    Stalled<VQPlayerStreamFile> p;
    ASSERT_EQ(p.Start(), 1);
    ASSERT_EQ(push(p, kVQFrameKey, 0, 100), 1);
    ASSERT_EQ(push(p, kVQFramePredicted, 1), 1);
    ASSERT_EQ(p.ring.capacity, 4096);
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{-1};
    std::thread feeder([&] {
        result = push(p, kVQFrameKey, 2, 50000);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    EXPECT_EQ(takeAll(p).size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    feeder.join();
    EXPECT_EQ(result, 1);
    EXPECT_GE(p.ring.capacity, 50000);
    EXPECT_EQ(takeAll(p), (std::vector<Queued>{{kVQFrameKey, 2, false}}));
}

TEST(StreamFileKind, FrameBeyondTheLargestRingIsDroppedAndTheStreamWaitsForAKeyFrame)
{
    Stalled<VQPlayerStreamFile> p;
    ASSERT_EQ(p.Start(), 1);
    ASSERT_EQ(push(p, kVQFrameKey, 0, kKeyBytes), 1);
    ASSERT_EQ(push(p, kVQFramePredicted, 1, kVQRingMaxBytes), 1); // returns at once
    EXPECT_EQ(p.keyCount, 0);
    EXPECT_EQ(push(p, kVQFramePredicted, 2), 1); // depends on the lost frame: refused
    EXPECT_EQ(push(p, kVQFrameKey, 3), 1);
    EXPECT_EQ(takeAll(p), (std::vector<Queued>{{kVQFrameKey, 0, false}, {kVQFrameKey, 3, false}}));
    EXPECT_LE(p.ring.capacity, kVQRingMaxBytes);
}

// --- the real-time clean-up ---

struct CleanUpCase {
    const char* name;
    bool describedP; // the first P frame carries the description too
    bool audioOnly;  // the filling frames are audio only (nothing to free)
    int32_t newType;
    int32_t newSize;
    std::vector<int32_t> keptTail; // types expected after the kept frames
    int32_t keyCount;
};

TEST(StreamRealTime, CleanUpKeepsAudioAndDescribedFramesAndAdmitsTheNewFrameByTheRule)
{
    const CleanUpCase cases[] = {
        {"key after dropped references", false, false, kVQFrameKey, kSmallBytes, {kVQFrameKey}, 1},
        {"P after dropped references", false, false, kVQFramePredicted, kSmallBytes, {}, 0},
        {"B", false, false, kVQFrameBidir, kSmallBytes, {}, 0},
        {"audio", false, false, kVQFrameAudio, kSmallBytes, {}, 0},
        {"P with no reference dropped", true, false, kVQFramePredicted, kSmallBytes, {kVQFramePredicted}, 3},
        {"key, nothing freed", true, true, kVQFrameKey, 3000, {kVQFrameKey}, 1},
        {"P, nothing freed", true, true, kVQFramePredicted, 3000, {}, 0},
    };
    for (const CleanUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        VQMediaFormat format;
        describe(&format);
        Stalled<VQPlayerStreamRealTime> p;
        ASSERT_EQ(p.Start(), 1);
        std::vector<Queued> kept;
        ASSERT_EQ(push(p, kVQFrameKey, 0, kKeyBytes, &format), 1);
        kept.push_back({kVQFrameKey, 0, true});
        ASSERT_EQ(push(p, kVQFramePredicted, 1, kSmallBytes, c.describedP ? &format : nullptr), 1);
        if (c.describedP)
            kept.push_back({kVQFramePredicted, 1, true});
        // Then B, audio and P frames (only B and audio when no reference may
        // be dropped; only audio when nothing may be freed) until full.
        const int32_t pattern[] = {kVQFrameBidir, kVQFrameAudio, kVQFramePredicted};
        int32_t n = 2;
        for (int32_t i = 0; fits(p, kSmallBytes); ++i) {
            int32_t type = pattern[i % 3];
            if (c.audioOnly)
                type = kVQFrameAudio;
            else if (c.describedP && type == kVQFramePredicted)
                type = kVQFrameBidir;
            ASSERT_EQ(push(p, type, n), 1);
            if (type == kVQFrameAudio)
                kept.push_back({type, n, false});
            ++n;
        }
        ASSERT_GE(n, 20); // the ring held many frames
        EXPECT_EQ(push(p, c.newType, 1000, c.newSize), 1); // never waits
        std::vector<Queued> expected = c.newSize > kSmallBytes ? std::vector<Queued>{} : kept;
        for (int32_t type : c.keptTail)
            expected.push_back({type, 1000, false});
        EXPECT_EQ(takeAll(p), expected);
        EXPECT_EQ(p.keyCount, c.keyCount);
    }
}

TEST(StreamRealTime, KeyFrameLargerThanTheRingGrowsIt)
{
    Stalled<VQPlayerStreamRealTime> p;
    ASSERT_EQ(p.Start(), 1);
    ASSERT_EQ(push(p, kVQFrameKey, 0, 100), 1);
    ASSERT_EQ(push(p, kVQFramePredicted, 1), 1);
    ASSERT_EQ(push(p, kVQFrameKey, 2, 100000), 1);
    EXPECT_GE(p.ring.capacity, 100000);
    EXPECT_EQ(takeAll(p), (std::vector<Queued>{{kVQFrameKey, 2, false}}));
    EXPECT_EQ(p.keyCount, 1);
}

// The frame numbers in the ring, negated for the frames marked as following
// lost video frames.
std::vector<int32_t> takeMarked(VQPlayerStreamBase& p)
{
    std::vector<int32_t> out;
    const auto guard = p.LockRing();
    VQFrame frame;
    while (p.ring.Take(&frame)) {
        int32_t number = -1;
        if (frame.packet.payload.len >= 4)
            std::memcpy(&number, frame.packet.payload.data, 4);
        out.push_back((frame.flags & kVQHeaderAfterGap) ? -number : number);
    }
    return out;
}

TEST(StreamRealTime, VideoFramesQueuedOrKeptAfterDroppedOnesAreMarked)
{
    VQMediaFormat format;
    describe(&format);
    const struct {
        const char* name;
        int32_t described; // the key frame that carries the description, or -1
        std::vector<int32_t> expected;
    } cases[] = {
        {"nothing kept", -1, {-500, 501, 1000}},
        {"a described first frame", 0, {0, -500, 501, 1000}},
        {"a described frame after dropped ones", 3, {-3, -500, 501, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stalled<VQPlayerStreamRealTime> p;
        ASSERT_EQ(p.Start(), 1);
        // Key frames 0 and 3, P frames between and after them until full.
        for (int32_t n = 0; n < 4 || fits(p, kSmallBytes); ++n) {
            const bool key = n == 0 || n == 3;
            ASSERT_EQ(push(p, key ? kVQFrameKey : kVQFramePredicted, n, n == 0 ? kKeyBytes : kSmallBytes,
                           n == c.described ? &format : nullptr),
                      1);
        }
        ASSERT_EQ(push(p, kVQFrameKey, 500), 1); // cleans up
        ASSERT_EQ(push(p, kVQFramePredicted, 501), 1);
        ASSERT_EQ(push(p, kVQFrameAudio, 1000), 1);
        EXPECT_EQ(takeMarked(p), c.expected);
    }
}

// --- requests and pacing per kind ---

TEST(StreamState, FileKindTakesForwardRequestsOnly)
{
    struct Case {
        int32_t state, speed;
        int32_t expectState, expectSpeed;
    };
    const Case cases[] = {
        {kVQStatePause, 1, kVQStatePause, 1},   {kVQStateFast, 4, kVQStateFast, 4},
        {kVQStateSlow, 2, kVQStateSlow, 2},     {kVQStateReverse, 1, kVQStatePlay, 1},
        {kVQStateReverseFast, 8, kVQStatePlay, 1}, {kVQStateReverseSlow, 2, kVQStatePlay, 1},
        {kVQStateStepBack, 1, kVQStatePlay, 1},
    };
    for (const Case& c : cases) {
        VQPlayerStreamFile p;
        p.SetPlayState(kVQStatePlay, 1);
        p.ApplyState();
        p.SetPlayState(c.state, c.speed);
        p.ApplyState();
        EXPECT_EQ(p.state, c.expectState) << c.state;
        EXPECT_EQ(p.speed, c.expectSpeed) << c.state;
    }
}

TEST(StreamState, RealTimeKindPlaysAtNormalSpeedWhateverIsRequested)
{
    for (int32_t state = kVQStateIdle; state <= kVQStateStepBack; ++state) {
        VQPlayerStreamRealTime p;
        p.SetPlayState(state, 8);
        p.ApplyState();
        EXPECT_EQ(p.state, kVQStatePlay) << state;
        EXPECT_EQ(p.speed, 1) << state;
        EXPECT_EQ(p.requestedState, kVQStatePlay) << state;
        EXPECT_EQ(p.requestedSpeed, 1) << state;
    }
}

uint32_t fixedNow()
{
    return 1000;
}

TEST(StreamPacing, EachKindReplacesTheStateStep)
{
    struct Case {
        int32_t kind, state, speed;
        int32_t interval;
    };
    const Case cases[] = {
        {kVQPlayerStreamFile, kVQStatePlay, 1, 40},    {kVQPlayerStreamFile, kVQStateFast, 4, 10},
        {kVQPlayerStreamFile, kVQStateFast, 16, 2},    {kVQPlayerStreamFile, kVQStateSlow, 2, 80},
        {kVQPlayerStreamFile, kVQStateStepForward, 1, 40}, {kVQPlayerStreamRealTime, kVQStateFast, 4, 40},
        {kVQPlayerStreamRealTime, kVQStateSlow, 2, 40},
    };
    for (const Case& c : cases) {
        VQTimer timer;
        timer.now = fixedNow;
        std::unique_ptr<VQPlayerStreamBase> p;
        if (c.kind == kVQPlayerStreamFile)
            p = std::make_unique<VQPlayerStreamFile>();
        else
            p = std::make_unique<VQPlayerStreamRealTime>();
        p->format.video.rateMode = 2;
        p->format.video.frameDuration = 40;
        p->timer = &timer;
        p->timerSlot = timer.Register(p.get(), p.get(), nullptr);
        p->state = c.state;
        p->speed = c.speed;
        p->framesPerTick = 7;
        p->OnTimerInterval(0, p.get(), 0);
        EXPECT_EQ(p->timerInterval, c.interval) << c.kind << ": " << c.state << "x" << c.speed;
        EXPECT_EQ(p->framesPerTick, 1);
        p.reset();
    }
}

// --- playback through the worker ---

class Recorder : public VQPlayerCB {
public:
    void OnDrawPicture(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawWindow(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawNavigation(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnStateChanged(int32_t, int32_t, int32_t, int32_t, int32_t) override { ++states; }
    void OnAudioDecoded(const VQAudioBlock&, int32_t) override {}
    void OnPictureDecoded(const VQPicture&, int32_t) override {}
    void OnPicturePresent(const VQPicture& picture, int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto number = static_cast<int32_t>(picture.header.timestamp / kFrameMs);
        shown.push_back(number);
        if (picture.image.plane[0] && picture.image.plane[0][0] != static_cast<uint8_t>(number))
            ++mismatches;
        cond.notify_all();
    }
    void OnEndOfStream(int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++ends;
        cond.notify_all();
    }
    template <typename Pred>
    bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, std::chrono::seconds(30), pred);
    }
    size_t shownCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return shown.size();
    }

    std::mutex lock;
    std::condition_variable cond;
    std::vector<int32_t> shown;
    std::atomic<int> states{0};
    int ends = 0;
    int mismatches = 0;
};

std::vector<int32_t> range(int32_t n)
{
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

class StreamPlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.Start();
    }
    void TearDown() override
    {
        player.reset();
        engine.Stop();
    }
    // Opens a player of the kind with the test description and the
    // stand-in decoder, requests `state` and starts its worker.
    template <typename Kind>
    void open(int32_t state = kVQStatePlay)
    {
        player = std::make_unique<Kind>();
        player->SetCallback(&rec, 0);
        VQMediaFormat format;
        describe(&format);
        ASSERT_EQ(player->OpenFormat(format), 1);
        player->videoDecoder.reset(VQMakeHandle<VQPlayerVideoDecoderBase>(new NumberDecoder()));
        player->SetPlayState(state, 1);
        ASSERT_EQ(player->Start(), 1);
    }

    RunningEngine engine;
    Recorder rec;
    std::unique_ptr<VQPlayerStreamBase> player;
};

TEST_F(StreamPlayback, FileKindPresentsEveryPushedFrameInOrderThenTheEnd)
{
    open<VQPlayerStreamFile>();
    for (int32_t i = 0; i < 80; ++i) // more than the ring and the pool hold together
        ASSERT_EQ(push(*player, i % 12 == 0 ? kVQFrameKey : kVQFramePredicted, i,
                       i == 0 ? 200 : 150),
                  1);
    ASSERT_EQ(player->FinishStream(), 1);
    ASSERT_TRUE(rec.waitFor([&] { return rec.ends == 1; }));
    EXPECT_EQ(rec.shown, range(80));
    EXPECT_EQ(rec.mismatches, 0);
    EXPECT_EQ(player->IsDrained(), 1);
    EXPECT_EQ(rec.states, 0); // stream players report no state changes
}

// A stream whose video gives no picture - no description (so no decoder),
// or no key frame to start on - still ends, and says why; both kinds.
TEST_F(StreamPlayback, VideoThatCannotBeDecodedEndsWithAFailure)
{
    const struct {
        const char* name;
        bool described;
        int32_t firstType;
        int32_t failure;
    } cases[] = {
        {"decodable", true, kVQFrameKey, kVQPlayerFine},
        {"no description", false, kVQFrameKey, kVQPlayerNoPicture},
        {"no key frame", true, kVQFramePredicted, kVQPlayerNoPicture},
    };
    for (const bool realTime : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (realTime ? " realtime" : " file"));
            rec.ends = 0;
            rec.shown.clear();
            if (c.described) {
                if (realTime)
                    open<VQPlayerStreamRealTime>();
                else
                    open<VQPlayerStreamFile>();
            } else {
                if (realTime)
                    player = std::make_unique<VQPlayerStreamRealTime>();
                else
                    player = std::make_unique<VQPlayerStreamFile>();
                player->SetCallback(&rec, 0);
                ASSERT_EQ(player->OpenFormat(static_cast<const VQMediaFormat*>(nullptr)), 1);
                player->SetPlayState(kVQStatePlay, 1);
                ASSERT_EQ(player->Start(), 1);
            }
            player->failure = kVQPlayerFine; // the test codec has no decoder of its own
            for (int32_t i = 0; i < 6; ++i)
                ASSERT_EQ(push(*player, i == 0 ? c.firstType : kVQFramePredicted, i), 1);
            ASSERT_EQ(player->FinishStream(), 1);
            ASSERT_TRUE(rec.waitFor([&] { return rec.ends == 1; }));
            EXPECT_EQ(player->failure.load(), c.failure);
            EXPECT_EQ(rec.shownCount(), c.failure == kVQPlayerFine ? 6u : 0u);
            player->Close();
            player.reset();
        }
    }
}

TEST_F(StreamPlayback, FileKindPlaysFramesOfOverHalfTheRingThroughEveryWrap)
{
    open<VQPlayerStreamFile>();
    // The small key frame sizes the ring at 4 KiB; each later frame needs
    // more than half of it, so every one waits for an empty ring and most
    // go back to offset 0 while the reader sits past the middle.
    constexpr int32_t kFrames = 30;
    std::thread feeder([&] {
        for (int32_t i = 0; i < kFrames; ++i) {
            if (push(*player, i == 0 ? kVQFrameKey : kVQFramePredicted, i, i == 0 ? 100 : 2100 + (i % 3) * 100) != 1)
                return;
        }
        player->FinishStream();
    });
    const bool ended = rec.waitFor([&] { return rec.ends == 1; });
    if (!ended)
        player->Close(); // releases a feeder that waits for room
    feeder.join();
    ASSERT_TRUE(ended) << rec.shownCount() << " pictures shown";
    EXPECT_EQ(player->ring.capacity, 4096);
    EXPECT_EQ(rec.shown, range(kFrames));
    EXPECT_EQ(rec.mismatches, 0);
}

TEST_F(StreamPlayback, VqgBytesInAnyChunksPlayThroughTheirDescriptions)
{
    open<VQPlayerStreamFile>();
    const VqgStream s = vqgStream(40, 10);
    for (size_t off = 0; off < s.all.size(); off += 333)
        ASSERT_EQ(pushBytes(*player, s.all.data() + off, std::min<size_t>(333, s.all.size() - off)), 1);
    ASSERT_EQ(player->FinishStream(), 1);
    ASSERT_TRUE(rec.waitFor([&] { return rec.ends == 1; }));
    EXPECT_EQ(rec.shown, range(40)); // the decoder was kept: descriptions equal the open one
    EXPECT_EQ(rec.mismatches, 0);
}

TEST_F(StreamPlayback, RealTimeKindPlaysPushedFramesInOrder)
{
    open<VQPlayerStreamRealTime>(kVQStatePause); // any request plays
    for (int32_t i = 0; i < 30; ++i) {
        ASSERT_EQ(push(*player, i % 10 == 0 ? kVQFrameKey : kVQFramePredicted, i), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    ASSERT_EQ(player->FinishStream(), 1);
    ASSERT_TRUE(rec.waitFor([&] { return rec.ends == 1; }));
    ASSERT_FALSE(rec.shown.empty());
    for (size_t i = 1; i < rec.shown.size(); ++i)
        EXPECT_LT(rec.shown[i - 1], rec.shown[i]);
    EXPECT_EQ(rec.mismatches, 0);
}

// A stand-in decoder that holds the worker inside its first Decode until the
// test opens the gate: a consumer that falls far behind a live source.
class GatedDecoder : public NumberDecoder {
public:
    int32_t Decode(const VQPacket* packet) override
    {
        entered = true;
        while (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return NumberDecoder::Decode(packet);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};

constexpr int32_t kGroup = 10;
constexpr int32_t kBehindCount = 300;

struct BehindResult {
    std::vector<bool> seen;
    int32_t restart = -1; // the key frame the stream restarted at after the third clean-up
    int32_t end = 0;      // frames pushed
};

// Feeds a real-time player whose worker is held inside the first frame's
// decoding, then lets it play what is left. With undescribed key frames the
// feed ends two whole groups after the third clean-up (seen as the ring's
// record count falling). Checks that every push returns at once with 1, that
// the pictures come in order, and that a predicted picture is shown only
// after every picture of its group before it: the stream restarts at key
// frames, never in mid-group.
BehindResult playBehind(VQPlayerStreamBase& player, Recorder& rec, bool describedKeys)
{
    auto* gate = new GatedDecoder();
    player.videoDecoder.reset(VQMakeHandle<VQPlayerVideoDecoderBase>(gate));
    VQMediaFormat format;
    describe(&format);
    const VQMediaFormat* keyFormat = describedKeys ? &format : nullptr;
    BehindResult result;
    result.seen.assign(kBehindCount, false);
    result.end = kBehindCount;
    EXPECT_EQ(push(player, kVQFrameKey, 0, kKeyBytes, keyFormat), 1);
    EXPECT_TRUE(waitUntil([&] { return gate->entered.load(); }));
    int32_t records = 0, cleanUps = 0;
    for (int32_t i = 1; i < result.end; ++i) {
        const bool key = i % kGroup == 0;
        EXPECT_EQ(push(player, key ? kVQFrameKey : kVQFramePredicted, i, kSmallBytes, key ? keyFormat : nullptr), 1);
        const auto guard = player.LockRing();
        if (player.ring.count < records && ++cleanUps == 3 && !describedKeys) {
            result.restart = (i + kGroup - 1) / kGroup * kGroup;
            result.end = result.restart + 2 * kGroup;
        }
        records = player.ring.count;
    }
    EXPECT_GE(cleanUps, 3);
    gate->open = true;
    EXPECT_EQ(player.FinishStream(), 1);
    EXPECT_TRUE(rec.waitFor([&] { return rec.ends == 1; }));

    const std::vector<int32_t>& shown = rec.shown;
    EXPECT_FALSE(shown.empty());
    for (size_t k = 0; k < shown.size(); ++k) {
        const int32_t n = shown[k];
        if (k > 0) {
            EXPECT_LT(shown[k - 1], n);
        }
        for (int32_t before = n - n % kGroup; before < n; ++before)
            EXPECT_TRUE(result.seen[static_cast<size_t>(before)]) << n << " shown without " << before;
        result.seen[static_cast<size_t>(n)] = true;
    }
    EXPECT_EQ(rec.mismatches, 0);
    return result;
}

TEST_F(StreamPlayback, RealTimeKindBehindItsSourceKeepsDescribedKeyFrames)
{
    open<VQPlayerStreamRealTime>();
    const BehindResult r = playBehind(*player, rec, true);
    for (int32_t key = 0; key < r.end; key += kGroup)
        EXPECT_TRUE(r.seen[static_cast<size_t>(key)]) << key;
}

TEST_F(StreamPlayback, RealTimeKindBehindItsSourceRestartsAtTheNextKeyFrame)
{
    open<VQPlayerStreamRealTime>();
    const BehindResult r = playBehind(*player, rec, false);
    ASSERT_GT(r.restart, 0);
    for (int32_t i = r.restart; i < r.end; ++i)
        EXPECT_TRUE(r.seen[static_cast<size_t>(i)]) << i;
    for (int32_t i = r.restart - kGroup; i < r.restart; ++i)
        EXPECT_FALSE(r.seen[static_cast<size_t>(i)]) << i; // cleaned up
}

// A burst of kBurstCount frames, a key frame every kBurstGroup, and a last
// group that fits the ring, into a
// real-time player held up in its first frame, then the end: most frames are
// dropped, and the end follows the rest promptly. The stream declares no
// rate, so presentation paces by the spacing of the pictures shown; taken
// across a gap of dropped frames, that spacing would hold the next picture
// back for the whole gap (tens of seconds here), and the end with it.
TEST_F(StreamPlayback, RealTimeKindEndsSoonAfterABurstItMostlyDropped)
{
    constexpr int32_t kBurstCount = 1000;
    constexpr int32_t kBurstGroup = 250;
    for (const bool describedKeys : {false, true}) {
        SCOPED_TRACE(describedKeys ? "described key frames, kept through every clean-up" : "plain key frames");
        player = std::make_unique<VQPlayerStreamRealTime>();
        {
            std::lock_guard<std::mutex> guard(rec.lock);
            rec.shown.clear();
            rec.ends = 0;
        }
        player->SetCallback(&rec, 0);
        VQMediaFormat format;
        describe(&format);
        format.video.rateMode = 0;
        format.video.frameDuration = 0;
        ASSERT_EQ(player->OpenFormat(format), 1);
        auto* gate = new GatedDecoder();
        player->videoDecoder.reset(VQMakeHandle<VQPlayerVideoDecoderBase>(gate));
        ASSERT_EQ(player->Start(), 1);
        const VQMediaFormat* keyFormat = describedKeys ? &format : nullptr;
        ASSERT_EQ(push(*player, kVQFrameKey, 0, kKeyBytes, keyFormat), 1);
        ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); }));
        int32_t last = 1;
        for (; last <= kBurstCount; ++last) {
            const bool key = last % kBurstGroup == 0;
            ASSERT_EQ(push(*player, key ? kVQFrameKey : kVQFramePredicted, last, kKeyBytes, key ? keyFormat : nullptr), 1);
        }
        // The last group stays whole: it ends before the ring is full.
        while (fits(*player, kKeyBytes))
            ASSERT_EQ(push(*player, kVQFramePredicted, last++, kKeyBytes), 1);
        gate->open = true;
        ASSERT_EQ(player->FinishStream(), 1);
        ASSERT_TRUE(rec.waitFor([&] { return rec.ends == 1; })) << rec.shown.size() << " pictures shown";
        std::lock_guard<std::mutex> guard(rec.lock);
        ASSERT_GE(rec.shown.size(), 2u);
        EXPECT_LT(rec.shown.size(), static_cast<size_t>(kBurstCount) / 10); // the ring held little of it
        EXPECT_EQ(rec.shown.back(), last - 1);
        for (size_t k = 1; k < rec.shown.size(); ++k)
            EXPECT_LT(rec.shown[k - 1], rec.shown[k]);
        EXPECT_EQ(rec.mismatches, 0);
    }
}

TEST_F(StreamPlayback, CorruptRecordStopsTheWorkerUntilTheStreamIsReset)
{
    open<VQPlayerStreamFile>(kVQStatePause);
    ASSERT_EQ(push(*player, kVQFrameKey, 0, kKeyBytes), 1);
    ASSERT_EQ(push(*player, kVQFramePredicted, 1), 1);
    ASSERT_EQ(push(*player, kVQFramePredicted, 2), 1);
    {
        // Damage the trailing length of the second record.
        const auto guard = player->LockRing();
        const uint8_t* d = player->ring.data.get();
        const int32_t first = static_cast<int32_t>((uint32_t{d[0]} << 24) | (d[1] << 16) | (d[2] << 8) | d[3]);
        const int32_t second = first + kVQRingRecordOverhead;
        const int32_t length =
            static_cast<int32_t>((uint32_t{d[second]} << 24) | (d[second + 1] << 16) | (d[second + 2] << 8) | d[second + 3]);
        player->ring.data[static_cast<size_t>(second + length + kVQRingRecordOverhead - 1)] ^= 1;
    }
    player->SetPlayState(kVQStatePlay, 1);
    ASSERT_TRUE(rec.waitFor([&] { return rec.shown.size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(rec.shownCount(), 1u);
    EXPECT_EQ(player->ring.count, 2);
    EXPECT_EQ(player->IsDrained(), 0);

    player->ResetStream();
    ASSERT_EQ(push(*player, kVQFrameKey, 3, kKeyBytes), 1);
    ASSERT_EQ(push(*player, kVQFramePredicted, 4), 1);
    ASSERT_EQ(player->FinishStream(), 1);
    ASSERT_TRUE(rec.waitFor([&] { return rec.ends == 1; }));
    EXPECT_EQ(rec.shown, (std::vector<int32_t>{0, 3, 4}));
}

} // namespace


namespace {

// Pictures of the stand-in codec with G.711 sound, 8 kHz mono.
void describeWithSound(VQMediaFormat* format)
{
    describe(format);
    format->flags |= kVQFormatHasAudio;
    format->audio.codec = kVQCodecPCMA;
    format->audio.sampleFormat = 1;
    format->audio.channelLayout = 4;
    format->audio.sampleRate = 8000;
}

} // namespace

// Sound that comes before the first picture is kept but held back, so that
// the sound and the picture of the same time start together: it starts when
// the first picture is shown, or when its queue is full (a picture that never
// comes). The end is reported once the sound has been heard.
TEST_F(StreamPlayback, SoundBeforeTheFirstPictureStartsWithIt)
{
    ::setenv("VQ_AUDIO", "null", 1);
    for (const bool pictures : {true, false}) {
        SCOPED_TRACE(pictures ? "a picture comes" : "no picture comes");
        player = std::make_unique<VQPlayerStreamFile>();
        player->SetCallback(&rec, 0);
        VQMediaFormat format;
        describeWithSound(&format);
        ASSERT_EQ(player->OpenFormat(format), 1);
        player->videoDecoder.reset(VQMakeHandle<VQPlayerVideoDecoderBase>(new NumberDecoder()));
        player->SetPlayState(kVQStatePlay, 1);
        ASSERT_EQ(player->Start(), 1);
        ASSERT_NE(player->GetAudioRender(), nullptr);
        VQPlayerAudioRenderBase* audio = player->GetAudioRender()->object;
        // 20 ms blocks, before any key frame.
        for (int32_t i = 0; i < 3; ++i)
            ASSERT_EQ(push(*player, kVQFrameAudio, i, 160), 1);
        ASSERT_TRUE(waitUntil([&] { return audio->blocks.ReadyCount() == 3; }));
        EXPECT_FALSE(audio->IsPlaying());
        if (pictures) {
            ASSERT_EQ(push(*player, kVQFrameKey, 0, 200), 1);
            ASSERT_EQ(push(*player, kVQFramePredicted, 1), 1);
            ASSERT_TRUE(rec.waitFor([&] { return !rec.shown.empty(); }));
        } else {
            for (int32_t i = 3; i < 3 + kVQAudioQueueBlocks; ++i)
                ASSERT_EQ(push(*player, kVQFrameAudio, i, 160), 1);
        }
        EXPECT_TRUE(waitUntil([&] { return audio->IsPlaying(); }));
        const int ends = rec.ends;
        ASSERT_EQ(player->FinishStream(), 1);
        ASSERT_TRUE(rec.waitFor([&] { return rec.ends == ends + 1; }));
        EXPECT_EQ(audio->InputPlayed(), 1);
        player->Close();
        player.reset();
    }
}
