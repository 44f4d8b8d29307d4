// The day-file log: line format, day rollover, directory creation, whole lines
// under concurrency, and the line-length cut.
#include "foundation/log.h"
#include "foundation/vq_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives the log a settable clock, writes lines into a temporary directory and reads the day files
// back. The time decides both the stamp in a line and the file it goes to, so moving the clock
// over midnight switches files. Directory, source and clock outlive a single test, so the fixture
// resets them afterwards and then removes its tree.
std::atomic<int64_t> g_fakeMs{0};
int64_t fakeClock()
{
    return g_fakeMs.load();
}

int64_t localMs(int year, int month, int day, int hour, int minute, int second)
{
    // Zeroed first, so the fields not set below do not add stray values to the result.
    VQTime t{};
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint8_t>(month);
    t.day = static_cast<uint8_t>(day);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    return MillisecondsFromTime(t);
}

std::string readAll(const fs::path& p)
{
    // Binary mode keeps the \r\n endings as written. A missing file gives an empty string, which
    // then fails the caller's comparison.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs apart. Leftovers are removed but the
        // directory is not created, since that is the log's task.
        root = fs::temp_directory_path() / ("vqlog-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
    }
    void TearDown() override
    {
        // Comes before the removal, so the log is no longer directed at root when the tree goes.
        LogSetDirectory("");
        LogSetSource("");
        SetClockSource(nullptr);
        fs::remove_all(root);
    }
    fs::path root;
};

TEST_F(LogFixture, EmptyDirectoryWritesNothing)
{
    LogSetDirectory("");
    LogInfo("nothing %d", 1);
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(LogFixture, LineFormatAndDayRollover)
{
    const std::string dir = (root / "a" / "b").string();
    LogSetDirectory(dir.c_str());
    LogSetSource("src");
    SetClockSource(fakeClock);
    g_fakeMs = localMs(2013, 5, 7, 23, 59, 59);
    LogInfo("before %s", "midnight");
    g_fakeMs = localMs(2013, 5, 8, 0, 0, 1);
    LogError("after");

    // A line is level letter, source, time and message joined by $, with V for LogInfo and E for
    // LogError. The log is not closed first, so a line has to be in its file when the call
    // returns.
    EXPECT_EQ(readAll(fs::path(dir) / "2013-05-07.txt"),
              "V$src$2013-05-07 23:59:59$before midnight\r\n");
    EXPECT_EQ(readAll(fs::path(dir) / "2013-05-08.txt"), "E$src$2013-05-08 00:00:01$after\r\n");
}

// A directory under root exactly `length` bytes long, in parts of at most
// 200 bytes.
std::string directoryOfLength(const fs::path& root, size_t length)
{
    std::string dir = root.string();
    while (dir.size() < length) {
        // The 1 is the slash before each part. If a single byte is missing, part is 0 and one d is
        // added anyway; the substr below cuts it off again and leaves a trailing slash.
        const size_t part = std::min<size_t>(200, length - dir.size() - 1);
        dir += "/" + std::string(part == 0 ? 1 : part, 'd');
    }
    return dir.substr(0, length);
}

std::vector<fs::path> filesUnder(const fs::path& root)
{
    std::vector<fs::path> files;
    // Iterating over a directory that does not exist would throw.
    if (fs::exists(root))
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    return files;
}

TEST_F(LogFixture, DirectoryTooLongForTheFileNameIsRefused)
{
    SetClockSource(fakeClock);
    g_fakeMs = localMs(2013, 5, 7, 14, 3, 9);
    const std::string before = (root / "before").string();
    const struct {
        size_t length;
        bool accepted;
    } cases[] = {
        {kLogDirectoryMaxBytes, true},
        {kLogDirectoryMaxBytes + 1, false},
        {kLogDirectoryMaxBytes + 15, false}, // the old buffer's cut fell inside the file name
        {4000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        fs::remove_all(root);
        // Sets a directory that works first, to show that a refusal leaves it in force.
        ASSERT_EQ(LogSetDirectory(before.c_str()), 1);
        const std::string dir = directoryOfLength(root / "long", c.length);
        ASSERT_EQ(dir.size(), c.length);
        std::string why;
        EXPECT_EQ(LogSetDirectory(dir.c_str(), &why), c.accepted ? 1 : 0);
        EXPECT_EQ(why.empty(), c.accepted) << why;
        EXPECT_EQ(LogGetDirectory(), c.accepted ? dir : before);
        LogInfo("line");
        // Closes the day file before the next round removes the tree beneath it.
        LogClose();
        const fs::path expected = fs::path(c.accepted ? dir : before) / "2013-05-07.txt";
        // Exactly one file may exist under root, so one with a shortened name or in the refused
        // directory would show up.
        EXPECT_EQ(filesUnder(root), std::vector<fs::path>{expected});
    }
}

TEST_F(LogFixture, LongMessageIsCutToFitTheLine)
{
    LogSetDirectory(root.string().c_str());
    SetClockSource(fakeClock);
    g_fakeMs = localMs(2013, 5, 7, 14, 3, 9);
    const std::string huge(5000, 'x');
    LogInfo("%s", huge.c_str());
    const std::string line = readAll(root / "2013-05-07.txt");
    // Only the message is cut: the 23-byte head, with nothing between its first two $ as no source
    // is set, and the \r\n both survive.
    ASSERT_EQ(line.size(), static_cast<size_t>(kLogLineBytes - 1));
    EXPECT_EQ(line.substr(0, 23), "V$$2013-05-07 14:03:09$");
    EXPECT_EQ(line.substr(line.size() - 3), "x\r\n");
}

TEST_F(LogFixture, ConcurrentCallsGiveWholeLines)
{
    LogSetDirectory(root.string().c_str());
    SetClockSource(fakeClock);
    // The clock stands still, so all 800 lines belong in one day file.
    g_fakeMs = localMs(2013, 5, 7, 12, 0, 0);
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread repeats its own letter 100 times, so bytes from two threads mixed in one
            // line break the uniform run.
            for (int i = 0; i < kLines; ++i)
                LogInfo("thread %d line %d %s", t, i, std::string(100, char('a' + t)).c_str());
        });
    for (auto& th : threads)
        th.join();
    std::istringstream in(readAll(root / "2013-05-07.txt"));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // getline removes the \n only, so \r is the last byte, the letter sits at size - 2 and the
        // run starts at size - 101.
        ASSERT_EQ(line.back(), '\r');
        const char fill = line[line.size() - 2];
        EXPECT_EQ(line.substr(line.size() - 101, 100), std::string(100, fill)) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogFixture, DirectoryCreatedThroughPrefixesAtEitherSeparator)
{
    // The trailing slash closes the prefix that ends in b. Root does not exist yet either and has
    // to be made on the way.
    MakeDirectoryPath((root / "a" / "b").string() + "/");
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
    // A backslash ends a prefix as a slash does.
    MakeDirectoryPath((root / "c").string() + "\\d");
    EXPECT_TRUE(fs::is_directory(root / "c"));
}

} // namespace
