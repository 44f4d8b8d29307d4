// What only the software renderer does: it is the factory's choice when the
// display devices are not up, shows BGR24 pictures, and works without
// libswscale and without shared memory.
#include "render_test_fixture.h"

#include "codec/codec_libraries.h"
#include "render/x11/video_render_x11.h"

#include <cstdlib>

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

} // namespace

TEST(VideoRenderX11, FactoryFallsBackToItWithoutDisplayDevices)
{
    REQUIRE_DISPLAY();
    VQVideoRenderHandle* handle = VQPlayerVideoRenderCreate(42);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ((*handle)->rendererKind, kVQVideoRenderX11);
    EXPECT_EQ((*handle)->mainWindow, 42u);
    delete handle;
}

TEST(VideoRenderX11, DrawsWithTheFallbackConverterAndStretcher)
{
    // Run on its own, as CTest runs every test, this process has loaded no
    // codec libraries: conversion and stretching use the engine's own
    // routines. BGR24 goes through the fixed-point
    // rearrangement, which keeps the colours exactly.
    REQUIRE_DISPLAY();
    const Window window = TestDisplay::Create(10, 10, kW, kH);
    {
        VQPlayerVideoRenderX11 renderer;
        ASSERT_TRUE(renderer.HasDisplay());
        renderer.SetWindow(window);
        VQPicture picture;
        ASSERT_TRUE(makeTestPicture(&picture, kVQPixBGR24));
        renderer.SubmitPicture(&picture);
        ASSERT_EQ(drawOnce(renderer), 1);
        expectPattern(window, kW, kH, "BGR24 without libswscale", {0, 0, 1, 1}, 0);
        // Sub-views are stretched the same way.
        ASSERT_EQ(renderer.SetZoomRect({0.25, 0.25, 0.75, 0.75}), 1);
        renderer.redrawAlways = 1;
        ASSERT_EQ(drawOnce(renderer), 1);
        expectPattern(window, kW, kH, "zoomed without libswscale", {0.25, 0.25, 0.75, 0.75}, 0);
    }
    TestDisplay::Destroy(window);
}

TEST(VideoRenderX11, ShowsEveryFormatLibswscaleConverts)
{
    REQUIRE_DISPLAY();
    LoadCodecLibraries();
    const Window window = TestDisplay::Create(10, 10, kW, kH);
    {
        VQPlayerVideoRenderX11 renderer;
        renderer.SetWindow(window);
        for (int32_t format : {kVQPixYUV444, kVQPixRGBP, kVQPixYUV422, kVQPixYUVJ422}) {
            VQPicture picture;
            ASSERT_TRUE(makeTestPicture(&picture, format));
            renderer.SubmitPicture(&picture);
            ASSERT_EQ(drawOnce(renderer), 1) << format;
            expectPattern(window, kW, kH, "format " + std::to_string(format));
        }
    }
    TestDisplay::Destroy(window);
}
