// The index that grows on the scanning thread: what its operations see while
// the scan is still going on.
#include "source/splitter_scanned.h"
#include "tests/source/memory_source.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// Hands out a first piece, then holds the scan until released, then ends.
class HeldScanner : public VQIndexScanner {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        void Release()
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
    };

    HeldScanner(std::vector<VQIndexEntry> first, Gate* gate) : first_(std::move(first)), gate_(gate) {}

    int32_t Begin(const char*) override { return 0; }
    int32_t ScanMore(std::vector<VQIndexEntry>* out) override
    {
        if (!given_) {
            given_ = true;
            *out = first_;
            return 1;
        }
        std::unique_lock<std::mutex> lock(gate_->mutex);
        gate_->changed.wait(lock, [this] { return gate_->released; });
        return 0;
    }
    bool Describe(VQMediaFormat* format, VQBuffer*) override
    {
        format->flags |= kVQFormatHasVideo | kVQFormatHasAudio;
        return true;
    }
    int64_t FrameDuration() const override { return 40; }

private:
    std::vector<VQIndexEntry> first_;
    Gate* gate_;
    bool given_ = false;
};

VQIndexEntry entry(uint16_t type, int64_t timestamp)
{
    VQIndexEntry e;
    e.type = type;
    e.size = 1;
    e.timestamp = timestamp;
    return e;
}

} // namespace

// A muxer puts the sound after the pictures of its time: while the index
// grows, its last entry may be sound from before a seek's time although the
// pictures of that time are indexed. The seek lands on their key frame, not
// at the indexed end.
TEST(ScannedSplitter, SeekWhileScanningLandsOnTheKeyFrameOfTheTime)
{
    std::vector<VQIndexEntry> first;
    for (int i = 0; i < 40; ++i)
        first.push_back(entry(i % 10 == 0 ? kVQFrameKey : kVQFramePredicted, i * 40));
    for (int i = 0; i < 40; ++i)
        first.push_back(entry(kVQFrameAudio, i * 24));
    HeldScanner::Gate gate;
    VQPlayerSplitterScanned splitter(std::unique_ptr<VQIndexScanner>(new HeldScanner(first, &gate)), "held");
    // The scan is let go on before the splitter stops it, whatever fails.
    struct Releaser {
        HeldScanner::Gate& gate;
        ~Releaser() { gate.Release(); }
    } releaser{gate};
    splitter.source.reset(new VQMemoryFileSource(std::vector<uint8_t>(16, 0)));
    splitter.source->Open("held");
    ASSERT_EQ(splitter.Open(), 0);
    EXPECT_FALSE(splitter.IndexComplete());

    ASSERT_EQ(splitter.SeekTime(1300), 0);
    ASSERT_EQ(splitter.cursor, 30);
    VQFrame frame;
    VQFramePrepare(&frame);
    EXPECT_EQ(splitter.FindNextKeyFrame(&frame), 0);
    EXPECT_EQ(frame.packet.timestamp, 1200);
    EXPECT_EQ(frame.position, 30);

    gate.Release();
    splitter.WaitForIndex();
    EXPECT_EQ(splitter.duration, 1560);
    splitter.Close();
}
