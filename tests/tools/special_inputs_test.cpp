// vqtool on inputs that are not plain files or never yield a frame: FIFOs
// with and without a writer, directories, character devices, endless noise
// and long stretches without a frame. No command may block in open() or
// read for ever; each names what the input is in its one error line.
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace vqtooltest;

// A run that blocks or spins ends here, with status 124, and fails its case.
constexpr int kSeconds = 60;
const std::string kFixture = VQ_SOURCE_DIR "/tests/data/app_h264_10f.ts";

class SpecialInputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::TempDir() + "vq_special_inputs_" + std::to_string(::getpid());
        fs::remove_all(dir_);
        fs::create_directories(path("dir.ts"));
        ASSERT_EQ(::mkfifo(path("fifo.ts").c_str(), 0600), 0);
        // Devices under names in the test's directory, so that a converter's
        // output would land there too.
        fs::create_symlink("/dev/zero", path("zero.ts"));
        fs::create_symlink("/dev/urandom", path("urandom.ts"));
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A sparse file: a copy of prefix (none when empty), then zeros bytes of
    // zeros.
    std::string sparse(const std::string& name, const std::string& prefix, uintmax_t zeros) const
    {
        const std::string file = path(name);
        if (prefix.empty())
            std::fclose(std::fopen(file.c_str(), "wb"));
        else
            fs::copy_file(prefix, file);
        fs::resize_file(file, fs::file_size(file) + zeros);
        return file;
    }

    std::string dir_;
};

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// Commands that read files by position refuse every other kind at once.
TEST_F(SpecialInputs, FileCommandsSayWhatTheInputIs)
{
    const struct {
        const char* name;
        const char* kind;
    } inputs[] = {
        {"fifo.ts", "is a FIFO"},
        {"dir.ts", "is a directory"},
        {"zero.ts", "is a character device"},
        {"urandom.ts", "is a character device"},
    };
    const char* const commands[] = {"info", "frames", "decode", "play", "avs-aec", "convert", "bench avs --aec"};
    for (const auto& input : inputs) {
        const std::string file = path(input.name);
        for (const std::string command : commands) {
            std::string args = command + " " + quoted(file);
            std::string expected = "vqtool: " + file + ": " + input.kind + "\n";
            if (command == "avs-aec")
                args += " " + quoted(path("out.avs"));
            if (command == "convert")
                expected = "vqtool: convert: " + file + " " + input.kind + "\n";
            const ToolRun run = runTool(args, kSeconds);
            EXPECT_EQ(run.status, 1) << args;
            EXPECT_EQ(run.out, expected) << args;
        }
        EXPECT_FALSE(fs::exists(file + ".vqg")) << file;
        EXPECT_FALSE(fs::exists(path("out.avs")));
    }
}

// The stream command reads FIFOs and devices as streams: each ends, at the
// end of its data or once the reader gives up on input without frames.
TEST_F(SpecialInputs, StreamEndsOnEveryInput)
{
    const uintmax_t beyondLimit = (uintmax_t{64} << 20) + (uintmax_t{1} << 20);
    const struct {
        std::string file;
        std::string why;
    } cases[] = {
        {path("fifo.ts"), "is a FIFO with no writer"},
        {path("dir.ts"), "is a directory"},
        {path("zero.ts"), "no frame found in the first 64 MiB"},
        {path("urandom.ts"), "no frame found in the first 64 MiB"},
        {sparse("frames_then_zeros.ts", kFixture, beyondLimit), "no frame in the 64 MiB after the last one"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool("stream " + quoted(c.file), kSeconds);
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_EQ(run.out, "vqtool: " + c.file + ": " + c.why + "\n");
    }
}

// A FIFO whose writer is there is streamed to its end like a file.
TEST_F(SpecialInputs, StreamReadsAFifoFromItsWriter)
{
    const std::string fifo = path("fifo.ts");
    // Read and write: the test's end opens without waiting for a reader and
    // keeps the FIFO's data until vqtool has opened it.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string bytes = [] {
        std::FILE* f = std::fopen(kFixture.c_str(), "rb");
        std::string all(1 << 16, '\0');
        all.resize(f ? std::fread(all.data(), 1, all.size(), f) : 0);
        if (f)
            std::fclose(f);
        return all;
    }();
    ASSERT_GT(bytes.size(), 0u);
    ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ToolLines run;
    std::thread tool([&] { run = runToolLines("stream " + quoted(fifo), kSeconds); });
    // Closing the writer once vqtool has taken every byte ends its stream.
    int waiting = 1;
    for (int tries = 0; tries < kSeconds * 100 && waiting > 0; ++tries) {
        if (::ioctl(writer, FIONREAD, &waiting) != 0)
            break;
        if (waiting > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(writer);
    tool.join();
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"presented: 10", "position_ms: 360"}));
}

// A converter reads a file to its end, but gives up when its first 64 MiB
// hold no frame.
TEST_F(SpecialInputs, ConvertGivesUpOnAFileWithoutFrames)
{
    const uintmax_t beyondLimit = (uintmax_t{64} << 20) + (uintmax_t{1} << 20);
    const std::string file = sparse("zeros.avs", "", beyondLimit);
    const ToolRun run = runTool("convert " + quoted(file), kSeconds);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "vqtool: convert: no frame found in the first 64 MiB of " + file + "\n");
    EXPECT_FALSE(fs::exists(file + ".vqg"));
}

} // namespace
