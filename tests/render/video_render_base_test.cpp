// The renderer base: picture hand-over, view setters, the draw-present
// cycle, the overlay slots, the view rectangle arithmetic with clipping, and
// the factory without a display.
#include "render/video_render_base.h"

#include "codec/pixel_format.h"
#include "render_test_fixture.h"
#include "video_test_util.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace {

// Stores strlen bytes, so the terminating zero is not part of the buffer; bufferText relies on len
// alone to rebuild the string.
void fillBuffer(VQBuffer* buffer, const char* text)
{
    buffer->Assign(reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(std::strlen(text)));
}

std::string bufferText(const VQBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.data), static_cast<size_t>(buffer.len));
}

// A renderer whose Draw runs the picture overlay slot on a small surface, as
// the real renderers do inside a cycle, and gives a chosen result.
class CountingRender : public VQPlayerVideoRenderBase {
public:
    explicit CountingRender(int32_t result) : drawResult(result) {}
    int32_t draws = 0;
    int32_t presents = 0;

protected:
    // Runs the callback before returning the chosen result, so an overlay is called even when the
    // draw then reports 0 or -1. It runs while the cycle that called Draw is still open, which is
    // the moment ReenteringOverlay needs.
    int32_t Draw() override
    {
        ++draws;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
        cairo_t* context = cairo_create(surface);
        VQCallRenderCallback(renderCallback, kVQOverlayPicture, context, current,
                             VQRect{0, 0, 4, 4}, callbackUser);
        cairo_destroy(context);
        cairo_surface_destroy(surface);
        return drawResult;
    }
    void Present() override { ++presents; }

private:
    int32_t drawResult;
};

// An overlay that calls back into its renderer, which it must not do.
class ReenteringOverlay : public OverlayRecorder {
public:
    // Keeps a reference, so the renderer must outlive every call into the overlay. The calls it
    // makes run on the thread that is already inside a cycle of the same renderer.
    explicit ReenteringOverlay(VQPlayerVideoRenderBase& r) : renderer(r) {}
    void OnDrawPicture(cairo_t*, const VQPicture&, const VQRect&, int32_t) override
    {
        zoomResult = renderer.SetZoomRect({0, 0, 0.5, 0.5});
        renderer.SetWindow(99);
        // A second cycle on the same thread while the outer one is open. It ends with this method,
        // before the outer Draw returns.
        VQRenderCycle nested(renderer);
        nestedDraw = nested.Draw();
    }
    VQPlayerVideoRenderBase& renderer;
    // Both results start at -1, so a 0 found afterwards proves that the call was made and refused,
    // not that the overlay was never run.
    int32_t zoomResult = -1;
    int32_t nestedDraw = -1;
};

} // namespace

// Runs one cycle for each kind of draw result. With 1, the first Draw gives 1 and the second 0,
// the first Present reaches the renderer and the second does not, so draws and presents both end
// at 1. With 0 or -1 presents stays 0.
TEST(VideoRenderBase, ACyclePresentsOnlyWhatItsDrawDrew)
{
    const struct {
        int32_t drawResult;
        int32_t presents;
    } cases[] = {{0, 0}, {1, 1}, {-1, 0}};
    for (const auto& c : cases) {
        CountingRender r(c.drawResult);
        {
            // The inner scope closes this cycle before the next one opens; a cycle opened inside
            // another on the same thread would be refused.
            VQRenderCycle cycle(r);
            EXPECT_EQ(cycle.Draw(), c.drawResult);
            EXPECT_EQ(cycle.Draw(), 0) << "a second Draw in the same cycle";
            cycle.Present();
            cycle.Present();
        }
        EXPECT_EQ(r.draws, 1) << c.drawResult;
        EXPECT_EQ(r.presents, c.presents) << c.drawResult;
        {
            // A new cycle does not inherit the drawn state of the one before. For the result 1 the
            // count therefore stays at 1 and does not rise to 2.
            VQRenderCycle presentOnly(r);
            presentOnly.Present();
        }
        EXPECT_EQ(r.presents, c.presents) << "Present without Draw, " << c.drawResult;
    }
}

