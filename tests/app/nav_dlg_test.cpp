// The navigation window: its place, the drag and wheel arithmetic, and the
// renderer's navigation window and zoom.
#include "app_fixture.h"

#include "app/nav_dlg.h"

#include <QCheckBox>
#include <QWindow>

namespace {

void expectRect(const VQRectF& got, const VQRectF& want)
{
    EXPECT_DOUBLE_EQ(got.left, want.left);
    EXPECT_DOUBLE_EQ(got.top, want.top);
    EXPECT_DOUBLE_EQ(got.right, want.right);
    EXPECT_DOUBLE_EQ(got.bottom, want.bottom);
}

} // namespace

TEST(NavDlgTest, WheelArithmetic)
{
    struct Case {
        VQRectF start;
        int32_t delta;
        VQRectF want;
    };
    const Case cases[] = {
        {{0.3, 0.3, 0.65, 0.65}, -120, {0.35, 0.35, 0.6, 0.6}},
        {{0.35, 0.35, 0.6, 0.6}, -120, {0.35, 0.35, 0.6, 0.6}},   // width 0.25
        {{0.2, 0.2, 0.5, 0.9}, -120, {0.2, 0.2, 0.5, 0.9}},       // width 0.3 exactly
        {{0.2, 0.2, 0.9, 0.5}, -120, {0.2, 0.2, 0.9, 0.5}},       // height 0.3
        {{0.1, 0.1, 0.9, 0.9}, -120, {0.15, 0.15, 0.85, 0.85}},
        {{0, 0, 1, 1}, 120, {0, 0, 1, 1}},
        {{0.35, 0.35, 0.6, 0.6}, 120, {0.3, 0.3, 0.65, 0.65}},
        {{0.02, 0.5, 0.5, 0.99}, 120, {0, 0.45, 0.55, 1}},
    };
    for (const Case& c : cases) {
        VQNavDlg nav;
        nav.navRect = c.start;
        nav.OnMouseWheel(c.delta);
        expectRect(nav.navRect, c.want);
    }
}

TEST(NavDlgTest, DragArithmetic)
{
    // Window 200 x 100; rectangle (0.25, 0.25, 0.75, 0.75) = pixels (50, 25, 150, 75).
    struct Case {
        QPoint down;
        QPoint move;
        QPoint up;
        VQRectF want;
    };
    const Case cases[] = {
        {{100, 50}, {110, 55}, {120, 60}, {0.35, 0.35, 0.85, 0.85}},
        // Past the left edge: stops at the edge, size unchanged.
        {{60, 50}, {30, 50}, {0, 50}, {0, 0.25, 0.5, 0.75}},
        // The pointer beyond the left edge, moving on outside the window.
        {{100, 50}, {-30, 50}, {-60, 50}, {0, 0.25, 0.5, 0.75}},
        // Past the bottom-right corner, the point itself clamped too.
        {{100, 50}, {180, 90}, {400, 300}, {0.5, 0.5, 1, 1}},
        // A drag that starts outside the rectangle moves it only on release.
        {{10, 10}, {20, 20}, {30, 10}, {0.35, 0.25, 0.85, 0.75}},
        {{10, 10}, {20, 20}, {10, 10}, {0.25, 0.25, 0.75, 0.75}},
    };
    for (const Case& c : cases) {
        VQNavDlg nav;
        nav.navRect = VQRectF{0.25, 0.25, 0.75, 0.75};
        nav.OnLButtonDown(c.down, 200, 100);
        nav.OnMouseMove(c.move, true, 200, 100);
        nav.OnLButtonUp(c.up, 200, 100);
        expectRect(nav.navRect, c.want);
        EXPECT_EQ(nav.dragging, 0);
    }
}

TEST_F(DialogTest, NavigationWindowFollowsTheVideoWindow)
{
    FakePlayer* fake = AdoptFake();
    VQVideoWnd* video = dialog->VideoWnd();
    ASSERT_TRUE(ResizePlaceholder(640, 480));
    ASSERT_EQ(video->size(), QSize(640, 480));
    Control<QCheckBox>(1025)->setChecked(true);
    VQNavWindow* window = video->navigation.Window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QPoint origin = video->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(window->geometry(), QRect(origin.x(), origin.y() + 480 - 160, 213, 160));
    EXPECT_EQ(fake->Render()->navigationWindow, window->NativeWindow());

    // Dragged with the real mouse events of its window.
    video->navigation.SetNavRect(VQRectF{0.25, 0.25, 0.75, 0.75});
    QWindow* handle = window->windowHandle();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(100, 80));
    QTest::mouseMove(handle, QPoint(120, 80));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(120, 80));
    const VQRectF moved = video->navigation.navRect;
    EXPECT_GT(moved.left, 0.25);
    EXPECT_DOUBLE_EQ(fake->Render()->zoom.left, moved.left);
    // Dragged on beyond the window's left edge: it stops at the edge.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(120, 80));
    QTest::mouseMove(handle, QPoint(-30, 80));
    QTest::mouseMove(handle, QPoint(-90, 80));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-120, 80));
    expectRect(video->navigation.navRect, VQRectF{0, moved.top, moved.right - moved.left, moved.bottom});
    // A tool window of the dialog, not a window of its own.
    EXPECT_EQ(window->windowType(), Qt::Tool);
    EXPECT_EQ(window->parentWidget(), dialog.get());
    EXPECT_EQ(handle->transientParent(), dialog->windowHandle());

    // The dialog moving takes the window with it.
    const QPoint before = video->mapToGlobal(QPoint(0, 0));
    dialog->move(dialog->pos() + QPoint(30, 20));
    (void)QTest::qWaitFor([&] {
        const QPoint now = video->mapToGlobal(QPoint(0, 0));
        return now != before && window->geometry().topLeft() == QPoint(now.x(), now.y() + 320);
    });
    const QPoint movedOrigin = video->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(window->geometry().topLeft(), QPoint(movedOrigin.x(), movedOrigin.y() + 320));

    Control<QCheckBox>(1025)->setChecked(false);
    EXPECT_FALSE(video->navigation.WindowExists());
    EXPECT_EQ(fake->Render()->navigationWindow, 0u);
    expectRect(fake->Render()->zoom, VQRectF{0, 0, 1, 1});
    expectRect(video->navigation.navRect, VQRectF{0, 0, 1, 1});
}
