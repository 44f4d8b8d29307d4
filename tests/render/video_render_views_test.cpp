// Both renderers drawing into real windows: every format they take shows
// its colours, the zoom and sub-view rectangles pick the right part,
// overlays land where asked, exposed and resized windows are drawn again,
// and windows destroyed under the renderer do not hurt it.
#include "render_test_fixture.h"

#include "codec/codec_libraries.h"
#include "render/display_devices.h"
#include "render/gl/video_render_gl.h"
#include "render/x11/video_render_x11.h"

#include <atomic>
#include <functional>
#include <iterator>
#include <thread>

namespace {

// Runs each test once per renderer kind, through the base class pointer. The parameter is the
// renderer kind itself, so a test can compare it with rendererKind.
class VideoRenderViews : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override
    {
        if (!TestDisplay::Get())
            GTEST_SKIP() << "no X display (run the tests with scripts/test, which starts one)";
        if (gl()) {
            if (!InitDisplayDevices(0))
                GTEST_SKIP() << "no OpenGL ES 3 through EGL on this display";
            renderer = std::make_unique<VQPlayerVideoRenderGL>();
        } else {
            LoadCodecLibraries(); // libswscale converts and stretches
            renderer = std::make_unique<VQPlayerVideoRenderX11>();
        }
        window = TestDisplay::Create(10, 10, kW, kH);
        renderer->SetWindow(window);
        // The value 77 comes back as the user argument of each overlay call.
        renderer->SetRenderCallback(&overlays, 77);
    }
    void TearDown() override
    {
        // The renderer goes before the window it draws into. In the X11 run no devices were
        // brought up, and the release below has nothing to do.
        renderer.reset();
        ReleaseDisplayDevices();
        if (window)
            TestDisplay::Destroy(window);
    }

    bool gl() const { return GetParam() == kVQVideoRenderGL; }

    void submit(int32_t format)
    {
        VQPicture picture;
        ASSERT_TRUE(makeTestPicture(&picture, format));
        ASSERT_EQ(renderer->SubmitPicture(&picture), 1);
    }

    static constexpr int kW = 320;
    static constexpr int kH = 240;
    Window window = 0;
    // Declared before the renderer, so it is destroyed after it; the renderer was given a pointer
    // to it.
    OverlayRecorder overlays;
    std::unique_ptr<VQPlayerVideoRenderBase> renderer;
};

// Gives the test names a readable ending, GL or X11, in place of an index; googletest requires
// these endings to be unique.
std::string rendererName(const ::testing::TestParamInfo<int32_t>& info)
{
    return info.param == kVQVideoRenderGL ? "GL" : "X11";
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Renderers, VideoRenderViews,
                         ::testing::Values(kVQVideoRenderGL, kVQVideoRenderX11), rendererName);

TEST_P(VideoRenderViews, EveryFormatShowsItsColours)
{
    EXPECT_EQ(renderer->rendererKind, GetParam());
    // Every format the decoders give: the GL renderer samples each plane at
    // its own chroma size.
    for (int32_t format = 0; format < kVQPixFormatCount; ++format) {
        submit(format);
        ASSERT_EQ(drawOnce(*renderer), 1) << format;
        expectPattern(window, kW, kH, "format " + std::to_string(format), {0, 0, 1, 1}, 12,
                      format == kVQPixGRAY8);
    }
}

TEST_P(VideoRenderViews, SurfacesFollowThePictureSize)
{
    submit(kVQPixI420);
    ASSERT_EQ(drawOnce(*renderer), 1);
    VQPicture large;
    // The pattern is scaled up with the picture: pixel (300, 180) takes the colour of (30, 24) in
    // the small one. The window must therefore look the same as before, and the usual check
    // applies.
    ASSERT_TRUE(makePicture(&large, kVQPixI420, 640, 360, [](int x, int y) {
        return testColour(x / 10, y * 48 / 360);
    }));
    renderer->SubmitPicture(&large);
    ASSERT_EQ(drawOnce(*renderer), 1);
    expectPattern(window, kW, kH, "640 x 360");
}

