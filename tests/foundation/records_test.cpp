// Media-format copying and comparison, rectangles, and the node pool's lists.
#include "foundation/media_format.h"
#include "foundation/media_records.h"
#include "foundation/node_pool.h"
#include "foundation/rect.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks copying and comparing media formats, clamping and scaling rectangles, and the bookkeeping
// of the node pool. The format tests build their sources with fillVideo and read from
// CompareFormat's mask which parts differ. The pool tests move nodes between the free and ready
// lists and watch their order, counts and numbers.
const uint8_t kConfig[] = {0x00, 0x00, 0x01, 0xB0, 0x20};

// Fills and flags the video part only; the audio part keeps its defaults, so two formats filled
// this way compare equal.
void fillVideo(VQMediaFormat& f)
{
    f.flags = 1 | kVQFormatHasVideo;
    f.video.codec = 0x48323634; // 'H264'
    f.video.width = 640;
    f.video.height = 480;
    f.video.rateMode = 2;
    f.video.rateNumerator = 25;
    f.video.rateDenominator = 1;
    f.video.frameDuration = 40;
    f.video.config.Assign(kConfig, sizeof kConfig);
}

TEST(MediaFormat, NewFormatDefaults)
{
    VQMediaFormat f;
    EXPECT_EQ(f.flags, 1u);
    EXPECT_EQ(f.version[0], 1);
    EXPECT_EQ(f.version[2], 1);
    EXPECT_EQ(f.version[3], 0);
    EXPECT_EQ(f.video.reserved, -1);
    EXPECT_EQ(f.video.configFlags, 1u);
    EXPECT_EQ(f.audio.configFlags, 1u);
}

TEST(MediaFormat, CopyTakesOnlyFlaggedParts)
{
    VQMediaFormat src;
    fillVideo(src);
    src.audio.codec = 0x50434D41; // audio present but not flagged
    VQMediaFormat dst;
    // A stale value in the destination shows that CopyFormat resets an unflagged part instead of
    // skipping it.
    dst.audio.codec = 7;
    CopyFormat(&dst, src);
    EXPECT_EQ(dst.video.codec, src.video.codec);
    EXPECT_EQ(dst.video.frameDuration, 40);
    EXPECT_EQ(dst.video.config.len, static_cast<int32_t>(sizeof kConfig));
    EXPECT_EQ(dst.audio.codec, 0u); // cleared, not copied
    EXPECT_EQ(CompareFormat(&dst, src), kVQFormatChangeAudio); // audio parts differ (0 vs PCMA)
}

TEST(MediaFormat, CompareMasks)
{
    VQMediaFormat a, b;
    fillVideo(a);
    fillVideo(b);
    // With no earlier format to compare against, the answer is "no change", not "all changed".
    EXPECT_EQ(CompareFormat(nullptr, b), kVQFormatChangeNone);
    EXPECT_EQ(CompareFormat(&a, b), kVQFormatChangeNone);
    b.video.frameDuration = 33; // not part of the comparison
    EXPECT_EQ(CompareFormat(&a, b), kVQFormatChangeNone);
    b.video.width = 320;
    EXPECT_EQ(CompareFormat(&a, b), kVQFormatChangeVideo);
    b.audio.codec = 0x50434D41;
    EXPECT_EQ(CompareFormat(&a, b), kVQFormatChangeAll);
    VQMediaFormat c;
    fillVideo(c);
    // Both formats have the same video and audio here, so the version difference alone raises the
    // full mask.
    c.version[1] = 2;
    EXPECT_EQ(CompareFormat(&a, c), kVQFormatChangeAll);
}

TEST(RectF, NormalizeAndToPixels)
{
    // The fields are left, top, right, bottom. 1.2 is clamped to 1 and -0.5 to 0, and left and
    // right trade places because 1 lies right of 0.3.
    VQRectF r{1.2, -0.5, 0.3, 0.8};
    r.Normalize();
    EXPECT_DOUBLE_EQ(r.left, 0.3);
    EXPECT_DOUBLE_EQ(r.top, 0);
    EXPECT_DOUBLE_EQ(r.right, 1);
    EXPECT_DOUBLE_EQ(r.bottom, 0.8);

    // Horizontal values scale by the width and vertical ones by the height: 0.25 * 640 = 160, 0.5
    // * 480 = 240.
    VQRect p = VQRectF{0.25, 0.5, 0.75, 1}.ToPixels(640, 480);
    EXPECT_EQ(p.left, 160);
    EXPECT_EQ(p.top, 240);
    EXPECT_EQ(p.right, 480);
    EXPECT_EQ(p.bottom, 480);
}

TEST(NodePool, ListsKeepOrderAndNumbering)
{
    VQNodePool<VQPicture> pool;
    // Build numbers the nodes 0, 1 and 2, which leaves the sequence at 3, the number the next node
    // put on the free list receives.
    ASSERT_EQ(pool.Build(3), 1);
    EXPECT_EQ(pool.FreeCount(), 3);
    EXPECT_EQ(pool.Sequence(), 3);

    auto* a = pool.TakeFree();
    auto* b = pool.TakeFree();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->number, 0);
    EXPECT_EQ(b->number, 1);
    EXPECT_EQ(a->listed, 0);
    EXPECT_EQ(a->next, nullptr);

    // b goes in before a, so that the order of arrival differs from the order of numbers.
    pool.PutReady(b);
    pool.PutReady(a);
    EXPECT_EQ(pool.ReadyCount(), 2);
    EXPECT_EQ(pool.TakeReady(), b); // oldest first

    pool.PutReady(b);
    pool.FlushReady(); // a then b go to the free list, numbered 3 and 4
    EXPECT_EQ(pool.ReadyCount(), 0);
    EXPECT_EQ(pool.FreeCount(), 3);
    std::vector<int32_t> numbers;
    // TakeFree gives null once the list is empty, which ends the loop. Node 2 never left the list
    // and so comes out ahead of the two renumbered ones.
    while (auto* n = pool.TakeFree())
        numbers.push_back(n->number);
    EXPECT_EQ(numbers, (std::vector<int32_t>{2, 3, 4}));
}

TEST(NodePool, RecordsSwapBetweenNodesWithoutCopying)
{
    VQNodePool<VQPicture> pool;
    ASSERT_EQ(pool.Build(2), 1);
    auto* a = pool.TakeFree();
    auto* b = pool.TakeFree();
    VQPicture* pa = a->record;
    // Only the two record pointers change hands; the pictures stay where they are in memory.
    std::swap(a->record, b->record);
    EXPECT_EQ(b->record, pa);
    pool.PutFree(a);
    pool.PutFree(b);
    pool.Release();
    EXPECT_EQ(pool.NodeCount(), 0);
    // A released pool answers like an exhausted one, with null.
    EXPECT_EQ(pool.TakeFree(), nullptr);
}

} // namespace
