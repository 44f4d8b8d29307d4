// Display devices come up once per process, and not at all without a
// display.
#include "video_test_util.h"

#include "render/display_devices.h"

#include <cstdlib>

// A display number with no server behind it makes the bring-up fail; the release that follows has
// nothing to free.
TEST(DisplayDevices, NoDisplayMeansNoDevices)
{
    const char* display = std::getenv("DISPLAY");
    // Copied as text, because setenv may invalidate the pointer getenv returned.
    const std::string saved = display ? display : "";
    setenv("DISPLAY", ":9999", 1);
    EXPECT_EQ(InitDisplayDevices(0), 0);
    EXPECT_FALSE(DisplayDevicesAvailable());
    ReleaseDisplayDevices();
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

TEST(DisplayDevices, UpOnceUntilReleased)
{
    REQUIRE_DISPLAY();
    if (!InitDisplayDevices(0))
        GTEST_SKIP() << "no OpenGL ES 3 through EGL on this display";
    EXPECT_TRUE(DisplayDevicesAvailable());
    EXPECT_EQ(InitDisplayDevices(0), 1);
    ReleaseDisplayDevices();
    EXPECT_FALSE(DisplayDevicesAvailable());
    // A repeated release must leave the state intact, so that the next bring-up still works.
    ReleaseDisplayDevices();
    EXPECT_EQ(InitDisplayDevices(0), 1);
    ReleaseDisplayDevices();
}
