// B pictures decoded on worker threads give the serial decode's pictures, in
// its order, with its records: every reference stream (the reference
// decoder's pictures on 1, 2 and 4 threads), its low-delay twin, two streams
// of different sizes one after the other, and a reset at every point of a
// stream followed by decoding from a key frame.
#include "avs_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Shown {
    std::string md5;
    int64_t timestamp;
    int type;
    bool operator==(const Shown& o) const
    {
        return md5 == o.md5 && timestamp == o.timestamp && type == o.type;
    }
};

void PrintTo(const Shown& s, std::ostream* out)
{
    *out << s.md5 << " @" << s.timestamp << " type " << s.type;
}

// Each access unit gets its index as timestamp; drain calls until nothing
// comes (a serial context hands out its held anchor on every drain: once).
std::vector<Shown> decodeAll(const std::vector<uint8_t>& stream, int threads)
{
    AvsDecContext* ctx = nullptr;
    EXPECT_EQ(AvsDecCreate(&ctx), kAvsOk);
    EXPECT_EQ(AvsDecSetThreads(ctx, threads), kAvsOk);
    std::vector<Shown> shown;
    auto take = [&](const AvsDecPicture& p) {
        shown.push_back({AvsTestPictureMd5(p), p.timestamp, p.picture_type});
    };
    int64_t index = 0;
    for (const AvsTestUnit& u : AvsTestSplitAccessUnits(stream)) {
        AvsDecPicture picture;
        picture.timestamp = index++;
        int got = 0;
        AvsDecDecode(ctx, stream.data() + u.offset, u.length, &got, &picture);
        if (got)
            take(picture);
    }
    for (int drains = 0; drains < 8; ++drains) {
        AvsDecPicture picture;
        int got = 0;
        AvsDecDecode(ctx, nullptr, 0, &got, &picture);
        if (!got || threads == 1) {
            if (got)
                take(picture);
            break;
        }
        take(picture);
    }
    AvsDecDestroy(ctx);
    return shown;
}

std::vector<std::string> streamPaths()
{
    std::vector<std::string> paths;
    for (const std::string& dir : {AvsTestDataPath(""), std::string(VQ_SHARED_DIR) + "/avs-streams"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir, error))
            if (entry.path().extension() == ".avs")
                paths.push_back(entry.path().string());
    }
    return paths;
}

void expectSameAsSerial(const std::vector<uint8_t>& stream, const std::string& name)
{
    const std::vector<Shown> serial = decodeAll(stream, 1);
    ASSERT_FALSE(serial.empty()) << name;
    for (const int threads : {2, 4})
        EXPECT_EQ(decodeAll(stream, threads), serial) << name << " on " << threads << " threads";
}

// The md5s of a stream's NAME.expected.md5 beside it; empty when none.
std::vector<std::string> expectedMd5s(const std::string& path)
{
    const std::string list = path.substr(0, path.size() - 4) + ".expected.md5";
    return fs::exists(list) ? AvsTestReadMd5List(list) : std::vector<std::string>();
}

// Whether a unit starts a group: it holds an I picture header.
bool holdsIPicture(const std::vector<uint8_t>& stream, const AvsTestUnit& u)
{
    for (size_t i = u.offset; i + 3 < u.offset + u.length; ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB3)
            return true;
    return false;
}

// Decodes units [0, cut), resets, then decodes from unit `restart` to the end
// and drains; the pictures handed out after the reset.
std::vector<Shown> decodeAcrossReset(const std::vector<uint8_t>& stream, int threads, size_t cut,
                                     size_t restart)
{
    AvsDecContext* ctx = nullptr;
    EXPECT_EQ(AvsDecCreate(&ctx), kAvsOk);
    EXPECT_EQ(AvsDecSetThreads(ctx, threads), kAvsOk);
    const std::vector<AvsTestUnit> units = AvsTestSplitAccessUnits(stream);
    std::vector<Shown> shown;
    auto decode = [&](size_t i) {
        AvsDecPicture picture;
        picture.timestamp = int64_t(i);
        int got = 0;
        AvsDecDecode(ctx, stream.data() + units[i].offset, units[i].length, &got, &picture);
        if (got)
            shown.push_back({AvsTestPictureMd5(picture), picture.timestamp, picture.picture_type});
    };
    for (size_t i = 0; i < cut; ++i)
        decode(i);
    EXPECT_EQ(AvsDecReset(ctx), kAvsOk);
    shown.clear();
    for (size_t i = restart; i < units.size(); ++i)
        decode(i);
    for (int drains = 0; drains < 8; ++drains) {
        AvsDecPicture picture;
        int got = 0;
        AvsDecDecode(ctx, nullptr, 0, &got, &picture);
        if (!got)
            break;
        shown.push_back({AvsTestPictureMd5(picture), picture.timestamp, picture.picture_type});
        if (threads == 1)
            break;
    }
    AvsDecDestroy(ctx);
    return shown;
}