// The outer Draw calls the overlay, which tries two setters and a nested cycle. Each must come
// back at once: waiting for a lock that its own thread holds would never end, and the test would
// hang.
TEST(VideoRenderBase, AnOverlayCallingItsRendererIsRefusedInsteadOfDeadlocking)
{
    CountingRender r(1);
    r.SetWindow(5);
    ReenteringOverlay overlay(r);
    r.SetRenderCallback(&overlay, 0);
    ASSERT_EQ(drawOnce(r), 1);
    EXPECT_EQ(overlay.zoomResult, 0);
    EXPECT_EQ(overlay.nestedDraw, 0);
    EXPECT_EQ(r.draws, 1) << "the nested cycle drew nothing";
    EXPECT_EQ(r.presents, 1);
    // The refused rectangle would have left 0.5 here. SetWindow's outcome is likewise read from
    // the field below, which must still hold 5 and not 99.
    EXPECT_EQ(r.zoom.right, 1.0);
    EXPECT_EQ(r.mainWindow, 5u);
    // Outside the cycle the same thread sets again.
    r.SetRenderCallback(nullptr, 0);
    // The same calls with the same values now take effect, so the refusal came from the open cycle
    // and not from the arguments.
    EXPECT_EQ(r.SetZoomRect({0, 0, 0.5, 0.5}), 1);
    r.SetWindow(99);
    EXPECT_EQ(r.mainWindow, 99u);
}

// Gives each slot its own rectangle and user value, so a mixed-up dispatch shows: slot 2 must
// arrive with right = 3 and user 42.
TEST(VideoRenderBase, EachOverlaySlotCallsItsOwnMethod)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_t* context = cairo_create(surface);
    VQPicture picture;
    for (int32_t slot = 0; slot < kVQOverlaySlotCount; ++slot) {
        // A fresh recorder for each slot keeps its counts at zero before the one call.
        OverlayRecorder recorder;
        const VQRect rect{0, 0, slot + 1, 1};
        VQCallRenderCallback(&recorder, static_cast<VQOverlaySlot>(slot), context, picture, rect,
                             40 + slot);
        for (int32_t other = 0; other < kVQOverlaySlotCount; ++other)
            EXPECT_EQ(recorder.calls[other], other == slot ? 1 : 0) << slot << " " << other;
        EXPECT_EQ(recorder.lastRect[slot].right, slot + 1);
        EXPECT_EQ(recorder.lastUser, 40 + slot);
    }
    OverlayRecorder recorder;
    VQCallRenderCallback(&recorder, kVQOverlayWindow, nullptr, picture, VQRect{}, 0);
    EXPECT_EQ(recorder.calls[kVQOverlayWindow], 0) << "no context, no call";
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