// The rows are reversed twice, once in memory by the copy and once by the description, so the
// picture must come out upright. A renderer that ignores the sign of the stride fails here.
TEST_P(VideoRenderViews, BottomUpPicturesAreUpright)
{
    VQPicture picture;
    ASSERT_TRUE(makeTestPicture(&picture, kVQPixBGR24));
    VQPicture flipped;
    ASSERT_EQ(CopyImage(&flipped.image, &picture.image, 1), 1);
    // Describe the flipped rows bottom-up: the last row first, negative stride.
    VQImage& im = flipped.image;
    uint8_t* buffer = im.plane[0];
    // Points at the start of the last row: with 48 rows, 47 strides into the buffer. The negative
    // stride then steps back towards the first.
    im.plane[0] = buffer + static_cast<ptrdiff_t>(im.stride[0]) * (im.height - 1);
    im.stride[0] = -im.stride[0];
    // The plane no longer points at the start of the allocation, so the image must not free it.
    // The test keeps the original pointer and frees it itself.
    im.owns = false;
    renderer->SubmitPicture(&flipped);
    ASSERT_EQ(drawOnce(*renderer), 1);
    expectPattern(window, kW, kH, "bottom-up");
    // The renderer still holds a picture that points into the buffer, so it must go before the
    // buffer does.
    renderer.reset();
    delete[] buffer;
}

TEST_P(VideoRenderViews, ZoomShowsTheCentralQuarter)
{
    submit(kVQPixI420);
    ASSERT_EQ(renderer->SetZoomRect({0.25, 0.25, 0.75, 0.75}), 1);
    ASSERT_EQ(drawOnce(*renderer), 1);
    // Check points outside the zoomed part are skipped. The point (24, 18) lies a quarter of the
    // way into it and is looked for at window pixel (80, 60).
    expectPattern(window, kW, kH, "zoomed", {0.25, 0.25, 0.75, 0.75});
    // Near the corners, where the whole picture has its grey ring.
    EXPECT_TRUE(near(TestDisplay::Pixel(window, 8, 8), kQuadrants[0], 12));
    EXPECT_TRUE(near(TestDisplay::Pixel(window, kW - 8, kH - 8), kQuadrants[3], 12));
}

TEST_P(VideoRenderViews, MainTargetLeavesTheRestBlack)
{
    submit(kVQPixYUY2);
    // The right half of the window, pixels 160 to 319. Picture column 24 of 64 falls 60 pixels
    // into it, which is why the checks below count from 160.
    renderer->mainTarget = VQRectF{0.5, 0, 1, 1};
    ASSERT_EQ(drawOnce(*renderer), 1);
    EXPECT_TRUE(near(TestDisplay::Pixel(window, 40, 120), Rgb{0, 0, 0}, 0));
    EXPECT_TRUE(near(TestDisplay::Pixel(window, 160 + 12, 120), kRing, 12));
    EXPECT_TRUE(near(TestDisplay::Pixel(window, 160 + 60, 90), kQuadrants[0], 12));
}

