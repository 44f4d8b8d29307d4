// The arithmetic-coded path: the decoding engine against the tools'
// encoder, model adaptation, binarisations, the slice start alignment, the
// arithmetic-coded twins of the reference streams, and damaged slices.
#include "avs_test_util.h"

#include "avsdec/avs_aec.h"
#include "avsdec/avs_context.h"
#include "avsdec/avs_stream_writer.h"
#include "avsdec/avs_tables.h"
#include "avsdec/avs_transcode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the arithmetic-coded slice path of the decoder by feeding it bits whose meaning is
// already known. At the lowest level encodeUnit packs chosen bins into a unit, startEngine
// positions the engine on it, and decodeBin must return the same values in the same order. Above
// that, whole streams are transcoded into an arithmetic-coded and a variable-length twin, and the
// picture MD5s of both are compared with the reference or with each other. RandomStream generates
// further input for this comparison, and its picture and slice members carry the choices that
// decide which later syntax elements are written. The remaining tests damage slices or change the
// thread count and check the number or the content of the returned pictures.
enum BinKind { kDecision, kBypass, kTwo, kFixed };

// One bin to encode and later expect back. The contexts are indices into the engine's model array;
// bypass and fixed bins use neither, and only kTwo uses context2.
struct TestBin {
    BinKind kind;
    int context;
    int context2;
    int value;
};

// A slice-like unit: header bits, alignment, the bins, stuffing.
std::vector<uint8_t> encodeUnit(const std::vector<TestBin>& bins, const std::vector<int>& header)
{
    AvsEscapedWriter w;
    w.StartUnit(0x00);
    for (int b : header)
        w.Bit(b);
    // Ones fill up the byte after the header, so the arithmetic code starts on a byte boundary.
    // startEngine skips only the header bits and leaves this padding to AvsAecStart.
    w.AlignWithOnes();
    AvsAecEncoder enc;
    for (const TestBin& b : bins) {
        switch (b.kind) {
        case kDecision:
            enc.Decision(b.context, b.value);
            break;
        case kBypass:
            enc.Bypass(b.value);
            break;
        case kTwo:
            enc.Two(b.context, b.context2, b.value);
            break;
        case kFixed:
            enc.Fixed(b.value);
            break;
        }
    }
    // Finish has to come before CodeBits is read, so that the code's last bits are part of what is
    // copied.
    enc.Finish();
    // The code goes through the escaping writer bit by bit, so emulation bytes can also arise
    // inside the arithmetic code and not just in the header.
    for (uint8_t bit : enc.CodeBits())
        w.Bit(bit);
    w.Stuffing();
    return w.Bytes();
}

// Points the context's reader at the unit's payload, skips the header and
// starts the engine.
AvsAecState* startEngine(AvsDecContext* ctx, const std::vector<uint8_t>& unit, int headerBits)
{
    // The first four bytes are 00 00 01 and the unit's code byte; the reader begins at the payload
    // behind them.
    AvsBitReaderInit(&ctx->br, unit.data() + 4, unit.size() - 4);
    AvsSkipBits(&ctx->br, headerBits);
    AvsAecState* s = AvsAecAcquire(ctx);
    AvsAecStart(s);
    return s;
}

int decodeBin(AvsAecState* s, const TestBin& b)
{
    switch (b.kind) {
    case kDecision:
        return AvsAecDecodeDecision(s, &s->contexts[b.context]);
    case kBypass:
        return AvsAecDecodeBypass(s);
    case kTwo:
        return AvsAecDecodeTwo(s, &s->contexts[b.context], &s->contexts[b.context2]);
    case kFixed:
        return AvsAecDecodeFixed(s);
    }
    // Reached only for a kind outside the enum; -1 equals neither bin value, so the comparison in
    // the test would fail.
    return -1;
}

// Counts the 00 00 02 patterns in the payload, which lets the engine test prove that its input
// really contained escaped bytes.
int emulationBytes(const std::vector<uint8_t>& unit)
{
    int n = 0;
    // The byte before the payload counts as zero.
    for (size_t i = 5; i < unit.size(); ++i)
        n += unit[i] == 2 && unit[i - 1] == 0 && (i == 5 || unit[i - 2] == 0);
    return n;
}

class AvsAec : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(AvsDecCreate(&ctx_), 0); }
    void TearDown() override { AvsDecDestroy(ctx_); }
    AvsDecContext* ctx_ = nullptr;
};

