// VQBuffer's keep/lose rules.
#include "foundation/vq_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Pins down what each VQBuffer operation does to the bytes, length, capacity, cursor and ownership
// flag. Owned and borrowed storage are both covered, since growing or clearing a buffer must treat
// them differently. The text helper takes exactly len bytes from data on, so no terminator is
// needed.
std::string text(const VQBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.len));
}
const uint8_t* bytes(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

TEST(VQBuffer, NewBufferIsEmptyAndOwning)
{
    VQBuffer b;
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0);
    EXPECT_EQ(b.own, 1);
    EXPECT_EQ(b.capacity, 0);
    EXPECT_EQ(b.offset, 0);
}

TEST(VQBuffer, ReserveKeepsContentAndCursor)
{
    VQBuffer b;
    ASSERT_EQ(b.Assign(bytes("hello"), 5), 1);
    b.offset = 3;
    uint8_t* before = b.data;
    ASSERT_EQ(b.Reserve(4), 1); // not larger: nothing at all changes
    EXPECT_EQ(b.data, before);
    EXPECT_EQ(b.offset, 3);
    ASSERT_EQ(b.Reserve(64), 1);
    EXPECT_EQ(b.capacity, 64);
    EXPECT_EQ(text(b), "hello");
    EXPECT_EQ(b.offset, 3);
}

TEST(VQBuffer, AllocKeepsBytesWhenLargeEnoughElseLosesThem)
{
    VQBuffer b;
    ASSERT_EQ(b.Assign(bytes("abcdef"), 6), 1);
    // The storage already holds 6 bytes, so asking for 4 changes nothing; in particular the length
    // is not cut to 4.
    ASSERT_EQ(b.Alloc(4), 1);
    EXPECT_EQ(b.len, 6);
    EXPECT_EQ(text(b), "abcdef");
    // 100 is more than the storage holds, so it is replaced and length and cursor start again at
    // 0.
    ASSERT_EQ(b.Alloc(100), 1);
    EXPECT_EQ(b.len, 0);
    EXPECT_EQ(b.capacity, 100);
    EXPECT_EQ(b.offset, 0);
}

TEST(VQBuffer, AssignNullOrEmptyLeavesLengthZero)
{
    VQBuffer b;
    ASSERT_EQ(b.Assign(bytes("xy"), 2), 1);
    // A null source with a length still returns 1; it empties the buffer instead of failing.
    EXPECT_EQ(b.Assign(nullptr, 2), 1);
    EXPECT_EQ(b.len, 0);
    EXPECT_EQ(b.Assign(bytes("xy"), 0), 1);
    EXPECT_EQ(b.len, 0);
}

TEST(VQBuffer, AttachBorrowsAndNeverFrees)
{
    uint8_t storage[4] = {1, 2, 3, 4};
    {
        VQBuffer b;
        ASSERT_EQ(b.Assign(bytes("zz"), 2), 1);
        b.offset = 1;
        // Attach lets go of the owned "zz" and resets the cursor that was set to 1.
        b.Attach(VQData{storage, 4});
        EXPECT_EQ(b.own, 0);
        EXPECT_EQ(b.capacity, 4);
        EXPECT_EQ(b.offset, 0);
        EXPECT_EQ(b.data, storage);
    } // destruction must not free storage (ASan would report it)
    EXPECT_EQ(storage[3], 4);

    // Growing a borrowed buffer copies into owned storage.
    VQBuffer g;
    g.Attach(VQData{storage, 4});
    // The borrowed 4 bytes are full, so adding 2 needs new storage. The source is the borrowed
    // array itself, which stays valid because the buffer does not own it.
    ASSERT_EQ(g.Append(storage, 2), 1);
    EXPECT_EQ(g.own, 1);
    EXPECT_NE(g.data, storage);
    EXPECT_EQ(g.len, 6);
}

TEST(VQBuffer, PrependGrowsTowardsTheFront)
{
    VQBuffer b;
    ASSERT_EQ(b.Prepend(bytes("cd"), 2), 1);
    ASSERT_EQ(b.Prepend(bytes("ab"), 2), 1);
    EXPECT_EQ(b.len, 4);
    // Prepended bytes lie at the end of the storage, not at data: "cd" takes the last two bytes
    // and "ab" goes in front of it.
    EXPECT_EQ(std::memcmp(b.data + b.capacity - 4, "abcd", 4), 0);
    // Unlike Assign, a null source with a length is refused here, while a zero length succeeds and
    // adds nothing.
    EXPECT_EQ(b.Prepend(nullptr, 2), 0);
    EXPECT_EQ(b.Prepend(bytes("q"), 0), 1);
    EXPECT_EQ(b.len, 4);
}

TEST(VQBuffer, ClearResetsToOwningEmpty)
{
    uint8_t storage[2] = {};
    VQBuffer b;
    b.Attach(VQData{storage, 2});
    // The storage is on the stack, so Clear may only forget it, not free it.
    b.Clear();
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.own, 1);
    EXPECT_EQ(b.capacity, 0);
}

} // namespace