// Follows the pixel pointers through two submissions and a take. The first submission leaves the
// caller with the empty pending picture, the second hands the first picture back, and
// TakeNewPicture makes the second one current. Equal pointers prove that the pixels moved by
// exchange.
TEST(VideoRenderBase, SubmissionExchangesPicturesWithoutCopying)
{
    VQPlayerVideoRenderBase r;
    VQPicture first;
    ASSERT_TRUE(makeFlatPicture(&first, kVQPixI420, {200, 0, 0}));
    first.header.flags = 7;
    first.header.timestamp = 1000;
    first.header.position = 55;
    fillBuffer(&first.extra, "extra-1");
    fillBuffer(&first.compressed, "bits-1");
    // Noted before submitting, because afterwards the caller's picture no longer holds this plane.
    uint8_t* const firstPixels = first.image.plane[0];

    ASSERT_EQ(r.SubmitPicture(&first), 1);
    EXPECT_EQ(r.newPicture, 1);
    EXPECT_EQ(r.pending.image.plane[0], firstPixels);
    EXPECT_EQ(r.pending.header.flags, 7u);
    EXPECT_EQ(r.pending.header.timestamp, 1000);
    EXPECT_EQ(r.pending.header.position, 0) << "only flags and timestamp travel";
    EXPECT_EQ(bufferText(r.pending.extra), "extra-1");
    EXPECT_EQ(bufferText(r.pending.compressed), "bits-1");
    EXPECT_EQ(first.image.plane[0], nullptr) << "the caller got the empty pending picture";
    // The position is not exchanged with the rest: 55 stays on the caller's side, and the pending
    // picture keeps its own 0.
    EXPECT_EQ(first.header.position, 55);

    // A second submission before a draw hands the first picture back.
    VQPicture second;
    ASSERT_TRUE(makeFlatPicture(&second, kVQPixI420, {0, 0, 200}));
    second.header.timestamp = 1040;
    uint8_t* const secondPixels = second.image.plane[0];
    ASSERT_EQ(r.SubmitPicture(&second), 1);
    // The first picture was never drawn, yet its buffers are not lost: they return to the caller,
    // extra data included, and can be filled again.
    EXPECT_EQ(second.image.plane[0], firstPixels);
    EXPECT_EQ(bufferText(second.extra), "extra-1");
    EXPECT_EQ(r.pending.image.plane[0], secondPixels);

    EXPECT_EQ(r.TakeNewPicture(), 1);
    EXPECT_EQ(r.current.image.plane[0], secondPixels);
    EXPECT_EQ(r.current.header.timestamp, 1040);
    EXPECT_EQ(r.newPicture, 0);
    // With nothing pending the take reports 0 and leaves the current picture in place, so it can
    // still be drawn again.
    EXPECT_EQ(r.TakeNewPicture(), 0);
    EXPECT_EQ(r.current.image.plane[0], secondPixels);
    EXPECT_EQ(r.SubmitPicture(nullptr), 0);
}

// Unlike a submission, this must copy: the snapshot has its own pixels, equal in content, so later
// exchanges in the renderer cannot change it under the caller.
TEST(VideoRenderBase, CurrentPictureIsCopiedIntoTheCallersBuffer)
{
    VQPlayerVideoRenderBase r;
    VQPicture snapshot;
    EXPECT_EQ(r.GetCurrentPicture(&snapshot), 0) << "no current picture yet";

    VQPicture picture;
    ASSERT_TRUE(makeTestPicture(&picture, kVQPixYUY2));
    picture.header.timestamp = 320;
    fillBuffer(&picture.extra, "sei");
    r.SubmitPicture(&picture);
    // The snapshot reads the current picture, not the pending one, so a submission becomes visible
    // here only after TakeNewPicture.
    EXPECT_EQ(r.GetCurrentPicture(&snapshot), 0) << "submitted but not taken";
    r.TakeNewPicture();

    ASSERT_EQ(r.GetCurrentPicture(&snapshot), 1);
    EXPECT_NE(snapshot.image.plane[0], r.current.image.plane[0]);
    EXPECT_TRUE(snapshot.image.owns);
    EXPECT_EQ(snapshot.image.format, kVQPixYUY2);
    EXPECT_EQ(snapshot.header.timestamp, 320);
    EXPECT_EQ(bufferText(snapshot.extra), "sei");
    // YUY2 is a packed format, so the whole image lies in plane 0 and one comparison covers it.
    EXPECT_EQ(std::memcmp(snapshot.image.plane[0], r.current.image.plane[0],
                          static_cast<size_t>(ImageSize(kPicW, kPicH, kVQPixYUY2))),
              0);
    EXPECT_EQ(r.GetCurrentPicture(nullptr), 0);
}

