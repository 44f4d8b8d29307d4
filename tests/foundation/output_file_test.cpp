// Output files: the final name holds either what it held before or the whole
// new file, whether the writer commits, abandons, fails to write or is
// cleaned up by a signal handler; nothing else is left in the directory.
#include "foundation/output_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs VQOutputFile against a real directory and judges it by what is left there. SetUp gives each
// test an empty directory and TearDown deletes it. The tests open, write and then commit or
// abandon an output, list the directory with Entries to catch stray temporaries, and read contents
// back with Text. An output destroyed without a commit counts as abandoned, so where that matters
// the object lives in an inner scope that ends before the checks.
class OutputFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart; tests within one
        // process run in turn and reuse the name.
        dir_ = std::string(VQ_BINARY_DIR) + "/output-file-" + std::to_string(getpid());
        // Removing first clears leftovers of an earlier run that had the same process id. The
        // quotes let the path contain spaces.
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Path(const char* name) const { return dir_ + "/" + name; }
    std::set<std::string> Entries() const
    {
        std::set<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }
    static std::string Text(const std::string& path)
    {
        // A missing file reads as an empty string, just like an empty file, so absence has to be
        // checked through Entries.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Put(const std::string& path, const std::string& text)
    {
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // the file closed before the caller goes on.
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string dir_;
};

TEST_F(OutputFile, FinalNameHoldsTheOldOrTheWholeNewFile)
{
    enum Ending { kCommit, kAbandon, kRemovedBySignalHandler };
    const struct {
        bool existing;
        bool replace;
        Ending ending;
        int32_t open;
        // Compared only in kCommit rows whose Open succeeds; the 0 in other rows is a filler.
        int32_t commit;
        const char* after; // the final name's contents, null: absent
    } cases[] = {
        {false, false, kCommit, kVQOutputOk, kVQOutputOk, "new"},
        {false, false, kAbandon, kVQOutputOk, 0, nullptr},
        {false, true, kRemovedBySignalHandler, kVQOutputOk, 0, nullptr},
        {true, false, kCommit, kVQOutputExists, 0, "old"},
        {true, true, kCommit, kVQOutputOk, kVQOutputOk, "new"},
        {true, true, kAbandon, kVQOutputOk, 0, "old"},
        {true, true, kRemovedBySignalHandler, kVQOutputOk, 0, "old"},
    };
    for (const auto& c : cases) {
        const std::string path = Path("out.bin");
        // All rows share one name, so whatever the previous row left must go first.
        std::remove(path.c_str());
        if (c.existing)
            Put(path, "old");
        {
            VQOutputFile output;
            ASSERT_EQ(output.Open(path, c.replace), c.open);
            // A refused Open ends the row here: the old contents must be untouched and there is
            // nothing to write.
            if (c.open != kVQOutputOk) {
                EXPECT_EQ(Text(path), c.after);
                continue;
            }
            EXPECT_TRUE(output.Write("ne", 2));
            EXPECT_TRUE(output.Write("w", 1));
            // One entry is the temporary, the second the old file if there was one. Without an old
            // file, the final name does not exist yet.
            EXPECT_EQ(Entries().size(), c.existing ? 2u : 1u) << "the temporary sits beside the output";
            if (c.existing) {
                EXPECT_EQ(Text(path), "old");
            }
            // kAbandon does nothing here and leaves the work to the destructor at the closing
            // brace. In the signal handler case the destructor still runs, after the temporary has
            // already been removed.
            if (c.ending == kCommit)
                EXPECT_EQ(output.Commit(), c.commit);
            else if (c.ending == kRemovedBySignalHandler)
                VQOutputFileRemoveTemporaries();
        }
        // A null `after` expects an empty directory, so a leftover temporary fails the row as much
        // as an unwanted output would.
        const std::set<std::string> expected =
            c.after ? std::set<std::string>{"out.bin"} : std::set<std::string>{};
        EXPECT_EQ(Entries(), expected) << c.existing << c.replace << c.ending;
        if (c.after) {
            EXPECT_EQ(Text(path), c.after);
        }
    }
}

TEST_F(OutputFile, WriteFailureKeepsTheOldFileAndLeavesNoTemporary)
{
    const std::string path = Path("out.bin");
    Put(path, "old");
    // A file-size limit makes the kernel refuse the write (EFBIG).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the saved value can be put back
    // without privileges. The first 3000-byte block fits under 4096, the second would end at 6000.
    small.rlim_cur = 4096;
    // With SIGXFSZ ignored, going past the limit comes back as a write error instead of ending the
    // process.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    VQOutputFile output;
    ASSERT_EQ(output.Open(path, true), kVQOutputOk);
    const std::string block(3000, 'x');
    EXPECT_TRUE(output.Write(block.data(), block.size()));
    EXPECT_FALSE(output.Write(block.data(), block.size()));
    EXPECT_TRUE(output.Failed());
    EXPECT_FALSE(output.Write("y", 1)) << "later writes do nothing";
    EXPECT_EQ(output.Commit(), kVQOutputWriteFailed);
    // The limit holds for the whole process, so it is lifted before anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    // The output object is still alive here, so the temporary must be gone by the end of the
    // failed Commit, not only after destruction.
    EXPECT_EQ(Entries(), std::set<std::string>{"out.bin"});
    EXPECT_EQ(Text(path), "old");
}

TEST_F(OutputFile, HeaderRewrittenAtTheStart)
{
    const std::string path = Path("out.bin");
    VQOutputFile output;
    ASSERT_EQ(output.Open(path, false), kVQOutputOk);
    EXPECT_TRUE(output.Write("....body", 8));
    EXPECT_TRUE(output.WriteAt(0, "head", 4));
    // WriteAt replaced four of the eight bytes already there, so the count stays at 8.
    EXPECT_EQ(output.Written(), 8);
    ASSERT_EQ(output.Commit(), kVQOutputOk);
    EXPECT_EQ(Text(path), "headbody");
}

TEST_F(OutputFile, RefusalsAndOutputsWrittenInPlace)
{
    VQOutputFile output;
    EXPECT_EQ(output.Open(Path("missing/out.bin"), true), kVQOutputCannotCreate);
    EXPECT_EQ(output.Open("", true), kVQOutputCannotCreate);
    // Another writer takes the name meanwhile: the commit without replace
    // refuses and leaves that file alone.
    ASSERT_EQ(output.Open(Path("raced.bin"), false), kVQOutputOk);
    EXPECT_TRUE(output.Write("mine", 4));
    Put(Path("raced.bin"), "theirs");
    // The name was free at Open, so the clash can only show at Commit.
    EXPECT_EQ(output.Commit(), kVQOutputExists);
    EXPECT_EQ(Text(Path("raced.bin")), "theirs");
    EXPECT_EQ(Entries(), std::set<std::string>{"raced.bin"});
    // A pipe (like a device) is written as it is, never renamed over nor
    // removed, whether the output is committed or abandoned.
    const std::string fifo = Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is opened first because opening a pipe for writing normally waits for one.
    // O_NONBLOCK lets this open return although there is no writer yet.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (bool commit : {true, false}) {
        VQOutputFile piped;
        ASSERT_EQ(piped.Open(fifo, true), kVQOutputOk);
        EXPECT_TRUE(piped.Write("x", 1));
        if (commit) {
            EXPECT_EQ(piped.Commit(), kVQOutputOk);
        }
    }
    char bytes[4];
    // One byte comes from each pass: the abandoned output's byte has been delivered too, since a
    // pipe has no temporary to discard.
    EXPECT_EQ(read(reader, bytes, sizeof bytes), 2);
    close(reader);
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace
