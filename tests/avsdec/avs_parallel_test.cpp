// B pictures decoded on worker threads give the serial decode's pictures, in
// its order, with its records: every reference stream, its low-delay twin,
// and two streams of different sizes one after the other.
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
    EXPECT_EQ(decodeAll(stream, 2), serial) << name;
}

TEST(AvsParallel, EveryStreamDecodesAsOnOneThread)
{
    const std::vector<std::string> paths = streamPaths();
    ASSERT_FALSE(paths.empty());
    int withB = 0;
    for (const std::string& path : paths) {
        const std::vector<uint8_t> stream = AvsTestReadFile(path);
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

} // namespace