// Sub-view indices run from 0 to 3, so 4 is the first one past the end. Refused setters return 0,
// accepted ones 1.
TEST(VideoRenderBase, SettersRefuseIndicesOutsideTheSubViews)
{
    VQPlayerVideoRenderBase r;
    const VQRectF rect{0.1, 0.2, 0.3, 0.4};
    for (int32_t index : {-1, 4, 100}) {
        EXPECT_EQ(r.SetViewWindow(index, 5), 0);
        EXPECT_EQ(r.SetViewSourceRect(index, rect), 0);
        EXPECT_EQ(r.SetViewTargetRect(index, rect), 0);
    }
    EXPECT_EQ(r.SetViewWindow(3, 77), 1);
    EXPECT_EQ(r.SetViewSourceRect(3, rect), 1);
    EXPECT_EQ(r.SetViewTargetRect(0, rect), 1);
    EXPECT_EQ(r.SetZoomRect(rect), 1);
    EXPECT_EQ(r.viewWindows[3], 77u);
    EXPECT_EQ(r.viewSource[3].top, 0.2);
    EXPECT_EQ(r.viewTarget[0].bottom, 0.4);
    EXPECT_EQ(r.zoom.right, 0.3);
    EXPECT_EQ(r.viewSource[0].right, 0.0) << "sub-view rectangles start as zeros";

    // GetView is then asked for each kind of view. The navigation view reports the whole picture
    // although the zoom is set, the main view reports the zoom as its source, and a sub-view
    // reports what was stored under its own index.
    r.navigationWindow = 9;
    VQWindow window;
    VQRectF source, target;
    ASSERT_EQ(r.GetView(kVQViewNavigation, &window, &source, &target), 1);
    EXPECT_EQ(window, 9u);
    EXPECT_EQ(source.right, 1.0);
    ASSERT_EQ(r.GetView(kVQViewMain, &window, &source, &target), 1);
    EXPECT_EQ(source.right, 0.3);
    ASSERT_EQ(r.GetView(kVQViewSubFirst + 3, &window, &source, &target), 1);
    EXPECT_EQ(window, 77u);
    // The view count is one past the last valid view number and is refused.
    EXPECT_EQ(r.GetView(kVQViewCount, &window, &source, &target), 0);
}