TEST_F(AvsAec, EngineDecodesWhatTheEncoderWrote)
{
    // Eight models with very different probabilities, bypass, two-model and
    // end-of-slice bins, after headers that do and do not cause emulation.
    const double oneProbability[8] = {0.001, 0.02, 0.1, 0.3, 0.5, 0.8, 0.97, 0.9995};
    // From a single bin up to 20000, so both a code that ends almost at once and long model
    // adaptation are covered.
    const int lengths[] = {1, 2, 7, 60, 500, 20000};
    int emulations = 0;
    for (int seed = 0; seed < 4; ++seed) {
        for (int length : lengths) {
            // Each seed and length pair has its own generator state, so the pair printed by a
            // failing assertion is enough to rebuild that unit.
            std::mt19937 rng(uint32_t(seed * 7919 + length));
            std::uniform_real_distribution<double> u(0, 1);
            std::vector<TestBin> bins;
            for (int i = 0; i < length; ++i) {
                double k = u(rng);
                int c = int(rng() % 8);
                // Contexts 0..7 carry the skewed probabilities and 8..15 serve as the second model
                // of kTwo bins, so the two models of such a bin are never the same one.
                TestBin b{kDecision, c, int(8 + rng() % 8), u(rng) < oneProbability[c]};
                // One draw of k picks the kind: about 5% fixed, 10% bypass, 10% two-model and the
                // remaining 75% plain decisions. A fixed bin of 1 may occur in mid-unit, and
                // decoding simply goes on after it.
                if (k > 0.95)
                    b = TestBin{kFixed, 0, 0, u(rng) < 0.01};
                else if (k > 0.85)
                    b.kind = kBypass, b.value = int(rng() & 1);
                else if (k > 0.75)
                    b.kind = kTwo;
                bins.push_back(b);
            }
            // Headers of 0..40 bits, some of them zeros only.
            std::vector<int> header(size_t((seed * 13 + length) % 41), 0);
            // Odd seeds set every third bit, which leaves no long zero run in the header; even
            // seeds keep it zero. Seed 2 with length 7 gives (26 + 7) % 41 = 33 zero bits, enough
            // to force an emulation byte.
            if (seed & 1)
                for (size_t i = 0; i < header.size(); i += 3)
                    header[i] = 1;
            std::vector<uint8_t> unit = encodeUnit(bins, header);
            emulations += emulationBytes(unit);
            AvsAecState* s = startEngine(ctx_, unit, int(header.size()));
            // The bins must be read in writing order, because each decision adapts its model and a
            // single wrong one would shift the decoding of those behind it.
            for (size_t i = 0; i < bins.size(); ++i)
                ASSERT_EQ(decodeBin(s, bins[i]), bins[i].value)
                    << "seed " << seed << " length " << length << " bin " << i;
            // Decoding exactly the bins that were written must not make the engine run past the
            // end of the unit.
            EXPECT_EQ(s->overrun, 0);
        }
    }
    // Guards the test itself: without an emulation byte in at least one unit, the escaped case
    // would pass untested.
    EXPECT_GT(emulations, 0);
}

TEST_F(AvsAec, StateIsAllocatedOnlyForArithmeticSlices)
{
    // The variable-length stream has to go first. The same context decodes both, so the state
    // found after the twin can only have been created by the twin.
    std::vector<uint8_t> stream = AvsTestReadFile(AvsTestDataPath("qcif_qp63.avs"));
    AvsTestDecodeMd5s(ctx_, stream);
    EXPECT_EQ(ctx_->aec, nullptr);
    std::vector<uint8_t> twin;
    std::string error;
    ASSERT_EQ(AvsTranscodeToGuangdian(stream, AvsTranscodeOptions(), &twin, &error), 0) << error;
    AvsTestDecodeMd5s(ctx_, twin);
    ASSERT_NE(ctx_->aec, nullptr);
    EXPECT_EQ(ctx_->aec->context_count, kAvsAecContextCount);
}

TEST(AvsAecModel, Adaptation)
{
    struct Case {
        int lg, cycno, mps, bin;
        int wantLg, wantCycno, wantMps;
    } cases[] = {
        {1020, 0, 0, 1, 830, 1, 1},  // LPS past 1023 flips the MPS
        {1023, 0, 0, 0, 865, 1, 0},  // MPS, window 3
        {500, 1, 1, 0, 697, 2, 1},   // LPS in window 3
        {500, 2, 1, 0, 595, 3, 1},   // LPS in window 4
        {100, 3, 0, 1, 146, 3, 0},   // LPS in window 5
        {100, 3, 0, 0, 97, 3, 0},    // MPS in window 5
        {7, 1, 0, 0, 7, 1, 0},       // the smallest value stays
    };
    // An LPS raises lg by a step that depends on the window: 500 becomes 697 in window 3 and 595
    // in window 4. For 1020 the sum 1020 + 197 = 1217 is past 1023, so it is mirrored to 2047 -
    // 1217 = 830 and the MPS flips. An MPS lowers it by two shifts: 1023 - (1023 >> 3) - (1023 >>
    // 5) = 865. For 7 both shifts give 0, so it stays.
    for (const Case& c : cases) {
        // The model's members come in the order mps, cycno, lg_pmps, unlike the columns of the
        // table, so the values are passed by position with care.
        AvsAecModel m{uint16_t(c.mps), uint16_t(c.cycno), uint16_t(c.lg), 0};
        AvsAecUpdateModel(&m, c.bin);
        EXPECT_EQ(m.lg_pmps, c.wantLg) << c.lg << " " << c.cycno;
        EXPECT_EQ(m.cycno, c.wantCycno) << c.lg << " " << c.cycno;
        EXPECT_EQ(m.mps, c.wantMps) << c.lg << " " << c.cycno;
    }
}

