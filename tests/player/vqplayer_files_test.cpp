// The embedding header's file kinds and its input opened for a stream
// feeder: a directory refused, a FIFO without a writer ended at once, a file
// read from its start. An open that waits for a writer ends the test by its
// alarm.
#include "player/vqplayer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(VQMediaFiles, KindsAndTheInputOfAStreamFeeder)
{
    const std::string dir = testing::TempDir() + "vq_media_files_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string fifo = dir + "/fifo.ts";
    const std::string file = dir + "/file.ts";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("GVQ", out);
    std::fclose(out);

    const struct {
        std::string name;
        VQMediaFileKind kind;
        const char* text;
        bool seekable;
        bool opens;
        const char* reads;
    } cases[] = {
        {file, VQMediaFileKind::Regular, "a regular file", true, true, "GVQ"},
        {fifo, VQMediaFileKind::Fifo, "a FIFO", false, true, ""},
        {"/dev/null", VQMediaFileKind::CharacterDevice, "a character device", false, true, ""},
        {dir, VQMediaFileKind::Directory, "a directory", false, false, ""},
        {dir + "/absent", VQMediaFileKind::Missing, "missing", false, false, ""},
    };
    ::alarm(60);
    for (const auto& c : cases) {
        EXPECT_EQ(VQMediaFileKindOf(c.name.c_str()), c.kind) << c.name;
        EXPECT_STREQ(VQMediaFileKindName(c.kind), c.text);
        EXPECT_EQ(VQMediaFileKindIsSeekable(c.kind), c.seekable) << c.name;
        VQMediaFileKind kind = VQMediaFileKind::Other;
        errno = 0;
        VQMediaInputFile input = VQMediaOpenInput(c.name.c_str(), &kind);
        ASSERT_EQ(input != nullptr, c.opens) << c.name;
        if (!input) {
            EXPECT_EQ(errno, c.kind == VQMediaFileKind::Directory ? EISDIR : ENOENT) << c.name;
            continue;
        }
        EXPECT_EQ(kind, c.kind) << c.name;
        char bytes[8] = {};
        EXPECT_EQ(std::string(bytes, std::fread(bytes, 1, sizeof bytes, input.get())), c.reads) << c.name;
    }
    ::alarm(0);
    ::unlink(fifo.c_str());
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
}

} // namespace
