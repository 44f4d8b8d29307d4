// Inputs opened without blocking: the kinds of files, who reads them, and a
// FIFO with and without a writer. An open that blocks ends the test by its
// alarm instead of stalling the suite.
#include "source/input_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned kAlarmSeconds = 60;

class InputFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::TempDir() + "vq_input_file_" + std::to_string(::getpid());
        ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
        regular_ = dir_ + "/regular";
        fifo_ = dir_ + "/fifo";
        std::FILE* file = std::fopen(regular_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("abc", file);
        std::fclose(file);
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        ::alarm(kAlarmSeconds);
    }
    void TearDown() override
    {
        ::alarm(0);
        ::unlink(regular_.c_str());
        ::unlink(fifo_.c_str());
        ::rmdir(dir_.c_str());
    }

    std::string dir_, regular_, fifo_;
};

TEST_F(InputFile, KindsAndWhoReadsThem)
{
    const struct {
        std::string path;
        VQFileKind kind;
        const char* name;
        bool seekable;
    } cases[] = {
        {regular_, VQFileKind::Regular, "a regular file", true},
        {dir_, VQFileKind::Directory, "a directory", false},
        {fifo_, VQFileKind::Fifo, "a FIFO", false},
        {"/dev/null", VQFileKind::CharacterDevice, "a character device", false},
        {dir_ + "/absent", VQFileKind::Missing, "missing", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VQFileKindOf(c.path.c_str()), c.kind) << c.path;
        EXPECT_STREQ(VQFileKindName(c.kind), c.name);
        EXPECT_EQ(VQFileKindIsSeekable(c.kind), c.seekable) << c.path;

        // Every kind that exists opens (the FIFO without waiting for a
        // writer), with reads that block again.
        VQFileKind kind = VQFileKind::Other;
        const int fd = VQOpenInputFile(c.path.c_str(), &kind);
        EXPECT_EQ(fd >= 0, c.kind != VQFileKind::Missing) << c.path;
        if (fd >= 0) {
            EXPECT_EQ(kind, c.kind) << c.path;
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
            EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.path;
            ::close(fd);
        }

        // Files read by position open; other kinds are refused and named.
        kind = VQFileKind::Missing;
        errno = 0;
        const int seekable = VQOpenSeekableFile(c.path.c_str(), &kind);
        EXPECT_EQ(seekable >= 0, c.seekable) << c.path;
        if (seekable >= 0) {
            ::close(seekable);
        } else if (c.kind != VQFileKind::Missing) {
            EXPECT_TRUE(kind == c.kind && errno == EINVAL) << c.path;
        }
    }
    VQFileKind kind;
    EXPECT_EQ(VQOpenInputFile(nullptr, &kind), -1);
    EXPECT_EQ(VQFileKindOf(nullptr), VQFileKind::Missing);
}

TEST_F(InputFile, AFifoReadsItsWritersDataAndEndsWithoutOne)
{
    VQFileKind kind;
    char bytes[8];
    // Without a writer it reads as ended at once.
    int fd = VQOpenInputFile(fifo_.c_str(), &kind);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 0);
    ::close(fd);

    // With one, what it wrote, then the end once it has gone.
    const int writer = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "xyz", 3), 3);
    fd = VQOpenInputFile(fifo_.c_str(), &kind);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 3);
    ::close(writer);
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 0);
    ::close(fd);
}

} // namespace
