// `vqtool frames` on a VQG file written by VQGWriter: all frames and key
// frames, forwards and backwards.
#include "vqtool_run.h"

#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace vqtooltest;

// Lists a written clip with vqtool in four ways, all frames or key frames, forwards or backwards,
// and compares the lines with ones built from the writer's own records. expectedLines numbers the
// frames in file order first, then filters and reverses, so a key frame has the same tag in all
// four listings.
std::vector<std::string> expectedLines(const std::vector<WrittenFrame>& frames, bool keys, bool backward)
{
    std::vector<std::string> out;
    int32_t videoNumber = 0;
    for (const WrittenFrame& f : frames) {
        const bool key = f.type == 16;
        const int32_t tag = key ? videoNumber : -1;
        // Type 32 does not advance the number. Types 16, 32, another type, 16 give the tags 0, -1,
        // -1, 2.
        if (f.type != 32)
            ++videoNumber;
        if (keys && !key)
            continue;
        out.push_back(std::to_string(f.offset) + " " + std::to_string(f.type) + " " + std::to_string(f.timestamp) +
                      " " + std::to_string(f.size) + " " + std::to_string(tag) + " " +
                      std::to_string(f.payload.size()) + " " + VQMd5Hex(f.payload.data(), f.payload.size()));
    }
    if (backward)
        std::reverse(out.begin(), out.end());
    return out;
}

TEST(VqtoolFrames, ListsInTheSplittersOrder)
{
    std::vector<WrittenFrame> frames;
    const std::string path = writeClip("frames.vqg", &frames);
    for (bool keys : {false, true}) {
        for (bool backward : {false, true}) {
            const std::string arguments = std::string("frames ") + (backward ? "--backward " : "") +
                                          (keys ? "--keys " : "") + path;
            const ToolRun run = runTool(arguments);
            ASSERT_EQ(run.status, 0) << arguments << "\n" << run.out;
            EXPECT_EQ(lines(run.out), expectedLines(frames, keys, backward)) << arguments;
        }
    }
    // No file argument gives 2, a file that cannot be found gives 1.
    EXPECT_EQ(runTool("frames").status, 2);
    EXPECT_EQ(runTool("frames " + testing::TempDir() + "vq_tool_absent").status, 1);
}

} // namespace
