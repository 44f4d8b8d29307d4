// Snapshot files: names, numbering, never overwriting, and the bitmap bytes.
#include "app/snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

VQSnapshotBitmap makeBitmap(int32_t w, int32_t h)
{
    VQSnapshotBitmap b;
    b.width = w;
    b.height = h;
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes.
    b.stride = (w * 24 + 31) / 32 * 4;
    b.pixels.resize(static_cast<size_t>(b.stride) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * 3; ++x)
            b.pixels[static_cast<size_t>(y) * b.stride + x] = static_cast<uint8_t>(x * 7 + y * 13);
    return b;
}

// The process id in the name keeps parallel runs apart. Calls within one process share the
// directory, so mkdir's result is ignored: it may already exist.
std::string makeDir()
{
    std::string dir = std::string(::testing::TempDir()) + "/snap_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

} // namespace

TEST(SnapshotTest, NumbersAdvanceAndExistingFilesAreKept)
{
    const std::string dir = makeDir();
    const VQSnapshotBitmap bitmap = makeBitmap(5, 3); // rows of 15 bytes padded to 16
    EXPECT_EQ(bitmap.stride, 16);
    // A file already there under number 01 is skipped, not replaced.
    const std::string taken = dir + "/PlayerSnapshot01.bmp";
    FILE* f = std::fopen(taken.c_str(), "wb");
    std::fputs("keep", f);
    std::fclose(f);

    int32_t number = 0;
    std::string first, second;
    // The counter is both input and output: 0 is free, so file 00 is written and 1 is left as the
    // next number to try.
    ASSERT_EQ(SaveSnapshot(bitmap, dir, &number, &first), 1);
    EXPECT_EQ(first, dir + "/PlayerSnapshot00.bmp");
    EXPECT_EQ(number, 1);
    // Starts at 1, finds that name taken, writes 02 and leaves 3.
    ASSERT_EQ(SaveSnapshot(bitmap, dir, &number, &second), 1);
    EXPECT_EQ(second, dir + "/PlayerSnapshot02.bmp");
    EXPECT_EQ(number, 3);
    struct stat info;
    ASSERT_EQ(::stat(taken.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 4);
    ASSERT_EQ(::stat(first.c_str(), &info), 0);
    // 14 bytes of file header and 40 of info header, then three padded rows of 16: 102 bytes.
    EXPECT_EQ(info.st_size, 54 + 16 * 3);

    VQSnapshotBitmap back;
    ASSERT_EQ(LoadBitmapFile(second, &back), 1);
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.pixels, bitmap.pixels);

    for (const std::string& p : {first, second, taken})
        std::remove(p.c_str());
    ::rmdir(dir.c_str());
}

TEST(SnapshotTest, UnwritableDirectoryOrEmptyBitmapFails)
{
    int32_t number = 4;
    std::string path;
    EXPECT_EQ(SaveSnapshot(makeBitmap(4, 4), "/nonexistent-dir/x", &number, &path), 0);
    // The directory exists here, so the failure comes from the bitmap having no pixels.
    EXPECT_EQ(SaveSnapshot(VQSnapshotBitmap{}, makeDir(), &number, &path), 0);
    // Neither failed save may use up a number.
    EXPECT_EQ(number, 4);
}