// The sub-view window is 200 wide and its target is the right half, so x = 20 stays black while
// 120 and 150 show the picture. The source part lies within one quadrant, so both points have the
// same colour.
TEST_P(VideoRenderViews, SubViewsAndNavigationShowTheirRegions)
{
    const Window sub = TestDisplay::Create(400, 10, 200, 100);
    const Window nav = TestDisplay::Create(400, 200, 128, 96);
    ASSERT_EQ(renderer->SetViewWindow(1, sub), 1);
    ASSERT_EQ(renderer->SetViewSourceRect(1, {0.5, 0.5, 0.75, 0.75}), 1); // the fourth quadrant
    ASSERT_EQ(renderer->SetViewTargetRect(1, {0.5, 0, 1, 1}), 1);
    renderer->navigationWindow = nav;
    overlays.drawers[2] = drawGreenFrame;
    submit(kVQPixNV12);
    ASSERT_EQ(drawOnce(*renderer), 1);
    EXPECT_TRUE(near(TestDisplay::Pixel(sub, 20, 50), Rgb{0, 0, 0}, 0));
    EXPECT_TRUE(near(TestDisplay::Pixel(sub, 150, 50), kQuadrants[3], 12));
    EXPECT_TRUE(near(TestDisplay::Pixel(sub, 120, 20), kQuadrants[3], 12));
    // The renderers differ here on purpose: GL fills the navigation window and calls its overlay,
    // and X11 leaves both alone.
    if (gl()) {
        expectPattern(nav, 128, 96, "navigation");
        EXPECT_EQ(overlays.calls[2], 1);
        EXPECT_EQ(overlays.lastRect[2].right, 128);
        EXPECT_TRUE(near(TestDisplay::Pixel(nav, 0, 40), Rgb{0, 255, 0}, 0));
    } else {
        // The software renderer has no navigation view.
        EXPECT_EQ(overlays.calls[2], 0);
        EXPECT_TRUE(near(TestDisplay::Pixel(nav, 60, 40), Rgb{0, 0, 0}, 0));
    }
    // A sub-view without a window is skipped; the others still draw.
    ASSERT_EQ(renderer->SetViewWindow(1, 0), 1);
    submit(kVQPixI420);
    ASSERT_EQ(drawOnce(*renderer), 1);
    expectPattern(window, kW, kH, "main after dropping the sub-view");
    // The renderer still has the navigation window set, so it goes before the two windows are
    // destroyed.
    renderer.reset();
    TestDisplay::Destroy(sub);
    TestDisplay::Destroy(nav);
}

TEST_P(VideoRenderViews, OverlaySlotsDrawOnThePictureAndTheWindow)
{
    overlays.drawers[0] = [](cairo_t* cr, const VQRect&) {
        // A white block over the picture's top-left 8 x 8 pixels.
        cairo_set_source_rgb(cr, 1, 1, 1);
        // Drawn in picture pixels and then stretched with the picture: 8 pixels of 64 become 40 of
        // the window's 320. Window pixel (20, 20) is therefore white, and (60, 60), picture pixel
        // (12, 12), still shows the ring.
        cairo_rectangle(cr, 0, 0, 8, 8);
        cairo_fill(cr);
    };
    // This slot draws in window pixels after the stretch, so its line stays exactly one pixel
    // wide.
    overlays.drawers[1] = drawGreenFrame;
    submit(kVQPixI420);
    ASSERT_EQ(drawOnce(*renderer), 1);
    EXPECT_EQ(overlays.calls[0], 1);
    EXPECT_EQ(overlays.calls[1], 1);
    EXPECT_FALSE(overlays.nullContext);
    EXPECT_EQ(overlays.lastUser, 77);
    EXPECT_EQ(overlays.lastRect[0].right, kPicW);
    EXPECT_EQ(overlays.lastRect[0].bottom, kPicH);
    EXPECT_EQ(overlays.lastRect[1].right, kW);
    EXPECT_EQ(overlays.lastRect[1].bottom, kH);
    // The frame: exactly the outermost pixels are green.
    const Rgb green{0, 255, 0};
    for (const auto& p : {std::pair{0, 120}, {kW - 1, 120}, {160, 0}, {160, kH - 1}, {0, 0}})
        EXPECT_TRUE(near(TestDisplay::Pixel(window, p.first, p.second), green, 0))
            << p.first << ", " << p.second << " is "
            << describe(TestDisplay::Pixel(window, p.first, p.second));
    EXPECT_FALSE(near(TestDisplay::Pixel(window, 1, 120), green, 40));
    EXPECT_TRUE(near(TestDisplay::Pixel(window, 20, 20), Rgb{255, 255, 255}, 8));
    EXPECT_TRUE(near(TestDisplay::Pixel(window, 60, 60), kRing, 12));
    // The screenshot of the run: the picture with both overlays.
    const std::string shot = std::string(VQ_BINARY_DIR) + "/render-overlay-" +
                             (gl() ? "gl" : "x11") + ".png";
    EXPECT_TRUE(saveWindowPng(window, shot)) << shot;
}

