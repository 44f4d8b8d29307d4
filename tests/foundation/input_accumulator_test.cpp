// The cutters' input: appends at either end up to the limit, dropping what is
// held when a unit would grow past it, and compaction of consumed bytes with
// the cursor.
#include "foundation/input_accumulator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives the accumulator through tables of before and after states, checking the held bytes, the
// cursor offset and the capacity. Push adds at the end and PushFront at the start, while the drop
// and keep calls cut either end. The offset is an index into the held bytes, so an operation that
// moves or removes bytes in front of it has to correct it. Starting states come from fill, which
// pushes the bytes and then sets the cursor directly.
constexpr int32_t kLimit = 16;

// Copies all len held bytes whatever the cursor says, so consumed bytes that are still stored show
// up in comparisons.
std::string held(const VQInputAccumulator& input)
{
    return std::string(reinterpret_cast<const char*>(input.data), static_cast<size_t>(input.len));
}

// Suits only bytes that fit beside what is held, since a failed or dropping push is an error here.
// The offset is absolute and replaces whatever Push left. A failing ASSERT leaves this helper but
// not the calling test.
void fill(VQInputAccumulator* input, const std::string& bytes, int32_t offset)
{
    bool dropped = false;
    ASSERT_EQ(input->Push(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<int32_t>(bytes.size()), &dropped), 1);
    ASSERT_FALSE(dropped);
    input->offset = offset;
}

TEST(InputAccumulator, PushAppendsUpToTheLimit)
{
    struct Case {
        const char* what;
        std::string before;
        int32_t offset;
        std::string pushed;
        bool nullBytes;
        int32_t result;
        bool dropped;
        std::string after;
        int32_t offsetAfter;
    };
    const std::string sixteen(kLimit, 'x');
    const Case cases[] = {
        {"nothing pushed", "abc", 2, "", false, 1, false, "abc", 2},
        {"null bytes refused", "abc", 2, "de", true, 0, false, "abc", 2},
        {"appended", "abc", 2, "defg", false, 1, false, "abcdefg", 2},
        {"into an empty input", "", 0, "abc", false, 1, false, "abc", 0},
        {"exactly to the limit", "abcdefgh", 3, "ijklmnop", false, 1, false, "abcdefghijklmnop", 3},
        {"past the limit drops what is held", "abcdefghij", 4, "1234567", false, 1, true, "1234567", 0},
        {"the limit alone after a drop", "ab", 1, sixteen, false, 1, true, sixteen, 0},
        {"larger than the limit is refused", "ab", 1, sixteen + "y", false, 0, true, "", 0},
    };
    for (const Case& c : cases) {
        VQInputAccumulator input(kLimit);
        fill(&input, c.before, c.offset);
        // Starts as the opposite of the expected value, so a Push that leaves the flag unwritten
        // fails the check.
        bool dropped = !c.dropped;
        // Null goes in with the real length, 2 in the table, and must be refused without touching
        // the held bytes or the cursor.
        const auto* bytes = c.nullBytes ? nullptr : reinterpret_cast<const uint8_t*>(c.pushed.data());
        // When the sum passes the limit, the held bytes go and the new ones stay: 10 + 7 = 17
        // exceeds 16, so the 7 new bytes remain with the cursor at 0. A push of 17 can never fit;
        // it returns 0, and the held bytes are gone all the same.
        EXPECT_EQ(input.Push(bytes, static_cast<int32_t>(c.pushed.size()), &dropped), c.result) << c.what;
        EXPECT_EQ(dropped, c.dropped) << c.what;
        EXPECT_EQ(held(input), c.after) << c.what;
        EXPECT_EQ(input.offset, c.offsetAfter) << c.what;
        EXPECT_LE(input.capacity, kLimit) << c.what;
    }
}

TEST(InputAccumulator, GrowsGeometricallyButNeverPastTheLimit)
{
    VQInputAccumulator input(kLimit);
    fill(&input, "abcdef", 0);
    // The first push allocates just what it needs.
    EXPECT_EQ(input.capacity, 6);
    fill(&input, "g", 0);
    EXPECT_EQ(input.capacity, 12); // doubled
    fill(&input, "hijkl", 0);
    // 7 + 5 = 12 fills the storage exactly, which does not make it grow.
    EXPECT_EQ(input.capacity, 12); // fits
    fill(&input, "m", 0);
    // 13 bytes are needed, and twice 12 would be 24.
    EXPECT_EQ(input.capacity, kLimit); // doubling stops at the limit
    EXPECT_EQ(held(input), "abcdefghijklm");
    EXPECT_EQ(input.Limit(), kLimit);
}