TEST_F(AvsAec, VectorDifferenceBinarisation)
{
    // |v| 0: 0. 1: 1 0. 2: 1 1 0. 3 + b + 2g: 1 1 1, b, Exp-Golomb g in
    // bypass bins; then the sign as a bypass bin.
    const int values[] = {3, 0, 1, -2, 4, -10, 300, -32768};
    // The values cover both sides of each branch: 0, 1 and 2 stop within the unary part, 3 is the
    // first with an Exp-Golomb part, and -32768 is the lowest 16-bit value.
    for (int v : values) {
        std::vector<TestBin> bins;
        // The magnitude is held in an int, so -32768 becomes 32768 without overflow.
        int a = v < 0 ? -v : v;
        bins.push_back({kDecision, kAvsAecMvdX, 0, a != 0});
        if (a) {
            // These bins use fixed offsets 3, 4 and 5 from the component's first context. Only the
            // very first bin's context depends on neighbouring differences.
            bins.push_back({kDecision, kAvsAecMvdX + 3, 0, a >= 2});
            if (a >= 2)
                bins.push_back({kDecision, kAvsAecMvdX + 4, 0, a >= 3});
            if (a >= 3) {
                bins.push_back({kDecision, kAvsAecMvdX + 5, 0, (a - 3) & 1});
                // For 300, a - 3 = 297 gives b = 1 and g = 148. Then g + 1 = 149 has its top bit
                // at position 7, so len is 7: seven zeros, a 1, and the seven low bits of 149.
                uint32_t g = uint32_t(a - 3) >> 1, len = 0;
                while (((g + 1) >> len) > 1)
                    ++len;
                for (uint32_t i = 0; i < len; ++i)
                    bins.push_back({kBypass, 0, 0, 0});
                bins.push_back({kBypass, 0, 0, 1});
                for (int i = int(len) - 1; i >= 0; --i)
                    bins.push_back({kBypass, 0, 0, int(((g + 1) >> i) & 1)});
            }
            // Zero has no sign, so this bin exists only for a non-zero magnitude; an extra one
            // would have no reader.
            bins.push_back({kBypass, 0, 0, v < 0});
        }
        std::vector<uint8_t> unit = encodeUnit(bins, {});
        startEngine(ctx_, unit, 0);
        // With zero stored differences around the block the reader picks the first context, the
        // one used for the first bin above. Other values there could select a different model than
        // the encoder used.
        std::memset(ctx_->aec_mvd, 0, sizeof(ctx_->aec_mvd));
        EXPECT_EQ(AvsAecReadMvdComponent(ctx_, 0, kAvsMvX0, 0), v);
    }
}

TEST(AvsAecAlignment, ByteBoundaryOfTheTransmittedStream)
{
    // Headers that end inside, just after, and some bits after an emulation
    // byte (00 00 then six zero data bits), and ones without emulation.
    struct Case {
        int zeros; // leading zero data bits of the header
        int ones;  // 1 bits after them
    } cases[] = {{16, 3}, {22, 3}, {22, 0}, {19, 0}, {3, 2}, {8, 0}, {30, 5}, {46, 1}};
    // The padding is counted in transmitted bits, not data bits. For {22, 3} the 8 + 22 + 3 = 33
    // data bits plus the two bits of the emulation byte make 35, so five ones reach the boundary;
    // counting data bits alone would give seven.
    for (const Case& c : cases) {
        AvsEscapedWriter w;
        w.StartUnit(0x00);
        // Being non-zero, it stops the zero code byte of the unit from joining the zero run, so
        // the emulation position depends on c.zeros alone.
        w.Bits(0xA5, 8); // a non-zero first byte
        for (int i = 0; i < c.zeros; ++i)
            w.Bit(0);
        for (int i = 0; i < c.ones; ++i)
            w.Bit(1);
        w.AlignWithOnes();
        w.Bits(0x5A, 8); // the first byte after the boundary
        w.Stuffing();
        const std::vector<uint8_t>& unit = w.Bytes();
        AvsBitReader br;
        AvsBitReaderInit(&br, unit.data() + 4, unit.size() - 4);
        AvsSkipBits(&br, 8 + c.zeros + c.ones);
        // The bit count is asked for after the header has been skipped, since it depends on where
        // the reader then stands.
        AvsSkipBits(&br, AvsAecAlignmentBits(&br));
        EXPECT_EQ(AvsReadBits(&br, 8), 0x5Au) << c.zeros << " " << c.ones;
        // The boundary is one of the transmitted stream: the marker byte is
        // a byte of the unit.
        bool found = false;
        for (size_t i = 5; i < unit.size(); ++i)
            found = found || unit[i] == 0x5A;
        EXPECT_TRUE(found) << c.zeros << " " << c.ones;
    }
}

// ------------------------------------------------- reference streams ----

std::vector<uint8_t> transcode(const std::vector<uint8_t>& in, bool aec, bool weighting)
{
    AvsTranscodeOptions options;
    options.aec = aec;
    options.weighting = weighting;
    std::vector<uint8_t> out;
    std::string error;
    // EXPECT is used because the ASSERT macros need a function returning void. After a failure the
    // caller still gets whatever is in out, and its own comparison reports the rest.
    EXPECT_EQ(AvsTranscodeToGuangdian(in, options, &out, &error), 0) << error;
    return out;
}

