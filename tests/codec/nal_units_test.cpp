// The NAL-unit steps H.264 and H.265 share: walking units, emulation
// prevention, and length-prefixed units turned into start-code form.
#include "codec/nal_units.h"

#include "codec/stored_frame_filter.h"
#include "codec/test_streams.h"
#include "foundation/media_records.h"

#include <gtest/gtest.h>

namespace {

// Checks how stored NAL units are walked, unescaped, rewritten with start codes and joined into
// one frame. Two small builders make the byte strings: one puts a length before each unit, the
// other a start code, so the same unit can serve as both input and expected output. The tests
// don't depend on each other and compare whole results byte for byte.
Bytes prefixed(std::initializer_list<Bytes> nalUnits)
{
    Bytes out;
    for (const Bytes& u : nalUnits) {
        const size_t n = u.size();
        // The length goes first as four bytes, highest byte first, so a unit of 3 bytes is
        // preceded by 0, 0, 0, 3.
        appendBytes(out, {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        appendBytes(out, u);
    }
    return out;
}

Bytes startCoded(const Bytes& unit)
{
    return concat({{0, 0, 1}, unit});
}

TEST(NalUnits, WalkerFindsEveryUnitWithThreeAndFourByteStartCodes)
{
    // The start codes begin at offsets 2, 7 (four bytes) and 12; the two 9s in front belong to no
    // unit.
    const Bytes bytes = {9, 9, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 0, 0, 1, 0x26};
    VQNalWalker walker(bytes.data(), static_cast<int32_t>(bytes.size()));
    VQNalUnit u;
    std::vector<std::vector<int32_t>> got;
    while (walker.Next(&u))
        got.push_back({u.at, u.header, u.end});
    // The zero byte of a four-byte start code stays with the unit before.
    EXPECT_EQ(got, (std::vector<std::vector<int32_t>>{{2, 5, 8}, {8, 11, 12}, {12, 15, 16}}));
    // Two bytes are too few to hold even a three-byte start code, so the first call already
    // reports the end.
    VQNalWalker none(bytes.data(), 2);
    EXPECT_FALSE(none.Next(&u));
}

TEST(NalUnits, EmulationPreventionBytesAreRemoved)
{
    // The 3s at offsets 3, 7 and 13 follow two zeros and go. The 3 at offset 8 stays because the
    // removed byte ended the run of zeros, and the one at offset 10 has a single zero before it.
    const Bytes in = {0x11, 0, 0, 3, 1, 0, 0, 3, 3, 0, 3, 0, 0, 3};
    uint8_t out[32];
    const int32_t n = RemoveEmulationPrevention(in.data(), static_cast<int32_t>(in.size()), out, 32);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x11, 0, 0, 1, 0, 0, 3, 0, 3, 0, 0}));
    // With room for 3 bytes the result is cut to 3 instead of running past the output.
    EXPECT_EQ(RemoveEmulationPrevention(in.data(), static_cast<int32_t>(in.size()), out, 3), 3);
}

TEST(NalUnits, H265LengthPrefixedFramesKeepTheirUnitsAfterTheConfiguration)
{
    const Bytes aud = {0x46, 0x01, 0x50};
    const Bytes vps = {0x40, 0x01, 0x0C, 0x01}, sps = {0x42, 0x01, 0x01}, pps = {0x44, 0x01, 0xC1};
    const Bytes sei = {0x4E, 0x01, 0x05, 0x80};
    const Bytes cra = {0x2A, 0x01, 0xC0, 0x77}, trail = {0x02, 0x01, 0xC0, 0x66};
    // The last byte differs from the VPS in the frame, which shows that the configuration is put
    // in front and the frame's own sets are still kept.
    const Bytes config = {0, 0, 1, 0x40, 0x01, 0x0C, 0x09};
    // In the first two cases the stored type is deliberately wrong, so the expected type can only
    // come from the units themselves. The last case claims 9 bytes where 2 remain: nothing is
    // written and the stored type is returned.
    const struct {
        const char* name;
        Bytes stored;
        int32_t storedType;
        Bytes expected;
        int32_t type;
    } cases[] = {
        {"key frame", prefixed({aud, vps, sps, pps, sei, cra}), kVQFramePredicted,
         concat({config, startCoded(vps), startCoded(sps), startCoded(pps), startCoded(sei), startCoded(cra)}),
         kVQFrameKey},
        {"reference picture", prefixed({aud, trail}), kVQFrameKey, startCoded(trail), kVQFramePredicted},
        {"lengths past the end", Bytes{0, 0, 0, 9, 0x02, 0x01}, kVQFramePredicted, Bytes{}, kVQFramePredicted},
    };
    for (const auto& c : cases) {
        VQBuffer out;
        const int32_t type = LengthPrefixedH265ToStartCodes(
            VQData{const_cast<uint8_t*>(c.stored.data()), static_cast<int32_t>(c.stored.size())}, 4,
            VQData{const_cast<uint8_t*>(config.data()), static_cast<int32_t>(config.size())}, c.storedType, &out);
        EXPECT_EQ(Bytes(out.data, out.data + out.len), c.expected) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
}

TEST(NalUnits, JoinFramePutsThePartsInOrderAndReusesItsBuffer)
{
    const Bytes a = {1, 2}, b = {3}, rest = {4, 5, 6};
    VQBuffer out;
    auto view = [](const Bytes& x) { return VQData{const_cast<uint8_t*>(x.data()), static_cast<int32_t>(x.size())}; };
    ASSERT_EQ(JoinFrame(view(a), view(b), view(rest), 1 << 20, &out), 1);
    EXPECT_EQ(Bytes(out.data, out.data + out.len), (Bytes{1, 2, 3, 4, 5, 6}));
    const uint8_t* storage = out.data;
    // Empty parts add nothing, and the 3 bytes fit where 6 were before, so the storage must not
    // move.
    ASSERT_EQ(JoinFrame(VQData{}, VQData{}, view(rest), 1 << 20, &out), 1);
    EXPECT_EQ(Bytes(out.data, out.data + out.len), rest);
    EXPECT_EQ(out.data, storage);
}

} // namespace