TEST(InputAccumulator, DropFrontCompactsAndMovesTheCursor)
{
    struct Case {
        const char* what;
        int32_t offset;
        int32_t dropped;
        std::string after;
        int32_t offsetAfter;
    };
    const Case cases[] = {
        {"none", 5, 0, "01234567", 5},
        {"negative", 5, -2, "01234567", 5},
        {"some", 5, 3, "34567", 2},
        {"cursor at the cut", 3, 3, "34567", 0},
        {"cursor before the cut", 1, 3, "34567", 0},
        {"all", 8, 8, "", 0},
        {"more than held", 8, 12, "", 0},
    };
    for (const Case& c : cases) {
        VQInputAccumulator input(kLimit);
        fill(&input, "01234567", c.offset);
        // The cursor falls by the bytes removed but not below 0: offset 5 less 3 is 2, offset 1
        // less 3 stays at 0. A count of zero or less changes nothing, and one above the length
        // empties the input.
        input.DropFront(c.dropped);
        EXPECT_EQ(held(input), c.after) << c.what;
        EXPECT_EQ(input.offset, c.offsetAfter) << c.what;
        // The storage is kept for the next pushes.
        EXPECT_EQ(input.capacity, 8) << c.what;
    }
}

TEST(InputAccumulator, KeepLastKeepsTheTail)
{
    struct Case {
        std::string before;
        int32_t kept;
        std::string after;
    };
    const Case cases[] = {
        {"0123456789", 4, "6789"},
        {"0123", 4, "0123"},
        {"01", 4, "01"},
        {"", 4, ""},
        {"0123", 0, ""},
    };
    for (const Case& c : cases) {
        VQInputAccumulator input(kLimit);
        fill(&input, c.before, 0);
        // Cuts the front only when more is held than asked for: of 10 bytes the first 6 go, while
        // 2 bytes stay as they are.
        input.KeepLast(c.kept);
        EXPECT_EQ(held(input), c.after) << c.before << " " << c.kept;
    }
}

TEST(InputAccumulator, PushFrontInsertsBeforeWhatIsHeld)
{
    struct Case {
        const char* what;
        std::string before;
        int32_t offset;
        std::string pushed;
        bool nullBytes;
        int32_t result;
        std::string after;
        int32_t offsetAfter;
    };
    const Case cases[] = {
        {"nothing pushed", "abc", 1, "", false, 1, "abc", 1},
        {"null bytes refused", "abc", 1, "xy", true, 0, "abc", 1},
        {"inserted, the cursor moves with the bytes", "abc", 1, "xy", false, 1, "xyabc", 3},
        {"into an empty input", "", 0, "xyz", false, 1, "xyz", 3},
        {"exactly to the limit", "abcdefgh", 0, "12345678", false, 1, "12345678abcdefgh", 8},
        {"past the limit is refused, nothing dropped", "abcdefgh", 2, "123456789", false, 0, "abcdefgh", 2},
    };
    for (const Case& c : cases) {
        VQInputAccumulator input(kLimit);
        fill(&input, c.before, c.offset);
        const auto* bytes = c.nullBytes ? nullptr : reinterpret_cast<const uint8_t*>(c.pushed.data());
        // The cursor rises by the pushed length and so stays on the same byte: offset 1 becomes 3,
        // still the b. In an empty input it ends up behind the new bytes. Unlike Push, a sum past
        // the limit, here 8 + 9 = 17, is refused and what is held survives.
        EXPECT_EQ(input.PushFront(bytes, static_cast<int32_t>(c.pushed.size())), c.result) << c.what;
        EXPECT_EQ(held(input), c.after) << c.what;
        EXPECT_EQ(input.offset, c.offsetAfter) << c.what;
        EXPECT_LE(input.capacity, kLimit) << c.what;
    }
}

TEST(InputAccumulator, KeepFirstCutsTheEndAndBoundsTheCursor)
{
    struct Case {
        int32_t offset;
        int32_t kept;
        std::string after;
        int32_t offsetAfter;
    };
    const Case cases[] = {
        {2, 4, "0123", 2},
        {6, 4, "0123", 4},
        {6, 10, "01234567", 6},
        {6, -1, "01234567", 6},
        {3, 0, "", 0},
    };
    for (const Case& c : cases) {
        VQInputAccumulator input(kLimit);
        fill(&input, "01234567", c.offset);
        // A count above the held length or below zero changes nothing. Otherwise a cursor beyond
        // the cut comes down to the new end: offset 6 with 4 bytes kept becomes 4, one past the
        // last byte.
        input.KeepFirst(c.kept);
        EXPECT_EQ(held(input), c.after) << c.kept;
        EXPECT_EQ(input.offset, c.offsetAfter) << c.kept;
    }
}

TEST(InputAccumulator, PushAfterDropFrontAppendsToTheRest)
{
    VQInputAccumulator input(kLimit);
    fill(&input, "0123456789", 7);
    input.DropFront(6);
    // 4 + 12 = 16 just meets the limit; if the six dropped bytes still counted, 22 would pass it
    // and the rest would be lost. Passing the current offset keeps the cursor that DropFront left,
    // 7 - 6 = 1.
    fill(&input, "abcdefghijkl", input.offset);
    EXPECT_EQ(held(input), "6789abcdefghijkl");
    EXPECT_EQ(input.offset, 1);
}

} // namespace