// Decodes with a context of its own, so no anchor pictures or entropy state pass from one stream
// to the next.
std::vector<std::string> decodeMd5s(const std::vector<uint8_t>& stream)
{
    AvsDecContext* ctx = nullptr;
    EXPECT_EQ(AvsDecCreate(&ctx), 0);
    std::vector<std::string> md5s = AvsTestDecodeMd5s(ctx, stream);
    AvsDecDestroy(ctx);
    return md5s;
}

// The parameter is the base name of a test stream; its .avs and .expected.md5 files are both
// needed.
class AvsAecTwin : public ::testing::TestWithParam<const char*> {};

TEST_P(AvsAecTwin, DecodesToTheOriginalsPictures)
{
    const std::string name = GetParam();
    std::vector<uint8_t> in = AvsTestReadFile(AvsTestDataPath(name + ".avs"));
    std::vector<std::string> want =
        AvsTestReadMd5List(AvsTestDataPath(name + ".expected.md5"));
    ASSERT_FALSE(want.empty());
    std::vector<uint8_t> aec = transcode(in, true, false);
    // The variable-length rewrite is the control: if it fails too, the transcoding is suspect
    // rather than the arithmetic decoder.
    std::vector<uint8_t> vlc = transcode(in, false, false);
    EXPECT_EQ(decodeMd5s(aec), want);
    EXPECT_EQ(decodeMd5s(vlc), want);
    // The arithmetic coding is not a copy of the variable-length one.
    EXPECT_LT(aec.size(), vlc.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, AvsAecTwin,
                         ::testing::Values("320x180_mandel_qp26", "cif_ipb_qp30", "cif_qp45",
                                           "cif_ratecontrol_500k", "qcif_ipb_qp8", "qcif_qp63"));

// No reference MD5s exist for the weighted pictures, so the two entropy paths check each other.
// The comparison with the plain MD5s shows that weighting really took effect in each picture.
TEST(AvsAecWeighting, BothEntropyPathsGiveTheSameWeightedPictures)
{
    for (const char* name : {"cif_ratecontrol_500k", "320x180_mandel_qp26"}) {
        std::vector<uint8_t> in = AvsTestReadFile(AvsTestDataPath(std::string(name) + ".avs"));
        std::vector<std::string> plain =
            AvsTestReadMd5List(AvsTestDataPath(std::string(name) + ".expected.md5"));
        std::vector<std::string> aec = decodeMd5s(transcode(in, true, true));
        std::vector<std::string> vlc = decodeMd5s(transcode(in, false, true));
        // Stops on a size mismatch, because the loop below indexes both lists with the same i.
        ASSERT_EQ(aec.size(), plain.size()) << name;
        EXPECT_EQ(aec, vlc) << name;
        for (size_t i = 0; i < aec.size(); ++i)
            EXPECT_NE(aec[i], plain[i]) << name << " picture " << i;
    }
}

// ------------------------------------------------------- robustness ----

// Offsets of the slice start codes of a stream.
std::vector<size_t> sliceOffsets(const std::vector<uint8_t>& s)
{
    std::vector<size_t> offsets;
    // Codes 0x00 to 0xAF are slices; headers such as 0xB0 or 0xB6 lie above. Writing i + 3 < size
    // avoids the unsigned wrap that size - 3 would give for a very short stream.
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] <= 0xAF)
            offsets.push_back(i);
    return offsets;
}

// Returns the offset of the next start code after the one at start, or the stream's size for the
// last unit. The search begins behind the unit's own code byte.
size_t unitEnd(const std::vector<uint8_t>& s, size_t start)
{
    for (size_t i = start + 4; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
            return i;
    return s.size();
}

TEST(AvsAecRobustness, DamagedSlicesEndWithoutHarm)
{
    std::vector<uint8_t> in = AvsTestReadFile(AvsTestDataPath("320x180_mandel_qp26.avs"));
    const std::vector<uint8_t> twin = transcode(in, true, false);
    const size_t pictures = AvsTestReadMd5List(AvsTestDataPath("320x180_mandel_qp26.expected.md5")).size();
    const std::vector<size_t> slices = sliceOffsets(twin);
    ASSERT_GE(slices.size(), 10u);
    // A fixed seed makes the garbage and the flipped bits the same in every run.
    std::mt19937 rng(12);
    enum Damage { kTruncate, kGarbage, kZeros, kOnes, kFlip, kEmpty };
    for (int damage = kTruncate; damage <= kEmpty; ++damage) {
        for (size_t k = 0; k < slices.size(); k += 3) {
            // Each case starts from an intact copy, so exactly one slice is damaged at a time and
            // the offsets in slices stay valid.
            std::vector<uint8_t> s = twin;
            size_t start = slices[k], end = unitEnd(s, start);
            // The four start code bytes and one byte after them are left intact. The length is
            // tested before the subtraction because both operands are unsigned.
            size_t payload = start + 5, length = end > payload ? end - payload : 0;
            switch (damage) {
            case kTruncate:
                // Keeps length / (1 + k % 4) bytes: the whole payload at k = 0, a quarter at k =
                // 3, a third at k = 6 and half at k = 9.
                s.erase(s.begin() + long(payload + length / (1 + k % 4)), s.begin() + long(end));
                break;
            case kGarbage:
                // Bit 2 is set in every byte, so none of them can be 0, 1 or 2, and the damage
                // stays within this unit.
                for (size_t i = payload; i < end; ++i)
                    s[i] = uint8_t(rng() | 4); // no start code can appear
                break;
            case kZeros:
            case kOnes:
                // The zero case repeats 00 00 04, the longest zero runs that form neither a start
                // code nor an emulation byte.
                for (size_t i = payload; i < end; ++i)
                    s[i] = damage == kZeros ? ((i - payload) % 3 == 2 ? 4 : 0) : 0xFF;
                break;
            case kFlip:
                // An empty payload would make the modulo divide by zero.
                if (length)
                    s[payload + rng() % length] ^= uint8_t(1 << (rng() % 8));
                break;
            case kEmpty:
                // Removes everything behind the code byte, so the slice consists of its start code
                // only.
                s.erase(s.begin() + long(start + 4), s.begin() + long(end));
                break;
            }
            std::vector<std::string> md5s = decodeMd5s(s);
            // A damaged slice may cost pictures but must not add any. Their content is not
            // checked; the test is about decoding coming to an end.
            EXPECT_LE(md5s.size(), pictures) << damage << " " << k;
        }
    }
}

} // namespace