TEST(AvsParallel, EveryStreamDecodesAsOnOneThread)
{
    const std::vector<std::string> paths = streamPaths();
    ASSERT_FALSE(paths.empty());
    int withB = 0;
    for (const std::string& path : paths) {
        const std::vector<uint8_t> stream = AvsTestReadFile(path);
        const std::vector<std::string> expected = expectedMd5s(path);
        if (!expected.empty()) {
            std::vector<std::string> md5s;
            for (const Shown& s : decodeAll(stream, 1))
                md5s.push_back(s.md5);
            EXPECT_EQ(md5s, expected) << path;
        }
        expectSameAsSerial(stream, path);
        expectSameAsSerial(AvsTestMakeLowDelay(stream), path + " (low delay)");
        for (const Shown& s : decodeAll(stream, 1))
            if (s.type == 2) {
                ++withB;
                break;
            }
    }
    EXPECT_GT(withB, 0); // some streams have B pictures to decode in parallel
}

TEST(AvsParallel, SizeChangeKeepsThePicturesOwed)
{
    std::vector<uint8_t> stream = AvsTestReadFile(AvsTestDataPath("cif_ipb_qp30.avs"));
    const std::vector<uint8_t> qcif = AvsTestReadFile(AvsTestDataPath("qcif_ipb_qp8.avs"));
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(qcif.empty());
    stream.insert(stream.end(), qcif.begin(), qcif.end());
    stream.insert(stream.end(), stream.begin(), stream.begin() + std::ptrdiff_t(stream.size() - qcif.size()));
    expectSameAsSerial(stream, "cif, qcif, cif");
}

// A reset (a seek or a flush) at any point (every unit, or every fourth of
// the largest stream), with workers decoding or owing
// pictures, forgets them all: decoding from a key frame afterwards hands out
// what one thread hands out, and the drain ends the same way.
TEST(AvsParallel, ResetAnywhereThenKeyFrameDecodesAsOnOneThread)
{
    const struct {
        const char* name;
        size_t cutStep; // resets after every cutStep-th unit
    } cases[] = {{"qcif_qp63.avs", 1}, {"320x180_mandel_qp26.avs", 1}, {"cif_ipb_qp30.avs", 4}};
    for (const auto& c : cases) {
        const char* name = c.name;
        const std::vector<uint8_t> stream = AvsTestReadFile(AvsTestDataPath(name));
        ASSERT_FALSE(stream.empty()) << name;
        const std::vector<AvsTestUnit> units = AvsTestSplitAccessUnits(stream);
        std::vector<size_t> keys;
        for (size_t i = 0; i < units.size(); ++i)
            if (holdsIPicture(stream, units[i]))
                keys.push_back(i);
        ASSERT_GT(keys.size(), 1u) << name;
        for (size_t cut = 0; cut <= units.size(); cut += c.cutStep) {
            // Back to the first key frame, or on to the last one.
            for (const size_t restart : {keys.front(), keys.back()}) {
                const std::vector<Shown> serial = decodeAcrossReset(stream, 1, cut, restart);
                ASSERT_FALSE(serial.empty());
                for (const int threads : {2, 4})
                    EXPECT_EQ(decodeAcrossReset(stream, threads, cut, restart), serial)
                        << name << ": reset after " << cut << " units, restart at " << restart
                        << ", " << threads << " threads";
            }
        }
    }
}

} // namespace
