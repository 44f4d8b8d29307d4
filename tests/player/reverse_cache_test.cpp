// The cache of decoded pictures: which picture it gives for a step either way, the
// runs a long group is covered in within the memory bound, and reverse play
// over many groups without growing.
#include "player/reverse_cache.h"

#include "codec/pixel_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 32;
const int64_t kPictureBytes = ImageSize(kWidth, kHeight, kVQPixI420);

// A decoded picture as the pipeline delivers it: a heap record in a node.
struct Decoded {
    Decoded()
    {
        node.record = new VQPicture();
        AllocateImage(kVQPixI420, kWidth, kHeight, &node.record->image);
    }
    ~Decoded() { delete node.record; }
    VQPictureNode* at(int64_t t)
    {
        if (!IsValidImage(node.record->image))
            AllocateImage(kVQPixI420, kWidth, kHeight, &node.record->image);
        node.record->header.timestamp = t;
        return &node;
    }
    VQPictureNode node;
};

// Decodes a group [first, first + count) forwards into the cache, up to limit.
void fill(VQPictureCache& cache, Decoded& d, int64_t first, int64_t count, int64_t limit)
{
    cache.BeginFill(limit);
    for (int64_t t = first; t < first + count && cache.Collect(d.at(t)); ++t) {
    }
    cache.EndFill(true); // the limit, or the end of the file, was reached
}

TEST(PictureCache, GivesThePictureJustBeforeWithinItsRun)
{
    VQPictureCache cache(100 * kPictureBytes);
    Decoded d;
    EXPECT_EQ(cache.Before(5), nullptr);
    fill(cache, d, 0, 30, 20);
    ASSERT_EQ(cache.Count(), 20);
    struct Case {
        int64_t t;
        int64_t expected; // -1: not served
    } cases[] = {{20, 19}, {10, 9}, {1, 0}, {0, -1}, {21, -1}, {-3, -1}};
    for (const Case& c : cases) {
        const VQPicture* p = cache.Before(c.t);
        SCOPED_TRACE(c.t);
        if (c.expected < 0)
            EXPECT_EQ(p, nullptr);
        else
            EXPECT_EQ(p ? p->header.timestamp : -1, c.expected);
    }
    // Steps forward after steps back: the next picture within the run.
    const Case after[] = {{0, 1}, {18, 19}, {19, -1}, {-1, -1}, {25, -1}};
    for (const Case& c : after) {
        const VQPicture* p = cache.After(c.t);
        SCOPED_TRACE(c.t);
        EXPECT_EQ(p ? p->header.timestamp : -1, c.expected);
    }
    // A run whose end never came (a read error) serves nothing.
    cache.BeginFill(50);
    cache.Collect(d.at(40));
    cache.EndFill(false);
    EXPECT_EQ(cache.Before(41), nullptr);
}

TEST(PictureCache, CoversALongGroupInRunsWithinTheBound)
{
    constexpr int64_t kGroup = 600;
    constexpr int32_t kFit = 64;
    VQPictureCache cache(kFit * kPictureBytes);
    Decoded d;
    // Reverse play over one long group: each run is decoded from the group's
    // key frame and keeps the latest pictures before the previous run.
    std::vector<int64_t> shown;
    int64_t at = kGroup;
    int runs = 0;
    while (at > 0) {
        const VQPicture* p = cache.Before(at);
        if (!p) {
            fill(cache, d, 0, kGroup, at);
            ++runs;
            EXPECT_LE(cache.Count(), kFit);
            p = cache.Before(at);
            ASSERT_NE(p, nullptr);
        }
        shown.push_back(p->header.timestamp);
        at = p->header.timestamp;
    }
    std::vector<int64_t> expected;
    for (int64_t t = kGroup - 1; t >= 0; --t)
        expected.push_back(t);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(runs, (kGroup + kFit - 1) / kFit);
    EXPECT_EQ(cache.Capacity(), kFit);
}

TEST(PictureCache, ShowsManyGroupsBackwardsWithoutGrowing)
{
    constexpr int kGroup = 25;
    constexpr int kGroups = 120;
    VQPictureCache cache; // the default bound holds far more than a group
    Decoded d;
    std::vector<int64_t> shown;
    int64_t at = int64_t(kGroups) * kGroup;
    while (at > 0) {
        const VQPicture* p = cache.Before(at);
        if (!p) {
            const int64_t first = (at - 1) / kGroup * kGroup;
            fill(cache, d, first, kGroup + 1, at); // the picture at `at` ends the run
            ASSERT_LE(cache.Count(), kGroup);
            p = cache.Before(at);
            ASSERT_NE(p, nullptr);
        }
        shown.push_back(p->header.timestamp);
        at = p->header.timestamp;
    }
    ASSERT_EQ(shown.size(), size_t(kGroups) * kGroup);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], int64_t(shown.size() - 1 - i));
}

} // namespace
