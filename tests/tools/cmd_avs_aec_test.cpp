// `vqtool avs-aec`: the twins it writes decode to the original's pictures
// (checked with `vqtool bench avs`), refusal to overwrite, usage errors.
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vqtooltest::runTool;

// Each pass writes a twin of one reference stream with a different entropy option, then lets the
// bench command decode it against the MD5 list made for the input, so the bytes may differ but the
// pictures may not.
TEST(VqtoolAvsAec, WritesTwinsThatDecodeToTheOriginal)
{
    const std::string data = std::string(VQ_SOURCE_DIR) + "/tests/data/avs/";
    const std::string input = data + "cif_qp45.avs";
    const std::string md5 = data + "cif_qp45.expected.md5";
    const std::string dir = std::string(VQ_BINARY_DIR) + "/cmd-avs-aec-" + std::to_string(getpid());
    ::mkdir(dir.c_str(), 0755);
    for (const char* option : {"", " --vlc"}) {
        const std::string out = dir + "/twin.avs";
        // A process with the same number may have stopped at the assertion below and left its twin
        // behind, which would make this run without --force end with status 1.
        std::remove(out.c_str());
        vqtooltest::ToolRun run = runTool("avs-aec '" + input + "' '" + out + "'" + option);
        ASSERT_EQ(run.status, 0) << run.out;
        // Searching backwards from position 0 can match only at the start, so 0 means the output
        // begins with this text.
        EXPECT_EQ(run.out.rfind("bytes: ", 0), 0u) << run.out;
        run = runTool("bench avs '" + out + "' --md5 '" + md5 + "' --repeat 1");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("avs_md5_mismatches: 0 pictures"), std::string::npos) << run.out;
        // An existing output is replaced only with --force.
        run = runTool("avs-aec '" + input + "' '" + out + "'" + option);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.out.rfind("vqtool: ", 0), 0u) << run.out;
        EXPECT_EQ(runTool("avs-aec '" + input + "' '" + out + "' --force" + option).status, 0);
        std::remove(out.c_str());
    }
    // Status 2 stands for a wrong command line, here a missing output name; status 1 for a
    // well-formed command that fails, here on an absent input.
    EXPECT_EQ(runTool("avs-aec '" + input + "'").status, 2);
    EXPECT_EQ(runTool("avs-aec '" + dir + "/missing.avs' '" + dir + "/x.avs'").status, 1);
    ::rmdir(dir.c_str());
}

} // namespace
