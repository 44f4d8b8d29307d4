// The engine where its surroundings fail, through vqtool: no codec
// libraries at all (AVS pictures, G.711 and PCM sound still play, bit for
// bit as with them; a stream nothing of which can be decoded fails), a sound
// device that cannot be opened (the player plays on without sound), a sound
// file that cannot be written or exists already, and too little memory (the
// play fails instead of reporting success).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ToolRun {
    int status;
    std::string out;
};

// vqtool with arguments; environment goes in front of the command.
ToolRun vqtool(const std::string& arguments, const std::string& environment = "")
{
    const std::string command =
        environment + " '" + std::string(VQ_BINARY_DIR) + "/tools/vqtool' " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.out += buffer;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool haveFfmpegTool()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::string(VQ_BINARY_DIR) + "/fault-injection-" + std::to_string(getpid());
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/empty'").c_str()), 0);
        // The demo clip: H.264 pictures and G.711 sound.
        const ToolRun demo = vqtool("demo '" + Path("demo.vqg") + "' --seconds 1 --size 64x64");
        ASSERT_EQ(demo.status, 0) << demo.out;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string NoCodecLibraries() const { return "VQ_CODEC_LIB_DIR='" + dir_ + "/empty'"; }

    std::string dir_;
};

TEST_F(FaultInjection, WithoutCodecLibrariesAvsPicturesAndG711AndPcmSoundStillPlay)
{
    // AVS: the engine's own parser, converter and decoder.
    const std::string avs = Path("clip.avs");
    ASSERT_EQ(std::system(("cp '" VQ_SOURCE_DIR "/tests/data/avs/qcif_qp63.avs' '" + avs + "'").c_str()), 0);
    ToolRun run = vqtool("convert '" + avs + "'", NoCodecLibraries());
    ASSERT_EQ(run.status, 0) << run.out;
    run = vqtool("play '" + avs + ".vqg'", NoCodecLibraries());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("presented: 10\n"), std::string::npos) << run.out;
    const ToolRun withLibraries = vqtool("decode '" + avs + ".vqg' --md5");
    run = vqtool("decode '" + avs + ".vqg' --md5", NoCodecLibraries());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, withLibraries.out);

    // G.711 sound of a clip whose H.264 pictures cannot be decoded now.
    run = vqtool("play '" + Path("demo.vqg") + "' --max-ms 5000 --audio wav:" + Path("without.wav"),
                 NoCodecLibraries());
    EXPECT_EQ(run.status, 0) << run.out;
    run = vqtool("play '" + Path("demo.vqg") + "' --audio wav:" + Path("with.wav"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_GT(fileText(Path("with.wav")).size(), 8000u);
    EXPECT_EQ(fileText(Path("without.wav")), fileText(Path("with.wav")));

    // PCM sound in an AVI file.
    if (!haveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string avi = Path("pcm.avi");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25 "
                           "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.4 -c:v mpeg4 "
                           "-c:a pcm_s16le '" + avi + "'").c_str()), 0);
    const ToolRun pcmWith = vqtool("decode '" + avi + "' --audio");
    run = vqtool("decode '" + avi + "' --audio", NoCodecLibraries());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("audio_bytes: 6400\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out, pcmWith.out);
    run = vqtool("play '" + avi + "' --max-ms 5000 --audio wav:" + Path("pcm.wav"), NoCodecLibraries());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(fileText(Path("pcm.wav")).size(), 44u + 6400u);
}

TEST_F(FaultInjection, PlayerPlaysOnWhenTheSoundDeviceCannotBeOpened)
{
    const ToolRun silent = vqtool("play '" + Path("demo.vqg") + "' --audio null");
    ASSERT_EQ(silent.status, 0) << silent.out;
    ASSERT_NE(silent.out.find("presented: 25\n"), std::string::npos) << silent.out;
    const ToolRun run = vqtool("play '" + Path("demo.vqg") + "' --audio alsa:vq_no_such_device");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, silent.out);
}

TEST_F(FaultInjection, SoundFileThatCannotBeWrittenOrExistsFailsThePlay)
{
    const std::string wav = Path("sound.wav");
    const struct {
        bool existing;
        const char* shell;   // before the command
        const char* options; // after FILE
        int status;
        const char* message; // in the output; empty: none expected
        bool replaced;       // the file holds the new sound afterwards
    } cases[] = {
        {false, "", "--audio wav:%wav", 0, "", true},
        {true, "", "--audio wav:%wav", 1, "exists (use --force)", false},
        {true, "", "--audio wav:%wav --force", 0, "", true},
        {false, "", "--audio wav:/nonexistent-dir/sound.wav", 1, "the sound file could not be created", false},
        // 4 KiB: the header fits, the sound does not.
        {true, "ulimit -f 8;", "--audio wav:%wav --force", 1, "the sound file could not be created or written",
         false},
        {false, "", "--audio bogus", 2, "null, wav:PATH", false},
    };
    for (const auto& c : cases) {
        std::remove(wav.c_str());
        if (c.existing)
            std::ofstream(wav) << "old";
        std::string options = c.options;
        if (const size_t at = options.find("%wav"); at != std::string::npos)
            options.replace(at, 4, wav);
        const ToolRun run = vqtool("play '" + Path("demo.vqg") + "' " + options, c.shell);
        EXPECT_EQ(run.status, c.status) << options << "\n" << run.out;
        if (*c.message) {
            EXPECT_NE(run.out.find(c.message), std::string::npos) << options << "\n" << run.out;
        }
        const std::string after = fileText(wav);
        if (c.replaced) {
            EXPECT_EQ(after.substr(0, 4), "RIFF") << options;
        } else {
            EXPECT_EQ(after, c.existing ? "old" : "") << options;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary was left: " << options;
    }
}

TEST_F(FaultInjection, StreamThatNeedsTheCodecLibrariesFailsWithoutThem)
{
    const std::string ts = "'" VQ_SOURCE_DIR "/tests/data/app_h264_10f.ts'";
    ToolRun run = vqtool("stream " + ts);
    ASSERT_EQ(run.status, 0) << run.out;
    run = vqtool("stream " + ts, NoCodecLibraries());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("no decoder for the stream"), std::string::npos) << run.out;
}

// Under address-space limits from where the player cannot start any more up
// to where it plays everything, every run either fails or shows every
// picture: an allocation failure anywhere (picture pool, holders, decoder,
// renderers) is never reported as success.
TEST_F(FaultInjection, PlayWithTooLittleMemoryFailsOrShowsEveryPicture)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
    const std::string play = "play '" + Path("demo.vqg") + "'";
    // One decoding thread: the engine's own allocations are what is limited
    // here (a thread's stack and malloc arena reserve far more address space
    // than they use, which would move the limit by the core count).
    auto limited = [&](long kib) {
        return vqtool(play, "ulimit -v " + std::to_string(kib) + "; export VQ_DECODER_THREADS=1;");
    };
    auto complete = [](const ToolRun& run) {
        return run.status == 0 && run.out.find("presented: 25\n") != std::string::npos;
    };
    // The smallest limit (to 64 KiB) at which the clip plays completely.
    long low = 16 * 1024, high = 4 * 1024 * 1024;
    ASSERT_TRUE(complete(limited(high)));
    while (high - low > 64) {
        const long middle = (low + high) / 2;
        (complete(limited(middle)) ? high : low) = middle;
    }
    for (long kib = high; kib > high - 4096; kib -= 128) {
        const ToolRun run = limited(kib);
        EXPECT_TRUE(run.status != 0 || complete(run)) << "ulimit -v " << kib << "\n" << run.out;
    }
}

} // namespace
