// What only the GL renderer does: display devices that go and come back
// under a living renderer, and the factory's choice while they are up.
#include "render_test_fixture.h"

#include "render/display_devices.h"
#include "render/gl/video_render_gl.h"

namespace {

// Skips when the display or the devices are missing. Googletest still calls TearDown after a skip,
// so it has to cope with an empty renderer and a zero window.
class VideoRenderGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestDisplay::Get())
            GTEST_SKIP() << "no X display (run the tests with scripts/test, which starts one)";
        if (!InitDisplayDevices(0))
            GTEST_SKIP() << "no OpenGL ES 3 through EGL on this display";
        window = TestDisplay::Create(10, 10, kW, kH);
        renderer = std::make_unique<VQPlayerVideoRenderGL>();
        renderer->SetWindow(window);
    }
    void TearDown() override
    {
        // The renderer goes first, while its devices and window still exist.
        renderer.reset();
        ReleaseDisplayDevices();
        if (window)
            TestDisplay::Destroy(window);
    }

    void submit(int32_t format)
    {
        VQPicture picture;
        ASSERT_TRUE(makeTestPicture(&picture, format));
        ASSERT_EQ(renderer->SubmitPicture(&picture), 1);
    }

    static constexpr int kW = 320;
    static constexpr int kH = 240;
    Window window = 0;
    std::unique_ptr<VQPlayerVideoRenderGL> renderer;
};

} // namespace

TEST_F(VideoRenderGL, DevicesCanGoWhileRenderersLive)
{
    submit(kVQPixI420);
    ASSERT_EQ(drawOnce(*renderer), 1);
    ReleaseDisplayDevices();
    EXPECT_FALSE(DisplayDevicesAvailable());
    // Forces a draw, so the 0 below comes from the missing devices and not from the lack of a new
    // picture.
    renderer->redrawAlways = 1;
    EXPECT_EQ(drawOnce(*renderer), 0);
    ASSERT_EQ(InitDisplayDevices(0), 1);
    // Nothing was submitted since the devices went, so the renderer has to rebuild its surfaces
    // from the picture it kept.
    ASSERT_EQ(drawOnce(*renderer), 1);
    expectPattern(window, kW, kH, "devices brought up again");
    renderer->ReleaseSurfaces();
    ASSERT_EQ(drawOnce(*renderer), 1);
    expectPattern(window, kW, kH, "after releasing the surfaces");
}

// The counterpart of the headless factory test: with devices up, the same call must choose GL.
TEST_F(VideoRenderGL, FactoryPrefersGLWhenDevicesAreUp)
{
    VQVideoRenderHandle* handle = VQPlayerVideoRenderCreate(window);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ((*handle)->rendererKind, kVQVideoRenderGL);
    delete handle;
}
