// `vqtool decode --md5` on raw AVS elementary streams, recognised by content:
// every reference picture, in display order, the last anchor drained.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Picks one word from each line a command prints, counting from 0, so the tests can compare whole
// columns of the decoder's listing: column 3 holds the MD5s, column 0 the times. A command that
// can't be started gives an empty list.
std::vector<std::string> md5Column(const std::string& command, size_t column)
{
    std::vector<std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string word;
        // The body is empty because the reading happens in the condition: column 3 takes four
        // words and keeps the last. A line with fewer words yields its final word, a blank line an
        // empty string.
        for (size_t i = 0; i <= column && in >> word; ++i) {
        }
        out.push_back(word);
    }
    pclose(pipe);
    return out;
}

TEST(VqtoolDecodeAvs, RawStreamsGiveTheReferencePictures)
{
    const std::string data = std::string(VQ_SOURCE_DIR) + "/tests/data/avs/";
    const std::string tool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";
    for (const char* name : {"qcif_qp63", "qcif_ipb_qp8", "cif_qp45", "cif_ipb_qp30",
                             "cif_ratecontrol_500k", "320x180_mandel_qp26"}) {
        std::vector<std::string> want;
        std::ifstream expected(data + name + ".expected.md5");
        std::string index, md5;
        while (expected >> index >> md5)
            want.push_back(md5);
        // Comparing whole vectors makes a missing, extra or reordered picture fail as well as a
        // wrong one.
        EXPECT_EQ(md5Column(tool + " decode " + data + name + ".avs --md5", 3), want) << name;
    }
}

TEST(VqtoolDecodeAvs, RecognisedByContentUnderAnyName)
{
    const std::string source = std::string(VQ_SOURCE_DIR) + "/tests/data/avs/qcif_qp63.avs";
    // The .bin ending tells nothing about the format, and the process number keeps parallel runs
    // apart.
    const fs::path renamed = fs::temp_directory_path() / ("vqdecode-" + std::to_string(::getpid()) + ".bin");
    fs::copy_file(source, renamed, fs::copy_options::overwrite_existing);
    const std::string tool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";
    const std::vector<std::string> times = md5Column(tool + " decode " + renamed.string() + " --md5", 0);
    fs::remove(renamed);
    ASSERT_EQ(times.size(), 10u);
    EXPECT_EQ(times.front(), "0");
    // Ten pictures 40 apart starting at 0 end at 9 x 40 = 360.
    EXPECT_EQ(times.back(), "360");
}

} // namespace
