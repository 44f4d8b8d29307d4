// The video window: zoom by dragging, the zoom stack and right clicks, full
// screen, sub-views, overlays and the player's posted reports.
#include "app_fixture.h"

#include "app/snapshot.h"
#include "app/sub_view_wnd.h"
#include "codec/pixel_format.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Zoom edges come from divisions such as 100 / 480 and from products of nested zooms, so they are
// compared with a small tolerance and not for exact equality.
constexpr double kTolerance = 1e-12;

void expectRect(const VQRectF& got, const VQRectF& want)
{
    EXPECT_NEAR(got.left, want.left, kTolerance);
    EXPECT_NEAR(got.top, want.top, kTolerance);
    EXPECT_NEAR(got.right, want.right, kTolerance);
    EXPECT_NEAR(got.bottom, want.bottom, kTolerance);
}

} // namespace

// Every test here starts with the dialog open and a fake player adopted. Input goes in through the
// video window and the dialog's controls, and the results are read from the fake's render
// settings.
class VideoWndTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        video = dialog->VideoWnd();
        fake = AdoptFake();
        // The fake starts out with the video window's native window, which the full screen test
        // later compares again.
        fake->SetWindow(video->NativeWindow());
    }

    // Makes the video window client area w x h (placeholder included).
    void ResizeVideo(int w, int h)
    {
        // A failing ASSERT returns from this helper alone. The calling test goes on, so later
        // geometry failures may just be a consequence of this one.
        ASSERT_TRUE(ResizePlaceholder(w, h));
        ASSERT_EQ(video->geometry(), QRect(0, 0, w, h));
    }

    // Press, two moves and release as mouse events of the window (QTest
    // would take the point (0, 0) for the window's centre).
    void Drag(QPoint from, QPoint to)
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // A move reports no button of its own, but the left button stays in the held set. Without
        // that the moves would not look like a drag.
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    void send(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // The event is built by hand with both the local and the global position, and sendEvent
        // delivers it before returning, so results can be checked right after the call.
        QMouseEvent event(type, QPointF(p), QPointF(video->mapToGlobal(p)), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(video, &event);
    }

    void RightClick()
    {
        // A right click reaches the window as a context menu event, so no press or release of the
        // right button is sent.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), video->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(video, &event);
    }

    VQVideoWnd* video = nullptr;
    FakePlayer* fake = nullptr;
};

TEST_F(VideoWndTest, DraggingSetsTheZoomInEitherDirection)
{
    ResizeVideo(640, 480);
    Control<QCheckBox>(1023)->setChecked(true);
    ASSERT_EQ(video->zoomMode, 1);
    // The drag runs from bottom right to top left, so the corners must be sorted before use: 200 /
    // 640 = 0.3125 is the left edge and 600 / 640 = 0.9375 the right one.
    Drag(QPoint(600, 400), QPoint(200, 100));
    expectRect(fake->Render()->zoom, VQRectF{0.3125, 100.0 / 480, 0.9375, 400.0 / 480});
    // The first zoom is taken back so that the second drag starts from the whole picture again.
    // Otherwise it would select inside the first zoom and give a smaller rectangle.
    video->ZoomBack();
    Drag(QPoint(200, 100), QPoint(600, 400));
    expectRect(fake->Render()->zoom, VQRectF{0.3125, 100.0 / 480, 0.9375, 400.0 / 480});
    EXPECT_EQ(video->zoomStack.size(), 1u);
    // The selection is emptied when the drag ends.
    const VQRect selection = video->Selection();
    EXPECT_EQ(selection.right - selection.left, 0);
}

