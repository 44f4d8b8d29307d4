// The transport-stream feeder: a chosen file is demultiplexed and pushed
// into a stream player on the video window.
#include "app_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename F>
bool waitFor(F done, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (done())
            return true;
        QTest::qWait(50);
    }
    return done();
}

// The stream player's presented pictures, by timestamp.
class PresentedPictures : public VQPlayerCB {
public:
    void OnDrawPicture(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawWindow(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawNavigation(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnStateChanged(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void OnAudioDecoded(const VQAudioBlock&, int32_t) override {}
    void OnPictureDecoded(const VQPicture&, int32_t) override {}
    void OnPicturePresent(const VQPicture& picture, int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        times.push_back(VQPictureTimestamp(picture));
    }
    void OnEndOfStream(int32_t) override {}

    std::mutex lock;
    std::vector<int64_t> times;
};

} // namespace

// A transport stream with sound: pictures are re-timed at 40 ms each while
// the sound keeps its own times, so both run at the same speed and the
// player (paced by the sound clock) presents every picture in turn.
TEST_F(DialogTest, FedSoundKeepsItsOwnTimes)
{
    const std::string base = std::string(::testing::TempDir()) + "/feed_sound_" + std::to_string(::getpid());
    for (const char* codec : {"mp2", "aac"}) {
        const std::string path = base + "_" + codec + ".ts";
        const std::string make = std::string("ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=160x120:rate=25 "
                                             "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
                                             "-c:v libx264 -g 25 -bf 0 -c:a ") +
                                 codec + " -f mpegts '" + path + "'";
        if (std::system(make.c_str()) != 0)
            GTEST_SKIP() << "ffmpeg could not make the fixture";
        PresentedPictures presented;
        std::vector<int64_t> videoTimes;
        std::vector<int64_t> soundTimes;
        dialog->FeederJob().events = &presented;
        dialog->FeederJob().pushed = [&](const VQStreamFrame& frame) {
            (VQStreamFrameIsVideo(frame) ? videoTimes : soundTimes).push_back(frame.timestamp);
        };
        nextFile = QString::fromStdString(path);
        Click(1015);
        ASSERT_TRUE(waitFor([&] { return dialog->FeederJob().finished.load(); }, 60000)) << codec;
        dialog->FeedThread().Stop();
        dialog->FeederJob().events = nullptr;
        dialog->FeederJob().pushed = nullptr;
        EXPECT_EQ(dialog->FeederJob().result, 0) << codec;
        ASSERT_EQ(videoTimes.size(), 50u) << codec;
        for (size_t i = 0; i < videoTimes.size(); ++i)
            EXPECT_EQ(videoTimes[i], static_cast<int64_t>(i) * 40) << codec;
        // The sound's own times: rising by a frame's length (at most 64 ms;
        // AAC's priming frame before the first picture is held at 0),
        // starting with the pictures and covering the same two seconds.
        ASSERT_GT(soundTimes.size(), 20u) << codec;
        for (size_t i = 1; i < soundTimes.size(); ++i) {
            EXPECT_GE(soundTimes[i], soundTimes[i - 1]) << codec << " sound frame " << i;
            EXPECT_LE(soundTimes[i] - soundTimes[i - 1], 64) << codec << " sound frame " << i;
        }
        EXPECT_GT(soundTimes[2], soundTimes[1]) << codec;
        EXPECT_LE(std::llabs(soundTimes.front()), 100) << codec;
        EXPECT_NEAR(static_cast<double>(soundTimes.back()), 1960.0, 100.0) << codec;
        // Every picture presented once, in order, 40 ms apart.
        std::lock_guard<std::mutex> guard(presented.lock);
        ASSERT_EQ(presented.times.size(), videoTimes.size()) << codec;
        for (size_t i = 0; i < presented.times.size(); ++i)
            EXPECT_EQ(presented.times[i], static_cast<int64_t>(i) * 40) << codec;
        std::remove(path.c_str());
    }
}

TEST_F(DialogTest, FeedsATransportStreamIntoAStreamPlayer)
{
    nextFile = QString::fromStdString(std::string(VQ_SOURCE_DIR) + "/tests/data/app_h264_10f.ts");
    Click(1015);
    EXPECT_TRUE(messages.isEmpty());
    ASSERT_TRUE(waitFor([&] { return dialog->FeederJob().finished.load(); }, 30000));
    EXPECT_EQ(dialog->FeederJob().result, 0);
    EXPECT_EQ(dialog->FeederJob().framesPushed, 10);
}

TEST_F(DialogTest, ExitStopsAFeedInProgress)
{
    // Fed again and again from a long file, the feeder is still busy at exit.
    const std::string path = std::string(::testing::TempDir()) + "/long_" +
                             std::to_string(::getpid()) + ".ts";
    {
        std::ifstream fixture(std::string(VQ_SOURCE_DIR) + "/tests/data/app_h264_10f.ts",
                              std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(fixture), {}};
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 200; ++i)
            out << bytes;
    }
    nextFile = QString::fromStdString(path);
    Click(1015);
    QTest::qWait(300);
    Click(2);
    EXPECT_TRUE(dialog->FeederJob().finished.load());
    std::remove(path.c_str());
}

// Inputs that never give a stream end the feed on their own: a FIFO without
// a writer reads as ended at once, a device of zeros is given up on after the
// reader's limit.
TEST_F(DialogTest, FeedingAnInputWithoutAStreamEnds)
{
    const std::string base = std::string(::testing::TempDir()) + "/feed_" + std::to_string(::getpid());
    const std::string fifo = base + "_fifo.ts";
    const std::string zero = base + "_zero.ts";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    for (const std::string& input : {fifo, zero}) {
        nextFile = QString::fromStdString(input);
        Click(1015);
        ASSERT_TRUE(waitFor([&] { return dialog->FeederJob().finished.load(); }, 60000)) << input;
        EXPECT_EQ(dialog->FeederJob().framesPushed, 0) << input;
    }
    std::remove(fifo.c_str());
    std::remove(zero.c_str());
}
