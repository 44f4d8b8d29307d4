// `vqtool demo`: the same bytes every time, the pictures and sound it
// promises, decodable by the engine's decoders.
#include "codec/ffmpeg_tool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Runs `vqtool demo` twice with equal arguments, compares the two files byte for byte, then
// decodes one of them to check its pictures and the length of its sound. A second test gives bad
// arguments and expects the usage status.
const std::string kVqtool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";

TEST(VqtoolDemo, DeterministicAndDecodable)
{
    fixture::TempDir dir;
    const std::string a = dir.File("a.vqg");
    const std::string b = dir.File("b.vqg");
    const std::string args = " --seconds 2 --size 160x96 >/dev/null";
    ASSERT_TRUE(fixture::Run("'" + kVqtool + "' demo '" + a + "'" + args));
    ASSERT_TRUE(fixture::Run("'" + kVqtool + "' demo '" + b + "'" + args));
    EXPECT_FALSE(fixture::Run("'" + kVqtool + "' demo '" + a + "'" + args + " 2>/dev/null"))
        << "an existing file is not overwritten without --force";
    // Read after the refused third run, so the comparison with b also shows that the refusal left
    // a unchanged.
    const std::vector<uint8_t> first = fixture::ReadFile(a);
    ASSERT_GT(first.size(), 1000u);
    EXPECT_EQ(first, fixture::ReadFile(b));

    // 50 pictures of 160x96 in display order, 40 ms apart.
    std::istringstream lines(fixture::Capture("'" + kVqtool + "' decode '" + a + "' --md5"));
    std::string line;
    int pictures = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        // An empty line leaves these start values in place, and they fail the checks below.
        int64_t timestamp = -1;
        int width = 0, height = 0;
        fields >> timestamp >> width >> height;
        // The third line, with pictures at 2, must carry 80.
        EXPECT_EQ(timestamp, pictures * 40);
        EXPECT_EQ(width, 160);
        EXPECT_EQ(height, 96);
        ++pictures;
    }
    EXPECT_EQ(pictures, 50);
    // 2 s of 8000 Hz mono 16-bit.
    const std::string audio = fixture::Capture("'" + kVqtool + "' decode '" + a + "' --audio");
    EXPECT_NE(audio.find("audio_bytes: 32000"), std::string::npos) << audio;
}

TEST(VqtoolDemo, RejectsBadArguments)
{
    // The first entry is the command without a file name; each one must end with status 2.
    for (const char* args : {"", " x.vqg --size 7x7", " x.vqg --seconds 0", " x.vqg --size abc"})
        EXPECT_EQ(WEXITSTATUS(std::system(("'" + kVqtool + "' demo" + args + " 2>/dev/null").c_str())), 2)
            << args;
}

} // namespace
