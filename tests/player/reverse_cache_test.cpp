// The reverse-play cache over many groups: the order pictures come out in,
// and the number of pictures it keeps.
#include "player/reverse_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int32_t holders(const VQReverseCache& cache)
{
    int32_t n = 0;
    for (const VQPictureNode* slot : cache.slots)
        n += slot != nullptr;
    return n;
}

TEST(ReverseCache, ShowsEachGroupBackwardsOneGroupBehindWithoutGrowing)
{
    constexpr int kGroup = 25;
    constexpr int kGroups = 120; // far more than 1024 slots' worth
    VQReverseCache cache;
    // Pictures travel between these nodes and the cache's holders, so they
    // are heap pictures like the pool's.
    VQPictureNode decoded, shown;
    decoded.record = new VQPicture();
    shown.record = new VQPicture();

    std::vector<int64_t> out;
    int32_t mostHolders = 0;
    for (int g = 0; g < kGroups; ++g) {
        // Groups are decoded from the end of the file towards its start,
        // each forwards; every delivered picture releases one of the group
        // before.
        const int64_t first = int64_t(kGroups - 1 - g) * kGroup;
        for (int k = 0; k < kGroup; ++k) {
            decoded.record->header.timestamp = first + k;
            cache.Collect(&decoded);
            if (VQPictureNode* next = cache.TakeNextReady()) {
                std::swap(next->record, shown.record);
                out.push_back(shown.record->header.timestamp);
            }
        }
        cache.Publish();
        mostHolders = std::max(mostHolders, holders(cache));
    }
    while (VQPictureNode* next = cache.TakeNextReady()) {
        std::swap(next->record, shown.record);
        out.push_back(shown.record->header.timestamp);
    }

    std::vector<int64_t> expected;
    for (int64_t t = int64_t(kGroups) * kGroup - 1; t >= 0; --t)
        expected.push_back(t);
    EXPECT_EQ(out, expected);
    // Two groups at the most: the one being collected and the one shown.
    EXPECT_LE(mostHolders, 2 * kGroup);

    delete decoded.record;
    delete shown.record;
}

} // namespace
