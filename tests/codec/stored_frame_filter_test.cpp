// Stored H.264 frames into start-code form: slices only, the key prefix in
// front of IDR slices, the type of what was written, and frames left as
// stored when their lengths do not add up.
#include "codec/stored_frame_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Turns frames whose units are preceded by a length into start-code form and checks both the bytes
// written and the frame type returned. Each table row gives the length size, the stored frame, the
// key prefix and the type the caller already assumed. An empty output with that type unchanged
// means nothing was converted.
const Bytes kPrefix = {0, 0, 1, 0x67, 0x42};   // an SPS unit
const Bytes kIdr = {0x65, 0xB8};               // IDR slice, slice_type 2
const Bytes kP = {0x41, 0xC0};                 // slice, slice_type 0
const Bytes kSei = {0x06, 0x05};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes kStart = {0, 0, 1};

// The parameter is a non-const reference, so a temporary, whose bytes would be gone after the
// call, cannot be passed.
VQData view(Bytes& bytes)
{
    return VQData{bytes.data(), static_cast<int32_t>(bytes.size())};
}

TEST(StoredFrameFilter, LengthPrefixedToStartCodes)
{
    struct Case {
        const char* name;
        int32_t lengthSize;
        Bytes frame;
        Bytes prefix;
        int32_t type;
        Bytes expected;
        int32_t expectedType;
    };
    // In the row whose lengths do not add up, the first unit is complete, but the second claims 9
    // bytes where 2 remain. The output must then be empty, without the first unit. Where a P slice
    // comes before an IDR slice, the result is 17, as the first slice settles the type.
    Case cases[] = {
        {"IDR gets the prefix", 4, cat({{0, 0, 0, 2}, kIdr}), kPrefix, 17,
         cat({kPrefix, kStart, kIdr}), 16},
        {"other units left out", 2, cat({{0, 2}, kSei, {0, 2}, kP}), {}, 16, cat({kStart, kP}), 17},
        {"empty units skipped, first slice decides", 1, cat({{2}, kP, {0}, {2}, kIdr}), {}, 0,
         cat({kStart, kP, kStart, kIdr}), 17},
        {"no slice keeps the type", 2, cat({{0, 2}, kSei}), kPrefix, 18, {}, 18},
        {"lengths do not add up", 4, cat({{0, 0, 0, 2}, kP, {0, 0, 0, 9}, kIdr}), {}, 17, {}, 17},
        {"length size 3 is not converted", 3, cat({{0, 0, 2}, kP}), {}, 16, {}, 16},
        {"frame no longer than a length", 4, {0, 0, 0, 2}, {}, 17, {}, 17},
    };
    for (Case& c : cases) {
        VQBuffer out;
        const int32_t type =
            LengthPrefixedToStartCodes(view(c.frame), c.lengthSize, view(c.prefix), c.type, &out);
        EXPECT_EQ(type, c.expectedType) << c.name;
        EXPECT_EQ(Bytes(out.data, out.data + out.len), c.expected) << c.name;
    }
}

TEST(StoredFrameFilter, PrefixKeyFrame)
{
    Bytes stored = cat({kStart, kIdr});
    Bytes prefix = kPrefix;
    VQBuffer out;
    // The stored frame already has its start code, so the prefix goes in front and the rest is
    // unchanged.
    PrefixKeyFrame(view(stored), view(prefix), &out);
    EXPECT_EQ(Bytes(out.data, out.data + out.len), cat({kPrefix, stored}));
}

} // namespace
