// The shared decoding pipeline: holders through a reordering decoder, the
// too-many-in-flight rule, draining, format changes and the end marker.
#include "codec/pixel_format.h"
#include "codec/video_decoder.h"
#include "player/player_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

namespace {

// Holds back `delay` frames before giving out the oldest one's picture.
class DelayDecoder : public VQPlayerVideoDecoderBase {
public:
    explicit DelayDecoder(size_t delay) : delay_(delay) { AllocateImage(kVQPixI420, 16, 16, &image_); }
    ~DelayDecoder() override { ReleaseImage(&image_); }
    int32_t Open(const VQMediaFormat&) override { return 1; }
    // Queues a copy of the packet's timestamp and first payload byte, then gives out the oldest
    // entry once more than delay_ are held. With a delay of 3, the first three calls return 0 and
    // the fourth returns 1 with the first frame. A null packet skips the delay check, so each such
    // call gives out one held frame until the queue is empty.
    int32_t Decode(const VQPacket* packet) override
    {
        // Cleared first, so that GetPicture after a call that gave nothing returns 0 and not the
        // previous picture again.
        ready_ = 0;
        if (packet) {
            queue_.push_back({packet->timestamp, packet->payload.data[0]});
            if (queue_.size() <= delay_)
                return 0;
        }
        if (queue_.empty())
            return 0;
        image_.timestamp = queue_.front().token;
        std::memset(image_.plane[0], queue_.front().luma, 16 * 16);
        queue_.pop_front();
        ready_ = 1;
        return 1;
    }
    int32_t GetPicture(VQImage* out) override
    {
        if (!ready_)
            return 0;
        *out = image_;
        // The copy shares image_'s planes, which the destructor releases. The next picture given
        // out overwrites the same pixels.
        out->owns = false;
        return 1;
    }
    int32_t DrainPicture(VQImage* out) override { return Decode(nullptr) ? GetPicture(out) : 0; }
    int32_t Reset() override
    {
        queue_.clear();
        ready_ = 0;
        return 1;
    }
    const VQImage* GetCurrentImage() override { return &image_; }
    void Close() override {}

private:
    struct Held {
        // The value the packet carried as its timestamp, handed back unchanged with the picture.
        int64_t token;
        uint8_t luma;
    };
    size_t delay_;
    std::deque<Held> queue_;
    VQImage image_;
    int32_t ready_ = 0;
};

// Runs the base player's decoding on the calling thread, with DelayDecoder put in directly and the
// format filled in by hand.
class PipelinePlayer : public VQPlayerBase {
public:
    explicit PipelinePlayer(size_t delay) : VQPlayerBase(kVQPlayerDirect)
    {
        videoDecoder.reset(VQMakeHandle<VQPlayerVideoDecoderBase>(new DelayDecoder(delay)));
        pictures.Build(kVQPicturePoolSize);
        format.flags = 1 | kVQFormatHasVideo;
        format.video.codec = 0x54455354;
    }
    int32_t IsStopping() override { return 1; } // never wait for a free node
    // Decodes a video frame numbered n (timestamp n * 40).
    void decode(uint8_t n)
    {
        // The payload points at this local, so it is valid only during this call; DelayDecoder
        // keeps a copy of the byte.
        uint8_t byte = n;
        VQFrame frame;
        VQFramePrepare(&frame);
        frame.position = n;
        frame.packet.type = n == 0 ? kVQFrameKey : kVQFramePredicted;
        frame.packet.timestamp = n * 40;
        frame.packet.payload = VQData{&byte, 1};
        DecodeFrame(frame);
    }
    // Timestamps of the ready list, oldest first (the list is left empty).
    std::vector<int64_t> takeReady(std::vector<uint8_t>* lumas = nullptr)
    {
        std::vector<int64_t> out;
        while (VQPictureNode* node = pictures.TakeReady()) {
            out.push_back(node->record->header.timestamp);
            // Lumas are appended and the vector is not cleared, so a second call adds to the
            // earlier values. A node without an image plane counts as 0.
            if (lumas)
                lumas->push_back(node->record->image.plane[0] ? node->record->image.plane[0][0] : 0);
            pictures.PutFree(node);
        }
        return out;
    }
};

TEST(Pipeline, HoldersCarryFramesThroughAReorderingDecoder)
{
    PipelinePlayer p(3);
    std::vector<int32_t> inFlight;
    for (uint8_t n = 0; n < 5; ++n) {
        p.decode(n);
        inFlight.push_back(p.inFlight);
    }
    // The fourth frame brings out the first frame's picture.
    EXPECT_EQ(inFlight, (std::vector<int32_t>{1, 2, 3, 3, 3}));
    std::vector<uint8_t> lumas;
    EXPECT_EQ(p.takeReady(&lumas), (std::vector<int64_t>{0, 40}));
    EXPECT_EQ(lumas, (std::vector<uint8_t>{0, 1}));
    // Draining passes no packet, so the three frames still held come out although the delay is no
    // longer exceeded.
    while (p.DrainOne()) {
    }
    EXPECT_EQ(p.takeReady(&lumas), (std::vector<int64_t>{80, 120, 160}));
    EXPECT_EQ(p.inFlight, 0);
}

// A decoder may hold back 16 pictures (H.264's deepest reorder); a frame
// beyond every holder is dropped and the holders start over.
TEST(Pipeline, FrameBeyondEveryHolderIsDroppedAndHoldersRestart)
{
    // 16 pictures held back plus the frame being decoded need 17 holders.
    ASSERT_GE(kVQHolderCount, 17);
    // No picture comes out to free a holder as long as this delay is at least the number of frames
    // decoded, kVQHolderCount + 2.
    PipelinePlayer p(40);
    std::vector<int32_t> inFlight;
    std::vector<int32_t> expected;
    for (int32_t n = 0; n < kVQHolderCount + 2; ++n) {
        p.decode(static_cast<uint8_t>(n));
        inFlight.push_back(p.inFlight);
        // With 17 holders, n = 16 gives 17 in flight, n = 17 is dropped and gives 0, and n = 18
        // gives 1.
        expected.push_back(n < kVQHolderCount ? n + 1 : n - kVQHolderCount);
    }
    EXPECT_EQ(inFlight, expected);
    EXPECT_TRUE(p.takeReady().empty());
}

TEST(Pipeline, FormatChangeRecreatesTheDecoderButKeepsThePool)
{
    PipelinePlayer p(0);
    VQMediaFormat same;
    CopyFormat(&same, p.format);
    auto* decoderBefore = p.videoDecoder.get();
    EXPECT_EQ(p.HandleFormatChange(&same), 1);
    EXPECT_EQ(p.videoDecoder.get(), decoderBefore); // equal: nothing happens

    VQMediaFormat other;
    CopyFormat(&other, p.format);
    other.video.codec = 0xF0000000; // no decoder exists for it
    p.HandleFormatChange(&other);
    EXPECT_EQ(p.videoDecoder.get(), nullptr);
    EXPECT_EQ(p.pictures.NodeCount(), kVQPicturePoolSize);
    EXPECT_EQ(p.format.video.codec, 0xF0000000u);
    p.decode(0); // no decoder: dropped
    EXPECT_EQ(p.inFlight, 0);
}

TEST(Pipeline, EndMarkerIsQueuedOnceAndReportedWithoutMovingThePosition)
{
    struct EndPlayer : PipelinePlayer {
        EndPlayer() : PipelinePlayer(0) {}
        void OnEndOfStream() override { ++ends; }
        int ends = 0;
    } p;
    p.decode(0);
    p.QueueEndMarker();
    p.QueueEndMarker();
    // One picture and one marker: the second call added nothing.
    EXPECT_EQ(p.pictures.ReadyCount(), 2);
    p.state = kVQStatePlay;
    // More than the two queued entries, so a single tick reaches the marker behind the picture.
    p.framesPerTick = 5;
    p.OnTimerPresent(0, &p, 0);
    EXPECT_EQ(p.ends, 1);
    EXPECT_EQ(p.position, 0);
    EXPECT_EQ(p.pictures.FreeCount(), kVQPicturePoolSize);
    p.Flush();
    EXPECT_EQ(p.endSent, 0);
}

TEST(Pipeline, CloseOnAPlayerThatNeverOpenedIsHarmless)
{
    // The constructor has already installed a decoder and built the pool, so the first Close has
    // both to release and the second finds neither.
    PipelinePlayer p(0);
    p.Close();
    EXPECT_EQ(p.videoDecoder.get(), nullptr);
    EXPECT_EQ(p.videoRender.get(), nullptr);
    EXPECT_EQ(p.pictures.NodeCount(), 0);
    p.Close();
}

} // namespace