// ------------------------------------------------ random syntax streams ----

// Writes random but valid variable-length coded pictures of a 64x64
// sequence, frame pictures and field pairs mixed, with every macroblock
// type, reference indices, vector differences, weighting, intra modes, QP
// deltas and residual blocks, one slice per macroblock row. The reference
// streams do not contain most of this (field pairs, weighting, several
// slices); their arithmetic-coded twins must decode to the same pictures.
class RandomStream {
public:
    explicit RandomStream(uint32_t seed) : rng_(seed) {}

    std::vector<uint8_t> Make(int pictures)
    {
        writeSequenceHeader();
        // Decoding order I0 P2 B1 P4 B3 ...
        picture(kAvsPictureI, 0);
        for (int k = 1; k <= (pictures - 1) / 2; ++k) {
            picture(kAvsPictureP, 2 * k);
            picture(kAvsPictureB, 2 * k - 1);
        }
        return w_.Bytes();
    }

private:
    // In macroblocks, hence 64x64 samples. The height must stay even, because slice() gives each
    // field of a pair half of the rows.
    static constexpr int kMbW = 4, kMbH = 4;

    int rand(int n) { return int(rng_() % uint32_t(n)); }
    bool chance(int percent) { return rand(100) < percent; }

    // Writes x = v + 2^k with as many zeros in front as its top bit lies above bit k. For v = 5
    // and k = 1, x is 7 with its top bit at 2, so one zero and then 111 are written.
    void expGolomb(uint32_t v, int k)
    {
        uint64_t x = uint64_t(v) + (uint64_t(1) << k);
        int bits = 0;
        while ((x >> bits) > 1)
            ++bits;
        w_.Bits(0, bits - k);
        // Codes of more than 24 bits go out in two parts, high bits first; for shorter ones this
        // call writes zero bits.
        w_.Bits(uint32_t(x >> 24), bits + 1 > 24 ? bits + 1 - 24 : 0);
        w_.Bits(uint32_t(x & 0xFFFFFF), bits + 1 > 24 ? 24 : bits + 1);
    }

    // The order and width of the fields are the syntax itself, so one changed width shifts
    // everything behind it.
    void writeSequenceHeader()
    {
        w_.StartUnit(0xB0);
        w_.Bits(0x20, 8);
        w_.Bits(0x40, 8);
        w_.Bit(0); // interlaced
        w_.Bits(kMbW * 16, 14);
        w_.Bits(kMbH * 16, 14);
        w_.Bits(1, 2);
        w_.Bits(1, 3);
        w_.Bits(1, 4);
        w_.Bits(3, 4);
        w_.Bits(500, 18);
        w_.Bit(1);
        w_.Bits(0, 12);
        w_.Bit(0); // low_delay
        w_.Bit(1);
        w_.Bits(122800, 18);
        w_.Bits(0, 3);
        w_.Stuffing();
    }