TEST_P(VideoRenderViews, OnlyTheSecondOfTwoSubmissionsIsDrawn)
{
    VQPicture first, second;
    ASSERT_TRUE(makeFlatPicture(&first, kVQPixI420, {200, 40, 40}));
    ASSERT_TRUE(makeFlatPicture(&second, kVQPixI420, {50, 60, 210}));
    uint8_t* const firstPixels = first.image.plane[0];
    renderer->SubmitPicture(&first);
    renderer->SubmitPicture(&second);
    EXPECT_EQ(second.image.plane[0], firstPixels) << "the first picture came back";
    ASSERT_EQ(drawOnce(*renderer), 1);
    EXPECT_TRUE(near(TestDisplay::Pixel(window, 160, 120), Rgb{50, 60, 210}, 12));
    // Nothing new and no redraw asked for: nothing is drawn or presented.
    EXPECT_EQ(drawOnce(*renderer), 0);
    // Draws the kept picture again without a new submission.
    renderer->redrawAlways = 1;
    EXPECT_EQ(drawOnce(*renderer), 1);
}

// A redraw request (the application's, or a changed zoom or view) draws once:
// a paused player's renderer then draws nothing until something changes.
TEST_P(VideoRenderViews, ARedrawRequestDrawsOnce)
{
    submit(kVQPixI420);
    ASSERT_EQ(drawOnce(*renderer), 1);
    const std::function<void()> requests[] = {
        [&] { renderer->SetRedrawAlways(); },
        [&] { ASSERT_EQ(renderer->SetZoomRect({0.25, 0.25, 0.75, 0.75}), 1); },
        [&] { ASSERT_EQ(renderer->SetViewSourceRect(0, {0, 0, 0.5, 0.5}), 1); },
        [&] { ASSERT_EQ(renderer->SetViewTargetRect(0, {0, 0, 1, 1}), 1); },
    };
    for (size_t i = 0; i < std::size(requests); ++i) {
        requests[i]();
        EXPECT_EQ(drawOnce(*renderer), 1) << i;
        EXPECT_EQ(drawOnce(*renderer), 0) << i;
        EXPECT_EQ(drawOnce(*renderer), 0) << i;
    }
}

// No picture is submitted after the first draw and no redraw is forced, so only the window events
// can cause the later draws.
TEST_P(VideoRenderViews, ExposedAndResizedWindowsAreDrawnAgain)
{
    submit(kVQPixI420);
    ASSERT_EQ(drawOnce(*renderer), 1);
    EXPECT_EQ(drawOnce(*renderer), 0);
    // Clearing with exposures wipes the pixels and sends an Expose.
    XClearArea(TestDisplay::Get(), window, 0, 0, 0, 0, True);
    // Waits until the server has cleared the window, so that the pixel read next is the wiped one.
    XSync(TestDisplay::Get(), False);
    EXPECT_TRUE(near(TestDisplay::Pixel(window, 120, 90), Rgb{0, 0, 0}, 0));
    ASSERT_TRUE(drawUntilDrawn(*renderer));
    expectPattern(window, kW, kH, "after expose");

    XResizeWindow(TestDisplay::Get(), window, 400, 300);
    XSync(TestDisplay::Get(), False);
    ASSERT_TRUE(drawUntilDrawn(*renderer));
    // The check points move with the size: (58, 42) is now looked for at (362, 262), outside the
    // old 320 x 240 area.
    expectPattern(window, 400, 300, "after resize");
}