// Each right click takes one zoom off the stack. Once the stack is empty, the next one enters full
// screen and the one after that leaves it, so the order of the clicks matters here.
TEST_F(VideoWndTest, ZoomInsideAZoomAndBackOutThenFullScreen)
{
    ResizeVideo(640, 480);
    // Geometry and flags are recorded before anything changes, because full screen must restore
    // exactly these values.
    const QRect dialogRect = dialog->geometry();
    const Qt::WindowFlags flags = dialog->windowFlags();
    const QRect placeholderRect = dialog->Placeholder()->geometry();
    Control<QCheckBox>(1023)->setChecked(true);

    // Zoomed to the bottom-right quarter, as a first drag would leave it.
    video->zoomStack.push_back(VQRectF{0.5, 0.5, 1, 1});
    Drag(QPoint(0, 0), QPoint(320, 240));
    // The drag covers the left and top half of a view that is itself half the picture wide and
    // high, so the right edge is 0.5 + 0.5 * 0.5 = 0.75.
    expectRect(fake->Render()->zoom, VQRectF{0.5, 0.5, 0.75, 0.75});

    RightClick();
    expectRect(fake->Render()->zoom, VQRectF{0.5, 0.5, 1, 1});
    RightClick();
    expectRect(fake->Render()->zoom, VQRectF{0, 0, 1, 1});
    EXPECT_FALSE(dialog->IsFullScreen());

    // The renderer holds on to this native window, so the round trip must not replace it. It is
    // compared again at the end.
    const VQWindow windowBefore = video->NativeWindow();
    RightClick();
    ASSERT_TRUE(dialog->IsFullScreen());
    // The renderer keeps drawing into the video window's native window.
    EXPECT_EQ(fake->window, video->NativeWindow());
    const QRect screen = dialog->screen()->geometry();
    EXPECT_EQ(dialog->geometry(), screen);
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    // The placeholder fills the screen from its origin and the video window fills the placeholder,
    // while the other controls are hidden.
    EXPECT_EQ(dialog->Placeholder()->geometry(), QRect(QPoint(0, 0), screen.size()));
    EXPECT_EQ(video->size(), screen.size());
    EXPECT_FALSE(Control<QWidget>(1005)->isVisible());
    EXPECT_TRUE(video->isVisible());

    RightClick();
    EXPECT_FALSE(dialog->IsFullScreen());
    EXPECT_EQ(dialog->windowFlags(), flags);
    EXPECT_EQ(dialog->geometry(), dialogRect);
    EXPECT_EQ(dialog->Placeholder()->geometry(), placeholderRect);
    EXPECT_EQ(video->geometry(), dialog->Placeholder()->rect());
    EXPECT_TRUE(Control<QWidget>(1005)->isVisible());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(fake->window, video->NativeWindow());
    EXPECT_EQ(windowBefore, video->NativeWindow());
}

TEST_F(VideoWndTest, ZoomModeOffShowsTheWholePicture)
{
    ResizeVideo(640, 480);
    Control<QCheckBox>(1023)->setChecked(true);
    Drag(QPoint(10, 10), QPoint(100, 100));
    // The second drag selects inside the first zoom, so the stack grows to two entries instead of
    // replacing the first.
    Drag(QPoint(10, 10), QPoint(100, 100));
    EXPECT_EQ(video->zoomStack.size(), 2u);
    // Clearing the check box must drop the whole stack at once, not just the innermost zoom.
    Control<QCheckBox>(1023)->setChecked(false);
    EXPECT_TRUE(video->zoomStack.empty());
    expectRect(fake->Render()->zoom, VQRectF{0, 0, 1, 1});
    // Without zoom mode a drag changes nothing.
    Drag(QPoint(10, 10), QPoint(100, 100));
    EXPECT_TRUE(video->zoomStack.empty());
    expectRect(fake->Render()->zoom, VQRectF{0, 0, 1, 1});
}

TEST_F(VideoWndTest, SubViewsTakeAColumnAndGiveItBack)
{
    ResizeVideo(640, 300);
    const QRect before = video->geometry();
    Control<QCheckBox>(1024)->setChecked(true);
    // The column takes 133 of the 640 pixels, so the video keeps 507 and the views start at x =
    // 507. Three views of 100 pixels each fill the height of 300.
    EXPECT_EQ(video->geometry(), QRect(before.x(), before.y(), 640 - 133, 300));
    const VQRectF sources[3] = {{0, 0, 0.25, 0.25}, {0.25, 0.25, 0.5, 0.5}, {0.5, 0.5, 0.75, 0.75}};
    for (int i = 0; i < 3; ++i) {
        VQSubViewWnd* view = video->subViews[i];
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->geometry(), QRect(507, i * 100, 133, 100)) << i;
        // Each view draws into its own native window, so the player must know that window as well
        // as the source part of the picture.
        EXPECT_EQ(fake->Render()->viewWindows[i], view->NativeWindow());
        expectRect(fake->Render()->viewSource[i], sources[i]);
        expectRect(fake->Render()->viewTarget[i], VQRectF{0, 0, 1, 1});
    }
    EXPECT_EQ(video->subViews[3], nullptr);
    EXPECT_EQ(fake->Render()->redrawAlways, 1);

    Control<QCheckBox>(1024)->setChecked(false);
    EXPECT_EQ(video->geometry(), before);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(video->subViews[i], nullptr);
        // The player's window slots have to be cleared together with the views, or it would keep
        // the window of a view that is gone.
        EXPECT_EQ(fake->Render()->viewWindows[i], 0u);
    }
}

