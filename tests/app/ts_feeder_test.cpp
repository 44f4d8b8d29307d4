// The transport-stream feeder: a chosen file is demultiplexed and pushed
// into a stream player on the video window.
#include "app_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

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

} // namespace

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
