// Decoding ahead on the helper thread: the run it hands over is the one a
// forward decode gives before the limit, within its memory bound; a
// cancelled or replaced job's outcome is never handed over.
#include "player/reverse_ahead.h"

#include "codec/pixel_format.h"
#include "player/number_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr int64_t kFrameMs = 40;
const int64_t kPictureBytes = ImageSize(16, 16, kVQPixI420);

std::atomic<int32_t> g_decodeDelayMs{0};

// The stand-in decoder, slowed down when a test needs a job still running.
class SlowNumberDecoder : public NumberDecoder {
public:
    int32_t Decode(const VQPacket* packet) override
    {
        if (const int32_t ms = g_decodeDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return NumberDecoder::Decode(packet);
    }
};

VQVideoDecoderHandle* makeDecoder(const VQMediaFormat&)
{
    return VQMakeHandle<VQPlayerVideoDecoderBase>(new SlowNumberDecoder());
}

VQVideoDecoderHandle* makeNothing(const VQMediaFormat&)
{
    return nullptr;
}

// Gives the job frames [first, first + count) of a file whose frame i holds i.
void addFrames(VQPictureLookAhead& ahead, uint32_t first, uint32_t count)
{
    for (uint32_t i = first; i < first + count; ++i) {
        uint8_t bytes[4];
        std::memcpy(bytes, &i, 4);
        VQFrame frame;
        frame.packet.payload.data = bytes;
        frame.packet.payload.len = 4;
        frame.packet.type = i == first ? kVQFrameKey : kVQFramePredicted;
        frame.packet.timestamp = static_cast<int64_t>(i) * kFrameMs;
        frame.position = i;
        ASSERT_TRUE(ahead.AddFrame(frame));
    }
}

class LookAhead : public ::testing::Test {
protected:
    void TearDown() override { g_decodeDelayMs = 0; }
    VQMediaFormat format;
};

TEST_F(LookAhead, HandsOverTheLatestPicturesBeforeTheLimitWithinItsBound)
{
    struct Case {
        uint32_t frames;  // frames given, from the key frame 0
        int64_t limit;    // picture number the run ends before
        bool toEnd;       // the frames reach the end of the file
        int64_t budget;   // pictures the bound allows
        int32_t first;    // the run's first picture
    };
    const Case cases[] = {
        {30, 12, false, 100, 0}, // the whole group fits
        {30, 20, false, 5, 15},  // a long group: the latest five
        {24, 99, true, 100, 0},  // the limit past the last picture: to the end
        {24, 99, true, 3, 21},
    };
    for (const Case& c : cases) {
        VQPictureLookAhead ahead(c.budget * kPictureBytes);
        ASSERT_TRUE(ahead.Prepare());
        addFrames(ahead, 0, c.frames);
        const int64_t limit = c.limit * kFrameMs;
        ASSERT_TRUE(ahead.Launch(makeDecoder, format, limit, c.toEnd));
        EXPECT_TRUE(ahead.Has(limit));
        std::unique_ptr<VQPictureCache> cache;
        ASSERT_EQ(ahead.Take(limit, true, &cache), VQPictureLookAhead::kReady) << c.limit;
        ASSERT_TRUE(cache);
        EXPECT_FALSE(ahead.Has(limit)); // taken once
        const int64_t last = std::min<int64_t>(c.limit, c.frames) - 1;
        ASSERT_NE(cache->First(), nullptr);
        EXPECT_EQ(cache->First()->header.timestamp, c.first * kFrameMs);
        EXPECT_EQ(cache->Count(), last - c.first + 1);
        EXPECT_LE(cache->Count() * kPictureBytes, c.budget * kPictureBytes);
        // Every picture is its frame's, in display order.
        for (int64_t n = c.first; n <= last; ++n) {
            const VQPicture* p = cache->Before((n + 1) * kFrameMs);
            ASSERT_NE(p, nullptr) << n;
            EXPECT_EQ(p->header.timestamp, n * kFrameMs);
            EXPECT_EQ(p->header.position, n);
            EXPECT_EQ(p->image.plane[0][0], static_cast<uint8_t>(n));
        }
    }
}

TEST_F(LookAhead, ANewJobReusesTheShownCacheAndKeepsTheBound)
{
    VQPictureLookAhead ahead(4 * kPictureBytes);
    std::unique_ptr<VQPictureCache> cache(new VQPictureCache(4 * kPictureBytes));
    for (uint32_t group = 5; group-- > 0;) {
        ASSERT_TRUE(ahead.Prepare());
        addFrames(ahead, group * 12, 12 + 24);
        const int64_t limit = (group * 12 + 12) * kFrameMs;
        ASSERT_TRUE(ahead.Launch(makeDecoder, format, limit, false));
        ASSERT_EQ(ahead.Take(limit, true, &cache), VQPictureLookAhead::kReady);
        EXPECT_EQ(cache->Count(), 4);
        EXPECT_EQ(cache->Before(limit)->header.timestamp, limit - kFrameMs);
    }
}

TEST_F(LookAhead, CancelledReplacedOrFailedJobsHandNothingOver)
{
    VQPictureLookAhead ahead(100 * kPictureBytes);
    std::unique_ptr<VQPictureCache> cache;
    const int64_t limit = 12 * kFrameMs;

    // Cancelled while it runs.
    g_decodeDelayMs = 5;
    ASSERT_TRUE(ahead.Prepare());
    addFrames(ahead, 0, 36);
    ASSERT_TRUE(ahead.Launch(makeDecoder, format, limit, false));
    ahead.Cancel();
    EXPECT_FALSE(ahead.Has(limit));
    EXPECT_EQ(ahead.Take(limit, true, &cache), VQPictureLookAhead::kNone);

    // Replaced by a job for another limit before it ended.
    ASSERT_TRUE(ahead.Prepare());
    addFrames(ahead, 0, 36);
    ASSERT_TRUE(ahead.Launch(makeDecoder, format, limit, false));
    ASSERT_TRUE(ahead.Prepare());
    g_decodeDelayMs = 0;
    addFrames(ahead, 12, 36);
    ASSERT_TRUE(ahead.Launch(makeDecoder, format, 24 * kFrameMs, false));
    EXPECT_EQ(ahead.Take(limit, true, &cache), VQPictureLookAhead::kNone);
    ASSERT_EQ(ahead.Take(24 * kFrameMs, true, &cache), VQPictureLookAhead::kReady);
    EXPECT_EQ(cache->First()->header.timestamp, 12 * kFrameMs);

    // Frames that end before a picture at the limit came (not the file's end),
    // and a decoder that cannot be made: nothing complete.
    ASSERT_TRUE(ahead.Prepare());
    addFrames(ahead, 0, 8);
    ASSERT_TRUE(ahead.Launch(makeDecoder, format, limit, false));
    EXPECT_EQ(ahead.Take(limit, true, &cache), VQPictureLookAhead::kFailed);
    ASSERT_TRUE(ahead.Prepare());
    addFrames(ahead, 0, 36);
    ASSERT_TRUE(ahead.Launch(makeNothing, format, limit, false));
    EXPECT_EQ(ahead.Take(limit, true, &cache), VQPictureLookAhead::kFailed);
    // The run handed over before is untouched.
    EXPECT_EQ(cache->First()->header.timestamp, 12 * kFrameMs);
}

TEST_F(LookAhead, DestroyedWhileAJobRuns)
{
    g_decodeDelayMs = 5;
    auto ahead = std::make_unique<VQPictureLookAhead>(100 * kPictureBytes);
    ASSERT_TRUE(ahead->Prepare());
    addFrames(*ahead, 0, 200);
    ASSERT_TRUE(ahead->Launch(makeDecoder, format, 150 * kFrameMs, false));
    std::unique_ptr<VQPictureCache> cache;
    EXPECT_EQ(ahead->Take(150 * kFrameMs, false, &cache), VQPictureLookAhead::kPending);
    ahead.reset(); // stops the job at its next frame
}

} // namespace