TEST_P(VideoRenderViews, WindowsDestroyedUnderTheRendererDoNotHurt)
{
    submit(kVQPixI420);
    ASSERT_EQ(drawOnce(*renderer), 1);
    // Destroyed between Draw and Present.
    renderer->redrawAlways = 1;
    {
        // The scope closes this cycle before drawOnce opens the next one on the same thread.
        VQRenderCycle cycle(*renderer);
        ASSERT_EQ(cycle.Draw(), 1);
        TestDisplay::Destroy(window);
        cycle.Present();
    }
    // The forced redraw keeps these cycles trying to draw although the window is gone.
    for (int i = 0; i < 5; ++i)
        drawOnce(*renderer);
    // Tells TearDown that there is no window left to destroy, should the test end early.
    window = 0;

    // Destroyed while another thread keeps drawing.
    const Window second = TestDisplay::Create(20, 300, 200, 150);
    renderer->SetWindow(second);
    // Both are shared between the two threads and captured by reference, so the thread has to be
    // joined before they go out of scope.
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread drawer([&] {
        while (!stop) {
            drawOnce(*renderer);
            ++cycles;
        }
    });
    // Makes sure the other thread is drawing before the window is destroyed under it.
    while (cycles < 3)
        std::this_thread::yield();
    TestDisplay::Destroy(second);
    // Ten more cycles after this count mean that the thread has met the destroyed window and
    // carried on.
    const int before = cycles;
    while (cycles < before + 10)
        std::this_thread::yield();
    stop = true;
    drawer.join();

    // The renderer still draws into a new window afterwards.
    window = TestDisplay::Create(10, 10, kW, kH);
    // The new window is kept in the fixture's member, so TearDown destroys it.
    renderer->SetWindow(window);
    submit(kVQPixYUY2);
    ASSERT_EQ(drawOnce(*renderer), 1);
    expectPattern(window, kW, kH, "new window");
}

namespace {

// The test pattern at 4 x the test picture's size.
bool makeLargePicture(VQPicture* picture, int32_t format)
{
    return makePicture(picture, format, 4 * kPicW, 4 * kPicH,
                       [](int x, int y) { return testColour(x / 4, y / 4); });
}

void resize(Window window, int w, int h)
{
    XResizeWindow(TestDisplay::Get(), window, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(TestDisplay::Get(), False);
}

} // namespace

// Windows smaller than the picture (the GL renderer then converts into a
// smaller texture, unfiltered or filtered by the shrink): every format
// still shows its colours in place, at a quarter and at half the size.
TEST_P(VideoRenderViews, WindowsSmallerThanThePictureShowEveryFormat)
{
    const struct {
        int w, h;
    } sizes[] = {{kPicW, kPicH}, {2 * kPicW + 8, 2 * kPicH + 6}, {3 * kPicW, 3 * kPicH}};
    for (const auto& size : sizes) {
        resize(window, size.w, size.h);
        for (int32_t format = 0; format < kVQPixFormatCount; ++format) {
            VQPicture picture;
            ASSERT_TRUE(makeLargePicture(&picture, format));
            renderer->SubmitPicture(&picture);
            ASSERT_EQ(drawOnce(*renderer), 1) << format;
            expectPattern(window, size.w, size.h,
                          "format " + std::to_string(format) + " in " + std::to_string(size.w),
                          {0, 0, 1, 1}, 16, format == kVQPixGRAY8);
        }
    }
}

// A window that grows or shrinks after its picture was drawn shows that
// picture again at its new size without a new submission, and the next
// picture replaces it at any size (nothing stale comes back).
TEST_P(VideoRenderViews, AResizedWindowShowsItsLatestPictureAtTheNewSize)
{
    resize(window, kPicW, kPicH);
    VQPicture picture;
    ASSERT_TRUE(makeLargePicture(&picture, kVQPixI420));
    renderer->SubmitPicture(&picture);
    ASSERT_EQ(drawOnce(*renderer), 1);
    resize(window, kW, kH);
    ASSERT_TRUE(drawUntilDrawn(*renderer));
    expectPattern(window, kW, kH, "grown", {0, 0, 1, 1}, 16);

    VQPicture flat;
    ASSERT_TRUE(makePicture(&flat, kVQPixI420, 4 * kPicW, 4 * kPicH,
                            [](int, int) { return Rgb{50, 60, 210}; }));
    renderer->SubmitPicture(&flat);
    ASSERT_EQ(drawOnce(*renderer), 1);
    EXPECT_TRUE(near(TestDisplay::Pixel(window, kW / 2, kH / 2), Rgb{50, 60, 210}, 12));
    resize(window, kPicW / 2, kPicH / 2);
    ASSERT_TRUE(drawUntilDrawn(*renderer));
    EXPECT_TRUE(near(TestDisplay::Pixel(window, kPicW / 4, kPicH / 4), Rgb{50, 60, 210}, 12));
    resize(window, kW, kH);
    ASSERT_TRUE(drawUntilDrawn(*renderer));
    EXPECT_TRUE(near(TestDisplay::Pixel(window, kW / 2, kH / 2), Rgb{50, 60, 210}, 12));
    EXPECT_EQ(drawOnce(*renderer), 0) << "drawn again with nothing new";
}

// Renderers of the kind the player manager runs on its draw threads, each
// with its own window, drawn at the same time on threads of their own for
// a few rounds of new pictures: every window shows its own latest picture.
TEST_P(VideoRenderViews, RenderersDrawingAtOnceEachShowTheirOwnPicture)
{
    EXPECT_TRUE(renderer->DrawsOnAnyThread());
    constexpr int kCount = 6;
    constexpr int kRounds = 4;
    std::vector<std::unique_ptr<VQPlayerVideoRenderBase>> renderers;
    std::vector<Window> windows;
    for (int i = 0; i < kCount; ++i) {
        windows.push_back(TestDisplay::Create(20 + 70 * i, 300, 64, 48));
        if (gl())
            renderers.push_back(std::make_unique<VQPlayerVideoRenderGL>());
        else
            renderers.push_back(std::make_unique<VQPlayerVideoRenderX11>());
        renderers.back()->SetWindow(windows.back());
    }
    auto colourOf = [](int i, int round) { return Rgb{40 * i, 200 - 40 * round, 100}; };
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kCount; ++i) {
            VQPicture picture;
            const Rgb colour = colourOf(i, round);
            ASSERT_TRUE(makePicture(&picture, kVQPixI420, 4 * kPicW, 4 * kPicH,
                                    [&](int, int) { return colour; }));
            renderers[static_cast<size_t>(i)]->SubmitPicture(&picture);
        }
        std::vector<std::thread> drawers;
        std::atomic<int> drawn{0};
        for (int i = 0; i < kCount; ++i)
            drawers.emplace_back([&, i] {
                if (drawOnce(*renderers[static_cast<size_t>(i)]) == 1)
                    ++drawn;
            });
        for (std::thread& drawer : drawers)
            drawer.join();
        EXPECT_EQ(drawn.load(), kCount) << "round " << round;
        for (int i = 0; i < kCount; ++i) {
            const Rgb got = TestDisplay::Pixel(windows[static_cast<size_t>(i)], 32, 24);
            EXPECT_TRUE(near(got, colourOf(i, round), 12))
                << "renderer " << i << " round " << round << ": " << describe(got);
        }
    }
    renderers.clear();
    for (Window w : windows)
        TestDisplay::Destroy(w);
}