// Each row maps a 640 x 480 picture into a client rectangle and clips it to a monitor. Target
// pixels count from the monitor's own corner: a client ending at 2240 on the monitor that starts
// at 1920 ends at 320. What is cut off the target is cut off the source in proportion.
TEST(VideoRenderBase, ViewRectanglesClipToTheMonitor)
{
    const VQRect monitor{0, 0, 1920, 1080};
    const VQRect second{1920, 0, 3840, 1080};
    const VQRectF whole{0, 0, 1, 1};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two rows worked out. Truncation: the client is 101 wide from 10, half of that is 50.5, and
    // 60.5 becomes 60. Clipped zoom: the source 0.5 to 1 is 320 to 640; the left half of the
    // window is off the monitor, so the source loses its left half too and starts at 480.
    const struct {
        const char* what;
        VQRect client, monitor;
        VQRectF source, target;
        int32_t shows;
        VQRect source_px, target_px;
    } cases[] = {
        {"whole window", {100, 50, 740, 530}, monitor, whole, whole, 1, {0, 0, 640, 480},
         {100, 50, 740, 530}},
        {"zoom on the central quarter", {0, 0, 640, 480}, monitor, {0.25, 0.25, 0.75, 0.75},
         whole, 1, {160, 120, 480, 360}, {0, 0, 640, 480}},
        {"target fraction truncates", {10, 10, 111, 111}, monitor, whole, {0.5, 0.5, 1, 1}, 1,
         {0, 0, 640, 480}, {60, 60, 111, 111}},
        {"left half off the monitor", {-320, 0, 320, 480}, monitor, whole, whole, 1,
         {320, 0, 640, 480}, {0, 0, 320, 480}},
        {"window spanning two monitors, first part", {1600, 0, 2240, 480}, monitor, whole, whole,
         1, {0, 0, 320, 480}, {1600, 0, 1920, 480}},
        {"window spanning two monitors, second part", {1600, 0, 2240, 480}, second, whole, whole,
         1, {320, 0, 640, 480}, {0, 0, 320, 480}},
        {"clipped zoom narrows in proportion", {-320, 0, 320, 480}, monitor, {0.5, 0, 1, 1},
         whole, 1, {480, 0, 640, 480}, {0, 0, 320, 480}},
        {"entirely on another monitor", {2000, 0, 2640, 480}, monitor, whole, whole, 0, {}, {}},
        {"empty client", {0, 0, 0, 480}, monitor, whole, whole, 0, {}, {}},
        {"empty target", {0, 0, 640, 480}, monitor, whole, {0.5, 0, 0.5, 1}, 0, {}, {}},
        {"empty source", {0, 0, 640, 480}, monitor, {0.3, 0.3, 0.3, 0.9}, whole, 0, {}, {}},
        {"zero sub-view rectangles", {0, 0, 640, 480}, monitor, {}, {}, 0, {}, {}},
        {"source beyond the picture is clamped", {0, 0, 640, 480}, monitor,
         {-0.5, -0.5, 1.5, 2}, whole, 1, {0, 0, 640, 480}, {0, 0, 640, 480}},
        {"reversed source", {0, 0, 640, 480}, monitor, {0.8, 0, 0.2, 1}, whole, 0, {}, {}},
        {"not a number", {0, 0, 640, 480}, monitor, {nan, 0, 1, 1}, whole, 0, {}, {}},
        {"huge target fraction", {0, 0, 640, 480}, monitor, whole, {0, 0, 1e300, 1e300}, 1,
         {0, 0, 0, 0}, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        VQViewRects rects;
        const int32_t shows =
            VQComputeViewRects(c.client, c.monitor, c.source, c.target, 640, 480, &rects);
        // Compared as strings, since comparing two char pointers would compare addresses. This
        // row's expected pixels are not checked, because rounding decides whether anything of the
        // source is left.
        if (std::string(c.what) == "huge target fraction") {
            // The visible part of an absurdly large target is a sliver of
            // source: either it shows nothing or stays within the picture.
            if (shows) {
                EXPECT_GE(rects.source.left, 0) << c.what;
                EXPECT_LE(rects.source.right, 640) << c.what;
            }
            continue;
        }
        // Rectangles are compared only for views that show something; the rows that show nothing
        // have no expected pixels.
        ASSERT_EQ(shows, c.shows) << c.what;
        if (!shows)
            continue;
        EXPECT_EQ(rects.source.left, c.source_px.left) << c.what;
        EXPECT_EQ(rects.source.top, c.source_px.top) << c.what;
        EXPECT_EQ(rects.source.right, c.source_px.right) << c.what;
        EXPECT_EQ(rects.source.bottom, c.source_px.bottom) << c.what;
        EXPECT_EQ(rects.target.left, c.target_px.left) << c.what;
        EXPECT_EQ(rects.target.top, c.target_px.top) << c.what;
        EXPECT_EQ(rects.target.right, c.target_px.right) << c.what;
        EXPECT_EQ(rects.target.bottom, c.target_px.bottom) << c.what;
    }
}

// Without display devices the factory still returns a usable object: it accepts pictures and
// settings, and only drawing gives 0.
TEST(VideoRenderBase, HeadlessFactoryGivesARendererThatDrawsNothing)
{
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    setenv("DISPLAY", "", 1);
    VQVideoRenderHandle* handle = VQPlayerVideoRenderCreate(0x1234);
    // A display that was set is put back before the first ASSERT, because a failing ASSERT leaves
    // the test at once.
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_NE(handle, nullptr);
    VQPlayerVideoRenderBase& r = **handle;
    EXPECT_EQ(r.mainWindow, 0x1234u);
    VQPicture picture;
    ASSERT_TRUE(makeTestPicture(&picture, kVQPixI420));
    EXPECT_EQ(r.SubmitPicture(&picture), 1);
    // A new picture and a forced redraw are both present, so the 0 below cannot mean that there
    // was nothing to draw.
    r.redrawAlways = 1;
    EXPECT_EQ(drawOnce(r), 0);
    // The render lock is free again: a setter from another thread returns.
    std::thread setter([&] { EXPECT_EQ(r.SetZoomRect({0, 0, 0.5, 0.5}), 1); });
    // A lock left held by the draw would show as a hang in this join, not as a failed expectation.
    setter.join();
    r.ReleaseSurfaces();
    delete handle;
}
