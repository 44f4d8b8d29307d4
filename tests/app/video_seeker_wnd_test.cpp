// The seeker strip: where the preview goes and which time it asks for.
#include "app_fixture.h"

#include "app/video_seeker_wnd.h"

#include <QWindow>

// The preview gets a fake player that records its seeks, so the test can read back which time each
// pointer position asked for. Time is the pointer's share of the strip's width times the duration.
TEST_F(DialogTest, SeekerStripPreviewsTheTimeUnderThePointer)
{
    VQVideoSeekerWnd* strip = dialog->SeekerWnd();
    VQSeekerDlg* preview = strip->Preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->isVisible());
    FakePlayer* fake = nullptr;
    preview->seeker = MakeFakePlayer(&fake, false);
    fake->durationMs = 100000;
    // With 700 pixels for 100000 ms, x = 350 asks for 50000 and x = 70 for 10000.
    strip->resize(700, strip->height());

    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(350, 2));
    ASSERT_EQ(fake->seeks.size(), 1u);
    EXPECT_EQ(fake->seeks[0], 50000);
    const QPoint origin = strip->mapToGlobal(QPoint(0, 0));
    EXPECT_TRUE(preview->isVisible());
    // The 100 x 80 preview is centred on the pointer and ends 2 pixels above the strip.
    EXPECT_EQ(preview->geometry(), QRect(origin.x() + 350 - 50, origin.y() - 2 - 80, 100, 80));
    EXPECT_EQ(preview->VideoArea()->geometry(), QRect(0, 0, 100, 80));

    // Dragged past the strip's ends: the time stays inside the file.
    QTest::mouseMove(strip, QPoint(-70, 2));
    EXPECT_EQ(fake->seeks.back(), 0);
    EXPECT_EQ(preview->geometry().x(), origin.x() - 50);
    QTest::mouseMove(strip, QPoint(800, 2));
    EXPECT_EQ(fake->seeks.back(), 100000);
    // The preview's centre stops at the strip's end, 700, although the pointer is at 800.
    EXPECT_EQ(preview->geometry().x(), origin.x() + 700 - 50);

    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(800, 2));
    EXPECT_FALSE(preview->isVisible());

    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(70, 2));
    EXPECT_EQ(fake->seeks.back(), 10000);
    EXPECT_TRUE(preview->isVisible());
    // No release is sent here, so leaving the strip must hide the preview by itself.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(strip, &leave);
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(DialogTest, SeekerStripWithoutSeekerOrDurationShowsNothing)
{
    VQVideoSeekerWnd* strip = dialog->SeekerWnd();
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(10, 2));
    EXPECT_FALSE(strip->Preview()->isVisible());
    FakePlayer* fake = nullptr;
    strip->Preview()->seeker = MakeFakePlayer(&fake, false);
    // A player is there now, but the test gives it no duration, so no time can be derived and no
    // seek may be sent.
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(10, 2));
    EXPECT_FALSE(strip->Preview()->isVisible());
    EXPECT_TRUE(fake->seeks.empty());
}