// Bottom-up planar pictures (every plane with a negative stride) are
// upright at the picture's size and smaller, where the GL renderer uploads
// only some rows.
TEST_P(VideoRenderViews, BottomUpPlanarPicturesAreUprightAtAnySize)
{
    VQPicture picture;
    ASSERT_TRUE(makeLargePicture(&picture, kVQPixI420));
    const struct {
        int w, h;
    } sizes[] = {{kW, kH}, {kPicW, kPicH}};
    std::vector<uint8_t*> buffers;
    for (const auto& size : sizes) {
        VQPicture flipped;
        ASSERT_EQ(CopyImage(&flipped.image, &picture.image, 1), 1);
        // Describe the flipped rows bottom-up: the last row first, negative
        // strides.
        VQImage& im = flipped.image;
        buffers.push_back(im.plane[0]);
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? im.height : (im.height + 1) / 2;
            im.plane[p] += static_cast<ptrdiff_t>(im.stride[p]) * (rows - 1);
            im.stride[p] = -im.stride[p];
        }
        im.owns = false;
        resize(window, size.w, size.h);
        renderer->SubmitPicture(&flipped);
        ASSERT_EQ(drawOnce(*renderer), 1);
        expectPattern(window, size.w, size.h, "bottom-up in " + std::to_string(size.w),
                      {0, 0, 1, 1}, 16);
    }
    renderer.reset();
    for (uint8_t* buffer : buffers)
        delete[] buffer;
}
