// The decoder thread count: the setting, VQ_DECODER_THREADS, the cores.
#include "codec/decoder_threads.h"

#include <gtest/gtest.h>

namespace {

// Checks how the thread count is chosen: a valid text value wins over the core count, and the
// result stays between 1 and kVQMaxDecoderThreads. Text that is not wholly a positive number, such
// as "4x", falls back to the cores.
TEST(DecoderThreads, VariableOrCoresWithinBounds)
{
    const struct {
        const char* text;
        int32_t cores;
        int32_t threads;
    } cases[] = {
        {nullptr, 4, 4}, {"", 6, 6},     {"3", 8, 3},  {"1", 8, 1},   {"64", 8, kVQMaxDecoderThreads},
        {"0", 4, 4},     {"-2", 4, 4},   {"4x", 2, 2}, {"two", 3, 3}, {nullptr, 64, kVQMaxDecoderThreads},
        {nullptr, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VQDefaultDecoderThreads(c.text, c.cores), c.threads) << (c.text ? c.text : "(unset)") << " " << c.cores;
}

TEST(DecoderThreads, TheSettingWinsUntilCleared)
{
    const int32_t before = VQGetDecoderThreads();
    VQSetDecoderThreads(3);
    EXPECT_EQ(VQGetDecoderThreads(), 3);
    // Too large a setting is clamped, not ignored.
    VQSetDecoderThreads(100);
    EXPECT_EQ(VQGetDecoderThreads(), kVQMaxDecoderThreads);
    // Zero clears the setting, which also restores the shared state for later tests.
    VQSetDecoderThreads(0);
    EXPECT_EQ(VQGetDecoderThreads(), before);
}

} // namespace
