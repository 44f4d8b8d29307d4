// The transport-stream feeder: a chosen file is demultiplexed and pushed
// into a stream player on the video window.
#include "app_fixture.h"

#include <fstream>
#include <iterator>
#include <string>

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
