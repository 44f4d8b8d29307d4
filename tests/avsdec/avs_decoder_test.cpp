// The engine's interface on the reference streams: every picture's md5,
// output order with timestamps, drain, reset, random access, size changes,
// the loop-filter policy, and damaged or hostile input.
#include "avs_test_util.h"

#include "avsdec/avsdec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Context {
    AvsDecContext* ctx = nullptr;
    Context() { EXPECT_EQ(AvsDecCreate(&ctx), 0); }
    ~Context() { AvsDecDestroy(ctx); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

std::vector<uint8_t> stream(const std::string& name)
{
    std::vector<uint8_t> s = AvsTestReadFile(AvsTestDataPath(name + ".avs"));
    EXPECT_FALSE(s.empty()) << name;
    return s;
}

std::vector<std::string> expected(const std::string& name)
{
    return AvsTestReadMd5List(AvsTestDataPath(name + ".expected.md5"));
}

std::vector<uint8_t> concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

template <typename T>
std::vector<T> concat(const std::vector<T>& a, const std::vector<T>& b)
{
    std::vector<T> r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

class ReferenceStream : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceStream, EveryPictureMatches)
{
    Context c;
    std::vector<std::string> want = expected(GetParam());
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(AvsTestDecodeMd5s(c.ctx, stream(GetParam())), want);
}

INSTANTIATE_TEST_SUITE_P(Avs, ReferenceStream,
                         ::testing::Values("qcif_qp63", "qcif_ipb_qp8", "cif_qp45", "cif_ipb_qp30",
                                           "cif_ratecontrol_500k", "320x180_mandel_qp26"));

// Decoding order I0 P2 B1 P4 B3 | I5 P7 B6 P9 B8: each B picture comes back
// from its own call, each anchor one call late, with its own timestamp.
TEST(AvsDecoder, OutputOrderCarriesTimestamps)
{
    Context c;
    std::vector<uint8_t> s = stream("qcif_qp63");
    std::vector<AvsTestUnit> units = AvsTestSplitAccessUnits(s);
    ASSERT_EQ(units.size(), 10u);
    const int wantTimestamp[] = {-1, 100, 102, 101, 104, 103, 105, 107, 106, 109};
    const int wantType[] = {-1, 0, 2, 1, 2, 1, 0, 2, 1, 2};
    const int wantDistance[] = {-1, 0, 1, 2, 3, 4, 0, 1, 2, 3};
    for (size_t i = 0; i < units.size(); ++i) {
        AvsDecPicture p;
        p.timestamp = int64_t(100 + i);
        int got = -1;
        int r = AvsDecDecode(c.ctx, s.data() + units[i].offset, units[i].length, &got, &p);
        if (wantTimestamp[i] < 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(got, 0);
            continue;
        }
        ASSERT_EQ(r, 0) << i;
        ASSERT_EQ(got, 1) << i;
        EXPECT_EQ(p.timestamp, wantTimestamp[i]) << i;
        EXPECT_EQ(p.timestamp2, p.timestamp) << i;
        EXPECT_EQ(p.picture_type, wantType[i]) << i;
        EXPECT_EQ(p.picture_distance, wantDistance[i]) << i;
        EXPECT_EQ(p.width, 176);
        EXPECT_EQ(p.height, 144);
        EXPECT_EQ(p.picture_structure, 1);
        EXPECT_EQ(p.bit_rate, 500);
    }
    // Two drain calls both return the last anchor (P9, timestamp 108).
    for (int k = 0; k < 2; ++k) {
        AvsDecPicture p;
        int got = 0;
        EXPECT_EQ(AvsDecDecode(c.ctx, nullptr, 0, &got, &p), 0);
        ASSERT_EQ(got, 1);
        EXPECT_EQ(p.timestamp, 108);
        EXPECT_EQ(AvsTestPictureMd5(p), expected("qcif_qp63").back());
    }
}

// qcif_ipb_qp8 has no B pictures; rewritten with low_delay set, every
// picture comes back from the call that decodes it.
TEST(AvsDecoder, LowDelayReturnsEachPictureAtOnce)
{
    Context c;
    std::vector<uint8_t> s = AvsTestMakeLowDelay(stream("qcif_ipb_qp8"));
    std::vector<std::string> want = expected("qcif_ipb_qp8");
    std::vector<AvsTestUnit> units = AvsTestSplitAccessUnits(s);
    ASSERT_EQ(units.size(), want.size());
    for (size_t i = 0; i < units.size(); ++i) {
        AvsDecPicture p;
        int got = 0;
        ASSERT_EQ(AvsDecDecode(c.ctx, s.data() + units[i].offset, units[i].length, &got, &p), 0)
            << i;
        ASSERT_EQ(got, 1);
        EXPECT_EQ(AvsTestPictureMd5(p), want[i]) << i;
    }
    AvsDecPicture p;
    int got = 0;
    EXPECT_EQ(AvsDecDecode(c.ctx, nullptr, 0, &got, &p), 0);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(AvsTestPictureMd5(p), want.back());
}

TEST(AvsDecoder, NullArgumentsAndEmptyDrain)
{
    EXPECT_EQ(AvsDecCreate(nullptr), -1);
    int got = 5;
    AvsDecPicture p;
    uint8_t data[8] = {0, 0, 1, 0xB0};
    EXPECT_EQ(AvsDecDecode(nullptr, data, sizeof(data), &got, &p), -1);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(AvsDecReset(nullptr), -1);
    AvsDecDestroy(nullptr);
    Context c;
    EXPECT_EQ(AvsDecDecode(c.ctx, nullptr, 0, &got, &p), -1);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(AvsDecDecode(c.ctx, data, sizeof(data), nullptr, &p), -1);
    EXPECT_EQ(AvsDecSetLoopFilterSkip(c.ctx, -1), -1);
    EXPECT_EQ(AvsDecSetLoopFilterSkip(nullptr, 0), -1);
}

TEST(AvsDecoder, BytesBeforeTheFirstStartCodeAreIgnored)
{
    std::vector<uint8_t> s = stream("qcif_qp63");
    std::vector<uint8_t> garbage = {0x12, 0x00, 0x34, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x7E};
    Context c;
    EXPECT_EQ(AvsTestDecodeMd5s(c.ctx, concat(garbage, s)), expected("qcif_qp63"));
}

// P and B pictures need anchors: before the first I picture and after a
// video edit code they produce nothing; decoding resumes at the next I.
TEST(AvsDecoder, PicturesWithoutAnchorsAreDropped)
{
    std::vector<uint8_t> s = stream("qcif_qp63");
    std::vector<std::string> want = expected("qcif_qp63");
    std::vector<AvsTestUnit> units = AvsTestSplitAccessUnits(s);
    const uint8_t editCode[] = {0, 0, 1, 0xB7, 0x80};
    for (bool useEditCode : {false, true}) {
        Context c;
        AvsDecPicture p;
        int got = 0;
        if (useEditCode) {
            // Decode the first I and P, then cut with an edit code.
            for (int i = 0; i < 2; ++i)
                AvsDecDecode(c.ctx, s.data() + units[i].offset, units[i].length, &got, &p);
            AvsDecDecode(c.ctx, editCode, sizeof(editCode), &got, &p);
        } else {
            // Only the sequence header of the first access unit.
            AvsDecDecode(c.ctx, s.data(), 18, &got, &p);
            EXPECT_EQ(got, 0);
        }
        for (int i = 2; i < 5; ++i) {
            EXPECT_EQ(AvsDecDecode(c.ctx, s.data() + units[i].offset, units[i].length, &got, &p),
                      -1)
                << i;
            EXPECT_EQ(got, 0) << i;
        }
        // After the edit code the held P2 still comes out, then the second
        // group of pictures.
        std::vector<std::string> rest = std::vector<std::string>(want.begin() + 5, want.end());
        if (useEditCode)
            rest.insert(rest.begin(), want[2]);
        std::vector<uint8_t> tail(s.begin() + long(units[5].offset), s.end());
        EXPECT_EQ(AvsTestDecodeMd5s(c.ctx, tail), rest) << useEditCode;
    }
}

size_t secondSequenceHeader(const std::vector<uint8_t>& s)
{
    std::vector<AvsTestUnit> units = AvsTestSplitAccessUnits(s);
    for (size_t i = 1; i < units.size(); ++i)
        if (s[units[i].offset + 3] == 0xB0)
            return units[i].offset;
    return 0;
}

// After a reset, decoding from the next sequence header gives the same
// pictures as a fresh decoder starting there.
TEST(AvsDecoder, ResetThenRandomAccess)
{
    std::vector<uint8_t> s = stream("cif_ipb_qp30");
    size_t entry = secondSequenceHeader(s);
    ASSERT_GT(entry, 0u);
    std::vector<uint8_t> tail(s.begin() + long(entry), s.end());
    Context fresh;
    std::vector<std::string> want = AvsTestDecodeMd5s(fresh.ctx, tail);
    ASSERT_GT(want.size(), 3u);

    Context c;
    std::vector<uint8_t> head(s.begin(), s.begin() + long(entry) - 1000);
    for (const AvsTestUnit& u : AvsTestSplitAccessUnits(head)) {
        AvsDecPicture p;
        int got = 0;
        AvsDecDecode(c.ctx, head.data() + u.offset, u.length, &got, &p);
    }
    EXPECT_EQ(AvsDecReset(c.ctx), 0);
    AvsDecPicture p;
    int got = 0;
    EXPECT_EQ(AvsDecDecode(c.ctx, nullptr, 0, &got, &p), -1); // nothing held after a reset
    EXPECT_EQ(AvsTestDecodeMd5s(c.ctx, tail), want);
}

// A new picture size mid-stream first hands out the held anchor, then
// decodes the new sequence; no picture of either part is lost, whether the
// parts reorder pictures or not ("low" marks the low-delay rewrite).
TEST(AvsDecoder, SizeChangesKeepEveryPicture)
{
    struct Part {
        const char* name;
        bool lowDelay;
    };
    const Part pairs[][2] = {
        {{"qcif_qp63", false}, {"cif_qp45", false}},
        {{"cif_qp45", false}, {"qcif_qp63", false}},
        {{"qcif_ipb_qp8", true}, {"cif_qp45", false}},
        {{"cif_qp45", false}, {"qcif_ipb_qp8", true}},
        {{"qcif_ipb_qp8", true}, {"320x180_mandel_qp26", false}},
    };
    for (const auto& pair : pairs) {
        std::vector<uint8_t> parts[2];
        for (int k = 0; k < 2; ++k) {
            parts[k] = stream(pair[k].name);
            if (pair[k].lowDelay)
                parts[k] = AvsTestMakeLowDelay(parts[k]);
        }
        Context c;
        std::vector<std::string> got = AvsTestDecodeMd5s(c.ctx, concat(parts[0], parts[1]));
        EXPECT_EQ(got, concat(expected(pair[0].name), expected(pair[1].name)))
            << pair[0].name << " then " << pair[1].name;
    }
}

// The loop filter is part of prediction: a picture matches the reference
// only when it and every picture it is predicted from were filtered.
TEST(AvsDecoder, LoopFilterSkipPolicy)
{
    std::vector<uint8_t> s = stream("cif_ipb_qp30");
    std::vector<std::string> want = expected("cif_ipb_qp30");
    for (int skip = 0; skip <= 3; ++skip) {
        Context c;
        ASSERT_EQ(AvsDecSetLoopFilterSkip(c.ctx, skip), 0);
        std::vector<AvsTestUnit> units = AvsTestSplitAccessUnits(s);
        size_t index = 0;
        auto check = [&](const AvsDecPicture& p) {
            ASSERT_LT(index, want.size());
            bool filteredChain = (p.picture_type == 0 && skip <= 2) ||
                                 (p.picture_type == 1 && skip <= 1) || skip == 0;
            EXPECT_EQ(AvsTestPictureMd5(p) == want[index], filteredChain)
                << "skip " << skip << " picture " << index << " type " << p.picture_type;
            ++index;
        };
        for (const AvsTestUnit& u : units) {
            AvsDecPicture p;
            int got = 0;
            AvsDecDecode(c.ctx, s.data() + u.offset, u.length, &got, &p);
            if (got)
                check(p);
        }
        AvsDecPicture p;
        int got = 0;
        AvsDecDecode(c.ctx, nullptr, 0, &got, &p);
        if (got)
            check(p);
        EXPECT_EQ(index, want.size());
    }
}

TEST(AvsDecoder, RejectedSequenceHeaderKeepsThePreviousOne)
{
    std::vector<uint8_t> s = stream("qcif_qp63");
    std::vector<AvsTestUnit> units = AvsTestSplitAccessUnits(s);
    Context c;
    AvsDecPicture p;
    int got = 0;
    AvsDecDecode(c.ctx, s.data() + units[0].offset, units[0].length, &got, &p);
    // Sequence headers with a bad profile, a level above the limit, wrong
    // reserved bits and a size too large to allocate.
    std::vector<std::vector<uint8_t>> bad;
    for (int k = 0; k < 4; ++k) {
        std::vector<uint8_t> h(s.begin(), s.begin() + 18);
        if (k == 0)
            h[4] = 0x21;
        if (k == 1)
            h[5] = 0x50;
        if (k == 2)
            h[17] |= 0x01;
        if (k == 3) {
            AvsTestBitWriter w;
            AvsTestSequence big;
            big.width = big.height = 16383;
            AvsTestWriteSequenceHeader(w, big);
            h = w.Bytes();
        }
        bad.push_back(h);
    }
    for (std::vector<uint8_t>& h : bad)
        EXPECT_EQ(AvsDecDecode(c.ctx, h.data(), h.size(), &got, &p), -1);
    std::vector<std::string> rest;
    for (size_t i = 1; i < units.size(); ++i) {
        AvsDecDecode(c.ctx, s.data() + units[i].offset, units[i].length, &got, &p);
        if (got)
            rest.push_back(AvsTestPictureMd5(p));
    }
    AvsDecDecode(c.ctx, nullptr, 0, &got, &p);
    rest.push_back(AvsTestPictureMd5(p));
    EXPECT_EQ(rest, expected("qcif_qp63"));
}

// Touches every returned sample, so that reads outside the stores show up
// under a sanitizer build too.
int touchPicture(const AvsDecPicture& p)
{
    int sum = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            sum += p.plane_y[y * p.stride_y + x];
    for (int y = 0; y < (p.height + 1) / 2; ++y)
        for (int x = 0; x < (p.width + 1) / 2; ++x)
            sum += p.plane_cb[y * p.stride_cb + x] + p.plane_cr[y * p.stride_cr + x];
    return sum;
}

void decodeAll(AvsDecContext* ctx, const std::vector<uint8_t>& s)
{
    for (const AvsTestUnit& u : AvsTestSplitAccessUnits(s)) {
        AvsDecPicture p;
        int got = 0;
        AvsDecDecode(ctx, s.data() + u.offset, u.length, &got, &p);
        if (got)
            touchPicture(p);
    }
    AvsDecPicture p;
    int got = 0;
    AvsDecDecode(ctx, nullptr, 0, &got, &p);
    if (got)
        touchPicture(p);
}

TEST(AvsDecoder, TruncatedAccessUnits)
{
    for (const char* name : {"qcif_qp63", "cif_ipb_qp30"}) {
        std::vector<uint8_t> s = stream(name);
        std::vector<AvsTestUnit> units = AvsTestSplitAccessUnits(s);
        Context c;
        for (size_t i = 0; i < units.size() && i < 12; ++i) {
            for (size_t cut = 1; cut < units[i].length; cut += 1 + units[i].length / 17) {
                std::vector<uint8_t> part(s.begin() + long(units[i].offset),
                                          s.begin() + long(units[i].offset + cut));
                AvsDecPicture p;
                int got = 0;
                AvsDecDecode(c.ctx, part.data(), part.size(), &got, &p);
                if (got)
                    touchPicture(p);
            }
            AvsDecPicture p;
            int got = 0;
            AvsDecDecode(c.ctx, s.data() + units[i].offset, units[i].length, &got, &p);
        }
    }
}

// Bounded randomized corruption with a fixed seed: flipped bytes, inserted
// start codes and dropped ranges over a reference stream.
TEST(AvsDecoder, RandomCorruptionNeverCrashes)
{
    std::vector<uint8_t> base = stream("cif_qp45");
    std::mt19937 rng(20240601);
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> s = base;
        int edits = 1 + int(rng() % 40);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % s.size();
            switch (rng() % 4) {
            case 0:
                s[at] = uint8_t(rng());
                break;
            case 1:
                s[at] ^= uint8_t(1u << (rng() % 8));
                break;
            case 2: {
                const uint8_t codes[] = {0x00, 0x05, 0xB0, 0xB3, 0xB6, 0xB7, 0xAF};
                uint8_t sc[] = {0, 0, 1, codes[rng() % 7]};
                s.insert(s.begin() + long(at), sc, sc + 4);
                break;
            }
            default: {
                size_t n = std::min<size_t>(rng() % 200, s.size() - at);
                s.erase(s.begin() + long(at), s.begin() + long(at + n));
                break;
            }
            }
            if (s.size() < 64)
                s = base;
        }
        Context c;
        decodeAll(c.ctx, s);
    }
}

TEST(AvsDecoder, RandomBuffersNeverCrash)
{
    std::mt19937 rng(7);
    Context c;
    std::vector<uint8_t> s = stream("qcif_qp63");
    decodeAll(c.ctx, std::vector<uint8_t>(s.begin(), s.begin() + 18)); // a valid sequence
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> buf(4 + rng() % 3000);
        for (uint8_t& b : buf)
            b = uint8_t(rng() % 4 == 0 ? 0 : rng());
        // Start codes of every kind, so that every parser sees garbage.
        buf[0] = 0;
        buf[1] = 0;
        buf[2] = 1;
        buf[3] = uint8_t(rng() % 3 == 0 ? 0xB3 : (rng() % 2 ? 0xB6 : rng()));
        AvsDecPicture p;
        int got = 0;
        AvsDecDecode(c.ctx, buf.data(), buf.size(), &got, &p);
        if (got)
            touchPicture(p);
    }
}

} // namespace