TEST_F(VideoWndTest, FullScreenRoundTripKeepsTheSubViewColumnAndEscLeavesIt)
{
    ResizeVideo(640, 300);
    Control<QCheckBox>(1024)->setChecked(true);
    // Both rectangles are taken with the column open. Coming back from full screen must restore
    // this narrowed layout and not the full width.
    const QRect shrunk = video->geometry();
    const QRect column = video->subViews[0]->geometry();
    dialog->ToggleFullScreen();
    ASSERT_TRUE(dialog->IsFullScreen());
    EXPECT_EQ(video->size(), dialog->screen()->geometry().size());
    EXPECT_FALSE(video->subViews[0]->isVisible());
    // Esc in full screen goes back to the dialog, which stays open.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->IsFullScreen());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(video->geometry(), shrunk);
    EXPECT_EQ(video->subViews[0]->geometry(), column);
    EXPECT_TRUE(video->subViews[2]->isVisible());
    // QRect::right() is left + width - 1, so a video window of width 507 at x = 0 ends at 506,
    // just beside the column at 507.
    EXPECT_LE(video->geometry().right(), column.left());
    Control<QCheckBox>(1024)->setChecked(false);
    // Closing the column after the round trip still gives back the full 640 pixels, so full screen
    // has not disturbed the size the column was taken from.
    EXPECT_EQ(video->geometry(), QRect(0, 0, 640, 300));
    // Outside full screen Esc is the exit command.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(VQEngineRunning(), 0);
}

TEST_F(VideoWndTest, SubViewsFollowANewPlayer)
{
    ResizeVideo(640, 300);
    Control<QCheckBox>(1024)->setChecked(true);
    // The views exist before this player does, so their windows and source rectangles have to be
    // handed over on adoption. The fixture's fake pointer still names the first player, hence the
    // checks through second.
    FakePlayer* second = AdoptFake();
    EXPECT_EQ(second->Render()->viewWindows[2], video->subViews[2]->NativeWindow());
    expectRect(second->Render()->viewSource[2], VQRectF{0.5, 0.5, 0.75, 0.75});
}