    // Chooses the picture's structure and reference mode before writing, since the header and the
    // slices below depend on them. The distance is the display position, which differs from the
    // writing order when B pictures are present.
    void picture(int type, int distance)
    {
        type_ = type;
        field_ = chance(50);
        prf_ = type == kAvsPictureI ? 1 : chance(30);
        // The header leaves the flag out in this case, so prf_ must hold the value the decoder
        // assumes; otherwise refIndex could write bits that nobody reads.
        if (type == kAvsPictureB && !field_)
            prf_ = 1; // not coded for B frame pictures
        w_.StartUnit(type == kAvsPictureI ? 0xB3 : 0xB6);
        w_.Bits(0xFFFF, 16);
        if (type == kAvsPictureI) {
            w_.Bit(0);
            w_.Bit(1);
        } else {
            w_.Bits(uint32_t(type), 2);
        }
        w_.Bits(uint32_t(distance), 8);
        w_.Bit(0);       // progressive_frame
        w_.Bit(!field_); // picture_structure
        if (type != kAvsPictureI && field_)
            w_.Bit(1); // advanced_pred_mode_disable
        w_.Bit(1);     // top_field_first
        w_.Bit(0);
        w_.Bit(0); // fixed_picture_qp: slices and macroblocks set the QP
        w_.Bits(uint32_t(20 + rand(30)), 6);
        if (type == kAvsPictureI) {
            if (field_)
                w_.Bit(1); // skip_mode_flag
            w_.Bits(0, 4);
        } else {
            // The same condition as at the top of the method; the two must change together.
            if (!(type == kAvsPictureB && !field_))
                w_.Bit(prf_);
            w_.Bit(0);
            w_.Bit(field_ && chance(50)); // pb_field_enhanced_flag
            w_.Bits(0, 2);
            w_.Bit(1); // skip_mode_flag
        }
        w_.Bit(chance(20)); // loop_filter_disable
        w_.Bit(0);
        w_.Stuffing();
        // For a field pair rows 0 and 1 are the first field and rows 2 and 3 the second, all under
        // one picture header.
        for (int row = 0; row < kMbH; ++row)
            slice(row);
    }

    void slice(int row)
    {
        const bool second = field_ && row >= kMbH / 2;
        const bool inter = type_ != kAvsPictureI || second;
        w_.StartUnit(uint8_t(row));
        // Kept in a member because residualBlocks writes QP deltas only when the slice's QP is not
        // fixed.
        qpFixed_ = chance(30);
        w_.Bit(qpFixed_);
        w_.Bits(uint32_t(10 + rand(50)), 6);
        // Cleared for each slice; otherwise an unweighted slice would inherit the previous one's
        // setting and write flags the decoder does not expect.
        mbWeighting_ = false;
        if (inter) {
            bool weighting = chance(30);
            w_.Bit(weighting);
            if (weighting) {
                int n = type_ == kAvsPictureI ? 1 : (field_ ? 4 : 2);
                for (int i = 0; i < n; ++i) {
                    w_.Bits(uint32_t(16 + rand(40)), 8);
                    w_.Bits(uint32_t(rand(256)), 8);
                    w_.Bit(1);
                    w_.Bits(uint32_t(16 + rand(40)), 8);
                    w_.Bits(uint32_t(rand(256)), 8);
                    w_.Bit(1);
                }
                mbWeighting_ = chance(70);
                w_.Bit(mbWeighting_);
            }
        }
        for (int x = 0; x < kMbW;) {
            if (inter) {
                // The run may reach the end of the row but not pass it: at x = 2 it is 0, 1 or 2,
                // and 2 ends the slice with no macroblock after it.
                int run = chance(60) ? 0 : rand(kMbW - x + 1);
                w_.Ue(uint32_t(run));
                x += run;
                if (x == kMbW)
                    break;
            }
            codedMacroblock(inter);
            ++x;
        }
        w_.Stuffing();
    }

    void codedMacroblock(bool inter)
    {
        const bool isB = type_ == kAvsPictureB;
        if (!inter) {
            intra(-1);
            return;
        }
        // Intra macroblocks in inter slices share the type code with their pattern code. P types
        // take codes 0..3 and B types 0..22, so intra starts at 4 or 23; code 10 in a P slice
        // means intra with pattern code 6.
        if (chance(12)) {
            int code = rand(64);
            w_.Ue(uint32_t((isB ? 23 : 4) + code));
            intra(code);
            return;
        }
        if (!isB) {
            int type = kAvsMbP16x16 + rand(4);
            w_.Ue(uint32_t(type - 2));
            // Number of partitions by macroblock type; the first two entries are never used, as
            // type starts at kAvsMbP16x16. Reference indices of all partitions come before the
            // first vector difference.
            const int refs[6] = {0, 0, 1, 2, 2, 4};
            for (int i = 0; i < refs[type]; ++i)
                refIndex(field_ ? 2 : 1);
            for (int i = 0; i < refs[type]; ++i)
                mvd();
        } else {
            int type = kAvsMbBDirect + rand(23);
            w_.Ue(uint32_t(type - 7));
            bTypeBody(type);
        }
        // The flag belongs to predicted macroblocks only; the intra branches have returned by now.
        // It must stand before the pattern code.
        if (mbWeighting_)
            w_.Bit(chance(50));
        residualBlocks(-1, false);
    }

