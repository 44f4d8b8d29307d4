// `vqtool info` on a VQG file written by VQGWriter.
#include "vqtool_run.h"

#include <gtest/gtest.h>

namespace {

using namespace vqtooltest;

// Checks the complete output of `vqtool info` for a written clip, as text and as JSON, and then
// its error lines. Both forms are compared whole, so an added, missing or reordered entry fails
// the test. The error cases are a table of arguments, exit status and the start of the message.
TEST(VqtoolInfo, PrintsTheContract)
{
    std::vector<WrittenFrame> frames;
    const std::string path = writeClip("info.vqg", &frames);
    const ToolRun run = runTool("info " + path);
    ASSERT_EQ(run.status, 0) << run.out;
    // The end of the last frame is the expected extent, so the test follows the clip's real size.
    const int64_t size = frames.back().offset + frames.back().size;
    EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                  "container: vqg",
                                  "duration_ms: 2960",
                                  "extent: " + std::to_string(size),
                                  "frames: 150",
                                  "key_frames: 3",
                                  "video: codec=H264 width=1280 height=720 rate_mode=0 rate=0/0 "
                                  "frame_duration=0 config_bytes=14",
                                  "audio: codec=ALAW sample_format=1 channel_layout=4 sample_rate=8000 "
                                  "config_bytes=0",
                              }));

    const ToolRun json = runTool("info --json " + path);
    ASSERT_EQ(json.status, 0);
    // This is one exact string: the key order, the spaces and the final newline all count.
    EXPECT_EQ(json.out, "{\"container\": \"vqg\", \"duration_ms\": 2960, \"extent\": " + std::to_string(size) +
                            ", \"frames\": 150, \"key_frames\": 3, \"video\": {\"codec\": \"H264\", \"width\": 1280, "
                            "\"height\": 720, \"rate_mode\": 0, \"rate\": \"0/0\", \"frame_duration\": 0, "
                            "\"config_bytes\": 14}, \"audio\": {\"codec\": \"ALAW\", \"sample_format\": 1, "
                            "\"channel_layout\": 4, \"sample_rate\": 8000, \"config_bytes\": 0}}\n");
}

TEST(VqtoolInfo, Errors)
{
    // Status 2 stands for wrong usage and 1 for a file that is absent or holds no clip.
    const struct {
        std::string arguments;
        int status;
        std::string start;
    } cases[] = {
        {"info", 2, "vqtool: info: "},
        {"info a b", 2, "vqtool: info: "},
        {"info " + testing::TempDir() + "vq_tool_absent.vqg", 1, "vqtool: "},
        {"info /dev/null", 1, "vqtool: /dev/null: "},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        // With position 0, rfind can match only at the very start, so the result is 0 for a prefix
        // and npos otherwise.
        EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << run.out;
        // An error takes exactly one line, so no usage text may follow it.
        EXPECT_EQ(lines(run.out).size(), 1u) << run.out;
    }
    EXPECT_EQ(runTool("info --help").status, 0);
}

} // namespace