TEST_F(VideoWndTest, OverlaysDrawGreenFrames)
{
    // A new image surface is zeroed, so 0 means that nothing has been drawn. RGB24 stores each
    // pixel in 32 bits with the top byte unused, which is why the helper masks it off.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 150);
    cairo_t* context = cairo_create(surface);
    auto pixel = [&](int x, int y) {
        // Cairo may hold back drawing, so the surface is flushed before its memory is read. Rows
        // are stepped by the stride in bytes, which can be larger than the width.
        cairo_surface_flush(surface);
        const uint8_t* row = cairo_image_surface_get_data(surface) +
                             y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    };
    VQPicture picture;

    // Slot 1: the selection, moved by the rectangle's corner.
    video->zoomMode = 1;
    video->SetSelection(VQRect{10, 20, 50, 60});
    video->OnDrawWindow(context, picture, VQRect{5, 5, 200, 150}, 0);
    // The selection 10, 20 to 50, 60 is shifted by 5, 5, so its corners are at 15, 25 and 55, 65.
    // The far corner is part of the frame here. The point 35, 45 lies inside and must stay black,
    // since just the outline is drawn.
    EXPECT_EQ(pixel(15, 25), 0x00FF00u);
    EXPECT_EQ(pixel(55, 65), 0x00FF00u);
    EXPECT_EQ(pixel(35, 25), 0x00FF00u);
    EXPECT_EQ(pixel(35, 45), 0u);
    EXPECT_EQ(pixel(14, 24), 0u);

    // Slot 2: the navigation rectangle scaled to the window, only while the
    // navigation window exists.
    cairo_set_source_rgb(context, 0, 0, 0);
    cairo_paint(context);
    video->OnDrawNavigation(context, picture, VQRect{0, 0, 200, 100}, 0);
    EXPECT_EQ(pixel(0, 0), 0u);
    video->ShowNavigation();
    video->navigation.SetNavRect(VQRectF{0.25, 0.5, 0.75, 1});
    video->OnDrawNavigation(context, picture, VQRect{0, 0, 200, 100}, 0);
    // Scaled to 200 x 100, the rectangle runs from 50, 50 to 150, 100. Unlike the selection, its
    // right and bottom edges are exclusive, so the last green pixel is 149, 99.
    EXPECT_EQ(pixel(50, 50), 0x00FF00u);
    EXPECT_EQ(pixel(149, 99), 0x00FF00u);
    EXPECT_EQ(pixel(150, 99), 0u);
    EXPECT_EQ(pixel(100, 75), 0u);

    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

TEST_F(VideoWndTest, EndOfStreamReportChangesNothing)
{
    const QString before = Control<QLabel>(1021)->text();
    video->OnEndOfStream(0);
    // The report is handled as a posted event. Delivering it here ensures that the label is
    // compared after the handling and not before.
    QCoreApplication::sendPostedEvents(video);
    EXPECT_EQ(Control<QLabel>(1021)->text(), before);
}

namespace {

// An I420 picture: top half red, bottom half blue (BT.601, full swing).
void fillRedOverBlue(VQImage* image, int32_t w, int32_t h)
{
    ASSERT_EQ(AllocateImage(kVQPixI420, w, h, image), 1);
    for (int32_t y = 0; y < h; ++y) {
        const bool top = y < h / 2;
        // Full swing luma is 0.299 * 255 = 76 for red and 0.114 * 255 = 29 for blue. The chroma
        // values below follow from the same matrix, with red's V limited to 255.
        memset(image->plane[0] + y * image->stride[0], top ? 76 : 29, w);
        // Chroma has half the rows and columns, so it is written on even rows alone. For 64 x 48
        // that makes 24 rows of 32 bytes, and the colour change at row 24 falls between two of
        // them.
        if (y % 2 == 0) {
            memset(image->plane[1] + y / 2 * image->stride[1], top ? 85 : 255, w / 2);
            memset(image->plane[2] + y / 2 * image->stride[2], top ? 255 : 107, w / 2);
        }
    }
}

} // namespace

TEST_F(VideoWndTest, SnapshotWritesTheCurrentPictureAsABitmap)
{
    // The process id keeps test runs that go on at the same time out of each other's directory.
    const std::string dir = std::string(::testing::TempDir()) + "/shots_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0755);
    setenv("VQ_SNAPSHOT_DIR", dir.c_str(), 1);

    // Without a current picture nothing is written.
    Click(1020);
    struct stat info;
    EXPECT_NE(::stat((dir + "/PlayerSnapshot00.bmp").c_str(), &info), 0);

    // Filling the fake's current image directly stands in for a decoded frame. The two clicks then
    // take the numbers 00 and 01, so the click without a picture must not have used up a number.
    fillRedOverBlue(&fake->Render()->current.image, 64, 48);
    Click(1020);
    Click(1020);
    const std::string first = dir + "/PlayerSnapshot00.bmp";
    const std::string second = dir + "/PlayerSnapshot01.bmp";
    EXPECT_EQ(Control<QLabel>(1021)->text(), QString::fromUtf8("快照: ") + QString::fromStdString(second));
    VQSnapshotBitmap bitmap;
    ASSERT_EQ(LoadBitmapFile(first, &bitmap), 1);
    EXPECT_EQ(bitmap.width, 64);
    EXPECT_EQ(bitmap.height, 48);
    ASSERT_EQ(::stat(second.c_str(), &info), 0);
    // Bottom-up rows: the file's last row is the picture's top (red), its
    // first row the bottom (blue). Bytes are B, G, R.
    const uint8_t* topRow = bitmap.pixels.data() + 47 * bitmap.stride;
    const uint8_t* bottomRow = bitmap.pixels.data();
    // Both ends of the row and a column near its middle are sampled. The limits are loose because
    // the colour conversion rounds.
    for (int x : {0, 31, 63}) {
        EXPECT_GT(topRow[x * 3 + 2], 200) << x;
        EXPECT_LT(topRow[x * 3 + 0], 60) << x;
        EXPECT_GT(bottomRow[x * 3 + 0], 200) << x;
        EXPECT_LT(bottomRow[x * 3 + 2], 60) << x;
    }
    unsetenv("VQ_SNAPSHOT_DIR");
    // rmdir removes just an empty directory, so both files have to go first.
    std::remove(first.c_str());
    std::remove(second.c_str());
    ::rmdir(dir.c_str());
}
