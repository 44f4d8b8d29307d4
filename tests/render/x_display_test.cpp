// The engine's X connection: errors on it (windows that no longer exist)
// do not end the process, and the events that make a window lose its
// pixels are counted per window.
#include "video_test_util.h"

#include "render/x11/x_display.h"

#include <functional>
#include <thread>

// Drives VQXDisplay on its own connection while windows are created, changed and destroyed over
// the separate one of TestDisplay. An event therefore arrives only after the test's requests reach
// the server and the engine's side is pumped, which is why the second test polls. The first test
// sends requests for a window id taken to be unused and reads back the recorded error.
TEST(XDisplay, ErrorsOnTheEnginesConnectionAreIgnored)
{
    REQUIRE_DISPLAY();
    auto x = VQXDisplay::Open();
    ASSERT_TRUE(x);
    const Window missing = 0x7FFFFF0;
    EXPECT_FALSE(x->Watch(missing));
    VQXWindowInfo info;
    EXPECT_FALSE(x->GetInfo(missing, &info));
    // Xlib only queues this request, so its error is known after Sync. Taking the error also
    // clears it, hence the 0 from the second call.
    XMapWindow(x->display, missing);
    x->Sync();
    EXPECT_EQ(x->TakeError(), BadWindow);
    EXPECT_EQ(x->TakeError(), 0);
    x->Unwatch(missing);
}

TEST(XDisplay, WindowEventsAreCountedAndDestructionIsNoticed)
{
    REQUIRE_DISPLAY();
    auto x = VQXDisplay::Open();
    ASSERT_TRUE(x);
    Display* test = TestDisplay::Get();
    const Window window = TestDisplay::Create(30, 40, 100, 80);
    ASSERT_TRUE(x->Watch(window));
    ASSERT_TRUE(x->Watch(window)) << "a second user shares the watch";
    VQXWindowInfo info;
    ASSERT_TRUE(x->GetInfo(window, &info));
    // Edges are in screen coordinates, with right and bottom exclusive: 30 + 100 = 130 and 40 + 80
    // = 120.
    EXPECT_EQ(info.client.left, 30);
    EXPECT_EQ(info.client.top, 40);
    EXPECT_EQ(info.client.right, 130);
    EXPECT_EQ(info.client.bottom, 120);
    EXPECT_TRUE(info.viewable);
    EXPECT_EQ(info.depth, 24);

    // Polls for about a second. It tests for a different count, not a particular one, since one
    // action may cause several events.
    auto waitForChange = [&](uint32_t from) {
        for (int i = 0; i < 500; ++i) {
            x->Pump();
            if (x->DamageCount(window) != from)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    // Zero width and height make XClearArea cover the whole window, and True asks for Expose
    // events.
    const struct {
        const char* what;
        std::function<void()> act;
    } events[] = {
        {"expose", [&] { XClearArea(test, window, 0, 0, 0, 0, True); }},
        {"resize", [&] { XResizeWindow(test, window, 120, 90); }},
        {"remap", [&] {
             XUnmapWindow(test, window);
             XMapWindow(test, window);
         }},
    };
    for (const auto& e : events) {
        // Read before acting, or the change could already be included and the wait would time out.
        const uint32_t before = x->DamageCount(window);
        e.act();
        XSync(test, False);
        EXPECT_TRUE(waitForChange(before)) << e.what;
    }
    ASSERT_TRUE(x->GetInfo(window, &info));
    EXPECT_EQ(info.client.right - info.client.left, 120);

    const uint32_t before = x->DamageCount(window);
    TestDisplay::Destroy(window);
    EXPECT_TRUE(waitForChange(before));
    EXPECT_FALSE(x->GetInfo(window, &info));
    // One call for each successful Watch; after the second, the count reads 0 again.
    x->Unwatch(window);
    x->Unwatch(window);
    EXPECT_EQ(x->DamageCount(window), 0u);
    EXPECT_EQ(x->TakeError(), 0) << "nothing was asked of the destroyed window";
}