    void bTypeBody(int type)
    {
        // A B picture codes reference indices only in field pairs with prf_ clear, and then with
        // one bit.
        const int bits = (field_ && !prf_) ? 1 : 0;
        if (type == kAvsMbBDirect)
            return;
        if (type <= kAvsMbBSym16x16) {
            refIndex(bits);
            mvd();
            return;
        }
        if (type == kAvsMbB8x8) {
            int sub[4];
            for (int& s : sub) {
                s = rand(4);
                w_.Bits(uint32_t(s), 2);
            }
            // Sub-types 1 and 3 come first and 2 follows, for the indices and then again for the
            // vectors; sub-type 0 writes neither. For 2 1 0 3 the order is therefore blocks 1, 3,
            // 0.
            for (int s : sub)
                if (s == 1 || s == 3)
                    refIndex(bits);
            for (int s : sub)
                if (s == 2)
                    refIndex(bits);
            for (int s : sub)
                if (s == 1 || s == 3)
                    mvd();
            for (int s : sub)
                if (s == 2)
                    mvd();
            return;
        }
        const uint8_t flags = kAvsMbFlags[type];
        refIndex(bits);
        refIndex(bits);
        // The remaining types have two partitions with one index each, but the number of vector
        // differences follows the direction flags in the type table.
        int predictions = ((flags & kAvsFwd0) != 0) + ((flags & kAvsFwd1) != 0) +
                          ((flags & kAvsBwd0) != 0) + ((flags & kAvsBwd1) != 0);
        for (int i = 0; i < predictions; ++i)
            mvd();
    }

    void refIndex(int bits)
    {
        if (bits && !prf_)
            w_.Bits(uint32_t(rand(1 << bits)), bits);
    }

    void mvd()
    {
        for (int c = 0; c < 2; ++c) {
            // About 30% zeros, 63% within ±20 and 7% within ±2000, so that short and long
            // binarisations both occur.
            int v = chance(30) ? 0 : (chance(90) ? rand(41) - 20 : rand(4001) - 2000);
            w_.Se(v);
        }
    }

    // A negative cbpCode means that the pattern code is still to be written; otherwise it came
    // with the type code and is only looked up here.
    void intra(int cbpCode)
    {
        for (int b = 0; b < 4; ++b) {
            bool predicted = chance(50);
            w_.Bit(predicted);
            if (!predicted)
                w_.Bits(uint32_t(rand(4)), 2);
        }
        w_.Ue(uint32_t(rand(4))); // chroma mode
        residualBlocks(cbpCode < 0 ? -1 : kAvsCbpIntra[cbpCode], true);
    }

    // Pattern code (unless it came with mb_type), QP delta and the blocks.
    void residualBlocks(int cbpFromType, bool isIntra)
    {
        int cbp = cbpFromType;
        if (cbp < 0) {
            int code = rand(64);
            w_.Ue(uint32_t(code));
            cbp = isIntra ? kAvsCbpIntra[code] : kAvsCbpInter[code];
        }
        // With an empty pattern or a fixed slice QP no delta is coded, and writing one would shift
        // the rest of the slice.
        if (cbp && !qpFixed_)
            w_.Se(chance(90) ? rand(11) - 5 : rand(81) - 40);
        for (int b = 0; b < 6; ++b)
            if (cbp & (1 << b))
                block(b < 4 ? (isIntra ? kAvsVlcIntra : kAvsVlcInter) : kAvsVlcChroma);
    }

    // Writes run and level pairs the way the decoder will read them: each code is taken from table
    // t, and t must then move exactly as it does in the decoder, or later codes would be misread.
    void block(int cls)
    {
        const AvsVlcSet& set = g_avs_vlc_set[cls];
        int t = 0, used = 0;
        int pairs = 1 + rand(chance(80) ? 4 : 20);
        for (int n = 0; n < pairs && used < 64; ++n) {
            const AvsVlcTable& table = set.tables[t];
            // The run is limited to the free positions: with 60 used it is at most 3, so used
            // never passes 64.
            int run = rand(std::min(64 - used, chance(70) ? 3 : 64));
            int mag = chance(70) ? 1 + rand(3) : 1 + rand(chance(90) ? 30 : 3000);
            bool negative = chance(50);
            int code = -1;
            for (int c = 0; c < kAvsVlcCodes; ++c) {
                const AvsVlcEntry& e = table.entry[c];
                if (e.run != kAvsVlcUnused && e.level != 0 && e.run == run &&
                    e.level == (negative ? -mag : mag))
                    code = c;
            }
            // The pair has a code of its own, and its entry names the next table.
            if (code >= 0) {
                expGolomb(uint32_t(code), table.order);
                t = table.entry[code].next;
            } else {
                // Escaped levels are coded as the distance from the smallest level the table does
                // not cover for this run. The magnitude is raised to that offset if it is lower,
                // which keeps the unsigned difference below from wrapping.
                int offset = run <= table.max_run ? table.ref_level[run] : 1;
                if (mag < offset)
                    mag = offset;
                // Run and sign share one code: run 2 adds 4 for a negative level and 5 for a
                // positive one.
                expGolomb(uint32_t(kAvsVlcEscapeCode + 2 * run + (negative ? 0 : 1)),
                          table.order);
                expGolomb(uint32_t(mag - offset), set.escape_order);
                // After an escape the table follows the magnitude, but it only moves up.
                int cl = AvsVlcClassOf(set, uint32_t(mag));
                if (cl > t)
                    t = cl;
            }
            used += run + 1;
        }
        // End of block: the level-0 entry of the current table.
        const AvsVlcTable& table = set.tables[t];
        for (int c = 0; c < kAvsVlcCodes; ++c) {
            const AvsVlcEntry& e = table.entry[c];
            if (e.run != kAvsVlcUnused && e.level == 0) {
                expGolomb(uint32_t(c), table.order);
                return;
            }
        }
        ADD_FAILURE() << "no end of block in table " << t;
    }

