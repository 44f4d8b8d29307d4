// Path functions and library loading.
#include "foundation/load_lib.h"
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Checks how paths split into directory, name and extension, then loads libraries through a
// VQLoadLib subclass that counts its binds. A successful first Load binds once, a repeated one not
// again, and the process's current directory is the same after success and failure.
TEST(PathFunctions, SplitAtEitherSeparator)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"D:\\work/FFMPEG/Windows_X86/avutil-52.dll", "D:\\work/FFMPEG/Windows_X86", "avutil-52.dll", "dll"},
        {"avutil-52.dll", "", "avutil-52.dll", "dll"},
        {"movie.ts", "", "movie.ts", "ts"},
        {"D:\\a.b\\movie", "D:\\a.b", "movie", ""},
        {"clip.", "", "clip.", ""},
        {"/srv/rec/cam1.vqg", "/srv/rec", "cam1.vqg", "vqg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetDirectoryPart(c.path), c.dir) << c.path;
        EXPECT_EQ(GetFileNamePart(c.path), c.name) << c.path;
        // The extension is sought in the name alone, so the dot in D:\a.b\movie does not count; a
        // dot at the very end gives an empty one.
        EXPECT_EQ(GetExtension(c.path), c.ext) << c.path;
    }
}

class CountingLib : public VQLoadLib {
public:
    void BindSymbols() override
    {
        ++binds;
        // The C library exports strlen, so null after a successful load would mean that the lookup
        // failed.
        strlen_ = Symbol("strlen");
    }
    void ClearSymbols() override { strlen_ = nullptr; }
    int binds = 0;
    void* strlen_ = nullptr;
};

TEST(LoadLib, FailedLoadRestoresDirectoryAndLoadsOnce)
{
    const std::string before = GetCurrentDir();
    CountingLib missing;
    EXPECT_EQ(Load("/nonexistent-dir/libnothing.so.1", &missing), 0);
    EXPECT_EQ(missing.module, nullptr);
    EXPECT_EQ(GetCurrentDir(), before);

    CountingLib libc;
    ASSERT_EQ(Load("libc.so.6", &libc), 1);
    EXPECT_EQ(libc.binds, 1);
    EXPECT_NE(libc.strlen_, nullptr);
    EXPECT_EQ(Load("libc.so.6", &libc), 1); // already loaded: no second bind
    EXPECT_EQ(libc.binds, 1);
    EXPECT_EQ(GetCurrentDir(), before);
}

} // namespace
