// File sources: both variants over the same files, the 64-bit range of the
// POSIX variant, the 32-bit limit of the stdio variant, closed sources, the
// kinds of files they refuse and the "VQ://" rule of the factory.
#include "source/file_source.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string tempPath(const char* name)
{
    return testing::TempDir() + "vq_file_source_" + name;
}

std::string writeFile(const char* name, const std::string& content)
{
    const std::string path = tempPath(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return path;
}

TEST(FileSource, BothVariantsReadSeekAndReport)
{
    const std::string path = writeFile("small", "0123456789abcdef");
    std::unique_ptr<VQPlayerFileSourceBase> sources[] = {std::make_unique<VQPlayerFileSourcePosix>(),
                                                         std::make_unique<VQPlayerFileSourceSTD>()};
    for (auto& source : sources) {
        ASSERT_NE(source->Open(path.c_str()), 0);
        EXPECT_EQ(source->GetSize(), 16);
        EXPECT_EQ(source->GetPosition(), 0);
        char buffer[8] = {};
        EXPECT_EQ(source->Read(buffer, 4), 4);
        EXPECT_EQ(std::string(buffer, 4), "0123");
        EXPECT_EQ(source->SeekTo(10), 10);
        EXPECT_EQ(source->Read(buffer, 8), 6); // short at the end
        EXPECT_EQ(std::string(buffer, 6), "abcdef");
        EXPECT_EQ(source->Read(buffer, 8), 0);
        EXPECT_EQ(source->GetSize(), 16);
        EXPECT_EQ(source->GetPosition(), 16); // GetSize keeps the position
        EXPECT_EQ(source->Read(nullptr, 4), 0);
        source->SeekTo(0);
        EXPECT_EQ(source->Read(buffer, 0), 0);
        EXPECT_EQ(source->GetPosition(), 0);
    }
    // Seek returns the new position (0 when it fails), Close 1 on success.
    for (auto& source : sources) {
        EXPECT_EQ(source->Seek(-3, 2), 13);
        EXPECT_EQ(source->GetPosition(), 13);
        EXPECT_EQ(source->Seek(2, 1), 15);
        EXPECT_EQ(source->Seek(-20, 1), 0);
        EXPECT_EQ(source->Seek(0, 3), 0);
        EXPECT_EQ(source->Close(), 1);
        EXPECT_EQ(source->IsOpen(), 0);
    }
}

TEST(FileSource, ClosedSourcesReturnZero)
{
    std::unique_ptr<VQPlayerFileSourceBase> sources[] = {std::make_unique<VQPlayerFileSourcePosix>(),
                                                         std::make_unique<VQPlayerFileSourceSTD>()};
    for (auto& source : sources) {
        char buffer[4];
        EXPECT_EQ(source->IsOpen(), 0);
        EXPECT_EQ(source->Open(tempPath("missing").c_str()), 0);
        EXPECT_EQ(source->Open(testing::TempDir().c_str()), 0); // a directory
        EXPECT_EQ(source->GetSize(), 0);
        EXPECT_EQ(source->GetPosition(), 0);
        EXPECT_EQ(source->SeekTo(5), 0);
        EXPECT_EQ(source->Seek(5, 0), 0);
        EXPECT_EQ(source->Read(buffer, 4), 0);
        EXPECT_EQ(source->Close(), 0);
    }
}

TEST(FileSource, OnlyFilesWithPositionsOpenAndAFifoIsNotWaitedFor)
{
    const std::string fifo = tempPath("fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An open that waits for the FIFO's writer ends the test here.
    ::alarm(60);
    for (const std::string& name : {fifo, std::string("/dev/zero"), testing::TempDir()}) {
        std::unique_ptr<VQPlayerFileSourceBase> sources[] = {std::make_unique<VQPlayerFileSourcePosix>(),
                                                             std::make_unique<VQPlayerFileSourceSTD>()};
        for (auto& source : sources) {
            EXPECT_EQ(source->Open(name.c_str()), 0) << name;
            EXPECT_EQ(source->IsOpen(), 0) << name;
        }
        EXPECT_EQ(VQPlayerFileSourceCreate(name.c_str()), nullptr) << name;
    }
    ::alarm(0);
    ::unlink(fifo.c_str());
}

TEST(FileSource, PosixHandlesFilesBeyondFourGiB)
{
    // A sparse file of 5 GiB with a marker beyond 4 GiB.
    const std::string path = tempPath("large");
    const int64_t size = int64_t{5} << 30;
    const int64_t marker = (int64_t{4} << 30) + 100;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    if (::ftruncate(fd, size) != 0 || ::pwrite(fd, "VQ", 2, marker) != 2) {
        ::close(fd);
        ::unlink(path.c_str());
        GTEST_SKIP() << "no room for a sparse 5 GiB file";
    }
    ::close(fd);

    VQPlayerFileSourcePosix posix;
    ASSERT_EQ(posix.Open(path.c_str()), 1);
    EXPECT_EQ(posix.GetSize(), size);
    EXPECT_EQ(posix.SeekTo(marker), marker);
    char buffer[2] = {};
    EXPECT_EQ(posix.Read(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "VQ");
    EXPECT_EQ(posix.GetPosition(), marker + 2);
    EXPECT_EQ(posix.Seek(-1, 2), size - 1);

    // The stdio variant stays below 2^31: beyond it positions read as -1 and
    // seeks fail instead of wrapping.
    VQPlayerFileSourceSTD stdio;
    ASSERT_NE(stdio.Open(path.c_str()), 0);
    EXPECT_EQ(stdio.GetSize(), -1);
    EXPECT_EQ(stdio.GetPosition(), 0);
    EXPECT_EQ(stdio.SeekTo(marker), 0);
    EXPECT_EQ(stdio.SeekTo(INT32_MAX), INT32_MAX);
    EXPECT_EQ(stdio.SeekTo(int64_t{1} << 32), INT32_MAX);
    ::unlink(path.c_str());
}

TEST(FileSource, ReadAheadServesSmallReadsInEitherDirection)
{
    // A file larger than the read-ahead window, read in small pieces at
    // positions going forwards, backwards and jumping, must give exactly the
    // file's bytes; a file that grows is seen growing.
    std::string content(3 * kReadAheadBytes + 1234, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    const std::string path = writeFile("readahead", content);
    VQPlayerFileSourcePosix source;
    ASSERT_NE(source.Open(path.c_str()), 0);
    uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    int64_t at = static_cast<int64_t>(content.size()) - 40;
    for (int i = 0; i < 3000; ++i) {
        const int32_t count = 1 + static_cast<int32_t>(next() % 700);
        if (i % 3 == 0)
            at = static_cast<int64_t>(next() % content.size());
        else if (i % 3 == 1)
            at = at > 5000 ? at - 5000 : 0; // backwards
        source.SeekTo(at);
        char buffer[700];
        const int32_t got = source.Read(buffer, count);
        const int64_t expected = std::min<int64_t>(count, static_cast<int64_t>(content.size()) - at);
        ASSERT_EQ(got, expected) << at;
        ASSERT_EQ(std::string(buffer, static_cast<size_t>(got)), content.substr(static_cast<size_t>(at), static_cast<size_t>(got))) << at;
        at += got;
    }
    source.SeekTo(static_cast<int64_t>(content.size()) - 4);
    char tail[8];
    EXPECT_EQ(source.Read(tail, 8), 4);
    FILE* grow = std::fopen(path.c_str(), "ab");
    std::fwrite("WXYZ", 1, 4, grow);
    std::fclose(grow);
    source.SeekTo(static_cast<int64_t>(content.size()));
    ASSERT_EQ(source.Read(tail, 4), 4);
    EXPECT_EQ(std::string(tail, 4), "WXYZ");
    unlink(path.c_str());
}

TEST(FileSource, CreateRefusesStreamNames)
{
    // Real files behind names of the stream form, found relative to the
    // working directory: "VQ://x" is the file x in the directory "VQ:".
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    const std::string root = tempPath("names");
    ::mkdir(root.c_str(), 0755);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    ::mkdir("VQ:", 0755);
    ::mkdir("vq:", 0755);
    for (const char* name : {"VQ:/x", "vq:/x"}) {
        FILE* file = std::fopen(name, "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    struct Case {
        const char* name;
        bool opens;
    };
    const Case cases[] = {
        {"VQ://x", false}, // the stream form, though a file of that name exists
        {"vq://x", true}, // compared case-sensitively
        {"VQ:/x", true},
        {"VQ://", false}, // not refused by the prefix, but not a file
        {"absent", false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<VQPlayerFileSourceBase> source = VQPlayerFileSourceCreate(c.name);
        EXPECT_EQ(source != nullptr, c.opens) << c.name;
        if (source) {
            EXPECT_NE(source->IsOpen(), 0);
            EXPECT_NE(dynamic_cast<VQPlayerFileSourcePosix*>(source.get()), nullptr);
        }
    }
    EXPECT_EQ(VQPlayerFileSourceCreate(nullptr), nullptr);
    ASSERT_EQ(::chdir(previous), 0);
}

} // namespace