    std::mt19937 rng_;
    AvsEscapedWriter w_;
    int type_ = 0;
    bool field_ = false;
    int prf_ = 1;
    bool qpFixed_ = true;
    bool mbWeighting_ = false;
};

// Counts the slices the variable-length path refuses.
int g_failedSlices = 0;
// Does the slice decoding itself, picking the path by the picture's flag, and passes the result on
// unchanged. A failure of either path is counted.
int countingSliceHook(AvsDecContext* ctx, int, void*)
{
    int r = ctx->pic.aec_enable ? AvsDecodeSliceAec(ctx) : AvsDecodeSliceVlc(ctx);
    g_failedSlices += r < 0;
    return r;
}

std::vector<std::string> decodeCountingFailures(const std::vector<uint8_t>& stream)
{
    AvsDecContext* ctx = nullptr;
    EXPECT_EQ(AvsDecCreate(&ctx), 0);
    ctx->slice_hook = countingSliceHook;
    std::vector<std::string> md5s = AvsTestDecodeMd5s(ctx, stream);
    AvsDecDestroy(ctx);
    return md5s;
}

TEST(AvsAecRandomSyntax, TwinsOfFieldPairsWeightingAndEveryTypeMatch)
{
    AvsDecContext* init = nullptr;
    ASSERT_EQ(AvsDecCreate(&init), 0); // fills the tables the generator uses
    AvsDecDestroy(init);
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::vector<uint8_t> in = RandomStream(seed).Make(7);
        // The counter is global, so it is cleared before each group of decodes that is judged by
        // it.
        g_failedSlices = 0;
        std::vector<std::string> want = decodeCountingFailures(in);
        // Establishes that the generated stream is valid; a refused slice here would make the
        // comparison of the twins meaningless.
        ASSERT_EQ(g_failedSlices, 0) << "seed " << seed;
        ASSERT_EQ(want.size(), 7u) << "seed " << seed;
        // A decoder that returned the same picture throughout would satisfy the other comparisons,
        // so the first and last must differ.
        EXPECT_NE(want.front(), want.back()) << "seed " << seed;
        std::vector<uint8_t> aec = transcode(in, true, false);
        std::vector<uint8_t> vlc = transcode(in, false, false);
        g_failedSlices = 0;
        EXPECT_EQ(decodeCountingFailures(aec), want) << "seed " << seed;
        EXPECT_EQ(decodeCountingFailures(vlc), want) << "seed " << seed;
        // Weighting changes the pictures, so the twins are compared with each other and not with
        // want. decodeMd5s installs no hook, so these decodes do not reach the counter.
        EXPECT_EQ(decodeMd5s(transcode(in, true, true)), decodeMd5s(transcode(in, false, true)))
            << "seed " << seed;
        EXPECT_EQ(g_failedSlices, 0) << "seed " << seed;
    }
}

// Field pairs, several slices a picture and weighting, on both entropy paths,
// give the same pictures with the B-picture workers.
TEST(AvsAecRandomSyntax, ThreadsGiveTheSingleThreadedPictures)
{
    AvsDecContext* init = nullptr;
    ASSERT_EQ(AvsDecCreate(&init), 0);
    AvsDecDestroy(init);
    auto decodeOn = [](const std::vector<uint8_t>& stream, int threads) {
        AvsDecContext* ctx = nullptr;
        EXPECT_EQ(AvsDecCreate(&ctx), 0);
        EXPECT_EQ(AvsDecSetThreads(ctx, threads), 0);
        std::vector<std::string> md5s;
        for (const AvsTestUnit& u : AvsTestSplitAccessUnits(stream)) {
            AvsDecPicture picture;
            int got = 0;
            AvsDecDecode(ctx, stream.data() + u.offset, u.length, &got, &picture);
            if (got)
                md5s.push_back(AvsTestPictureMd5(picture));
        }
        // Several pictures may still be held when workers are used, so draining repeats until
        // nothing comes back, with 8 calls as the bound.
        for (int drains = 0; drains < 8; ++drains) {
            AvsDecPicture picture;
            int got = 0;
            AvsDecDecode(ctx, nullptr, 0, &got, &picture);
            if (!got)
                break;
            md5s.push_back(AvsTestPictureMd5(picture));
            // With one thread a further drain call returns the same last anchor again, which would
            // add a duplicate to the list.
            if (threads == 1)
                break;
        }
        AvsDecDestroy(ctx);
        return md5s;
    };
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const std::vector<uint8_t> in = RandomStream(seed).Make(7);
        // Covers the variable-length original and its weighted arithmetic-coded twin, each judged
        // against its own single-threaded result.
        for (const std::vector<uint8_t>& stream : {in, transcode(in, true, true)}) {
            const std::vector<std::string> serial = decodeOn(stream, 1);
            ASSERT_EQ(serial.size(), 7u) << "seed " << seed;
            for (const int threads : {2, 4})
                EXPECT_EQ(decodeOn(stream, threads), serial) << "seed " << seed << ", " << threads << " threads";
        }
    }
}
