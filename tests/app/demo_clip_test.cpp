// The dialog playing the project's demo clip: a screenshot of the video area
// shows the clip, and a snapshot matches what is on screen.
#include "app_fixture.h"

#include "app/snapshot.h"
#include "app/video_seeker_wnd.h"

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Waits up to timeoutMs (generous: software rendering under Xvfb) for done.
template <typename F>
bool waitFor(F done, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (done())
            return true;
        QTest::qWait(50);
    }
    return done();
}

QImage grabVideoArea(QWidget* video)
{
    const QPoint origin = video->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), video->width(), video->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Mean difference per colour channel of two images of one size.
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255.0;
    int64_t difference = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            difference += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                          std::abs(qBlue(p) - qBlue(q));
        }
    }
    return static_cast<double>(difference) / (3.0 * a.width() * a.height());
}

// Pixels of the overlays' pure green.
int64_t greenPixels(const QImage& image)
{
    int64_t green = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            green += (image.pixel(x, y) & 0xFFFFFF) == 0x00FF00;
    return green;
}

// The app's transport-stream fixture repeated, long enough to be fed for
// a while.
std::string makeLongStream(const std::string& path)
{
    std::ifstream fixture(std::string(VQ_SOURCE_DIR) + "/tests/data/app_h264_10f.ts", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(fixture), {}};
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 200; ++i)
        out << bytes;
    return path;
}

} // namespace

// Dialog tests on the demo clip made by vqtool (the clip is made per test
// process, which ctest runs one test at a time).
class DemoClipTest : public DialogTest {
protected:
    void SetUp() override
    {
        // The screen tests (named ...OnScreen) read the screen, where other
        // tests' windows would cover the dialog: each runs on a display of
        // its own (its .OwnDisplay test) and is skipped on the shared one.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "OnScreen") == 0 &&
            !std::getenv("VQ_APP_OWN_DISPLAY"))
            GTEST_SKIP() << "runs on a display of its own (the .OwnDisplay test)";
        DialogTest::SetUp();
        clip = MakeClip("app_demo", 6);
        ASSERT_FALSE(clip.empty()) << "vqtool demo cannot make the demo clip";
    }

    void TearDown() override
    {
        DialogTest::TearDown();
        for (const std::string& path : made)
            std::remove(path.c_str());
    }

    std::string MakeClip(const char* name, int seconds)
    {
        const std::string path = std::string(VQ_BINARY_DIR) + "/" + name + "_" +
                                 std::to_string(::getpid()) + ".vqg";
        const std::string command = std::string(VQ_BINARY_DIR) + "/tools/vqtool demo " + path +
                                    " --seconds " + std::to_string(seconds) +
                                    " --size 320x180 --force >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return std::string();
        made.push_back(path);
        return path;
    }

    // The real player's applied state and speed reach the given values.
    bool WaitForState(int32_t state, int32_t speed)
    {
        VQPlayerHandle* player = dialog->VideoWnd()->player;
        return waitFor([&] {
            return VQPlayerGetPlayState(player) == state && VQPlayerGetSpeed(player) == speed;
        }, 10000);
    }

    // Opens the clip from the shown dialog and pauses it once a picture
    // has been on screen for a while; the screen then holds still.
    void OpenPaused()
    {
        dialog->move(0, 0);
        ASSERT_EQ(dialog->OpenPath(clip), 1);
        VQPlayerHandle* player = dialog->VideoWnd()->player;
        int64_t position = 0;
        ASSERT_TRUE(waitFor([&] { return VQPlayerGetPosition(player, &position), position >= 500; }, 20000));
        Click(1006);
        ASSERT_TRUE(WaitForState(kVQStatePause, 1));
        QImage last = grabVideoArea(dialog->VideoWnd());
        waitFor([&] {
            const QImage now = grabVideoArea(dialog->VideoWnd());
            const bool still = meanDifference(now, last) < 1.0;
            last = now;
            return still;
        }, 5000);
    }

    std::string clip;
    std::vector<std::string> made;
};

TEST_F(DemoClipTest, PlaysTheDemoClipOnScreen)
{
    dialog->move(0, 0);
    ASSERT_EQ(dialog->OpenPath(clip), 1);
    VQVideoWnd* video = dialog->VideoWnd();
    ASSERT_NE(video->player, nullptr);
    VQPlayerHandle* player = video->player;
    int64_t position = 0;
    ASSERT_TRUE(waitFor([&] { return VQPlayerGetPosition(player, &position), position >= 1000; }, 20000))
        << "position " << position;

    // The screenshot: the video area shows the clip, not a black window.
    const QImage shot = grabVideoArea(video);
    const std::string shotPath = std::string(VQ_BINARY_DIR) + "/corvane_demo_screenshot.png";
    dialog->grab().save(QString::fromStdString(std::string(VQ_BINARY_DIR) + "/corvane_dialog.png"));
    shot.save(QString::fromStdString(shotPath));
    int64_t lit = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb c = shot.pixel(x, y);
            if (std::max({qRed(c), qGreen(c), qBlue(c)}) > 32)
                ++lit;
            colours.insert(c & 0xF0F0F0);
        }
    }
    const int64_t sampled = static_cast<int64_t>((shot.width() + 1) / 2) * ((shot.height() + 1) / 2);
    EXPECT_GT(lit * 10, sampled * 3) << "lit " << lit << " of " << sampled;
    EXPECT_GT(colours.size(), 8) << "the video area is a flat fill";

    // Paused, the snapshot holds the picture on screen.
    Click(1006);
    ASSERT_TRUE(waitFor([&] { return VQPlayerGetPlayState(player) == kVQStatePause; }, 5000));
    QTest::qWait(300);
    const std::string dir = std::string(VQ_BINARY_DIR) + "/app_shots_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0755);
    setenv("VQ_SNAPSHOT_DIR", dir.c_str(), 1);
    std::string bmpPath;
    ASSERT_EQ(video->Snapshot(&bmpPath), 1);
    unsetenv("VQ_SNAPSHOT_DIR");
    const QImage screen = grabVideoArea(video);
    VQSnapshotBitmap bitmap;
    ASSERT_EQ(LoadBitmapFile(bmpPath, &bitmap), 1);
    const QImage picture = QImage(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.stride,
                                  QImage::Format_BGR888)
                               .mirrored(false, true)
                               .scaled(screen.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB32);
    int64_t difference = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb a = screen.pixel(x, y);
            const QRgb b = picture.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                          std::abs(qBlue(a) - qBlue(b));
        }
    }
    const double mean = static_cast<double>(difference) / (3.0 * screen.width() * screen.height());
    EXPECT_LT(mean, 24.0) << "snapshot differs from the screen";
    EXPECT_LT(meanDifference(screen, picture), 24.0);

    std::remove(bmpPath.c_str());
    ::rmdir(dir.c_str());

    // Pressing on the seeker strip shows the seeker player's picture in the
    // preview above it.
    VQVideoSeekerWnd* strip = dialog->SeekerWnd();
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(strip->width() / 2, 2));
    VQSeekerDlg* preview = strip->Preview();
    ASSERT_TRUE(preview->isVisible());
    EXPECT_GE(strip->lastSeek, 2900);
    // The seeker player decodes and shows its picture in its own time:
    // wait for it (long under a loaded machine) before judging.
    QImage previewShot;
    int64_t previewLit = 0;
    waitFor(
        [&] {
            previewShot = grabVideoArea(preview->VideoArea());
            previewLit = 0;
            for (int y = 0; y < previewShot.height(); ++y)
                for (int x = 0; x < previewShot.width(); ++x)
                    previewLit += std::max({qRed(previewShot.pixel(x, y)), qGreen(previewShot.pixel(x, y)),
                                            qBlue(previewShot.pixel(x, y))}) > 32;
            return previewLit * 2 > static_cast<int64_t>(previewShot.width()) * previewShot.height();
        },
        10000);
    previewShot.save(QString::fromStdString(std::string(VQ_BINARY_DIR) + "/corvane_preview.png"));
    EXPECT_GT(previewLit * 2, static_cast<int64_t>(previewShot.width()) * previewShot.height())
        << "the preview stays black";
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(strip->width() / 2, 2));
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(DemoClipTest, ButtonsDriveTheRealPlayer)
{
    ASSERT_EQ(dialog->OpenPath(clip), 1);
    ASSERT_TRUE(WaitForState(kVQStatePlay, 1));
    struct Step {
        int id;
        int32_t state;
        int32_t speed;
    };
    const Step steps[] = {
        {1009, kVQStateFast, 2},        {1009, kVQStateFast, 4},
        {1009, kVQStateFast, 8},        {1012, kVQStateReverseFast, 2},
        {1011, kVQStateReverseSlow, 2}, {1008, kVQStateSlow, 2},
        {1006, kVQStatePause, 2},       {1005, kVQStatePlay, 1},
    };
    for (const Step& step : steps) {
        Click(step.id);
        EXPECT_TRUE(WaitForState(step.state, step.speed)) << step.id;
    }
    // Space pauses the playing player, and plays the paused one.
    QTest::keyClick(dialog.get(), Qt::Key_Space);
    EXPECT_TRUE(WaitForState(kVQStatePause, 1));
    QTest::keyClick(dialog.get(), Qt::Key_Space);
    EXPECT_TRUE(WaitForState(kVQStatePlay, 1));
    // The state read-out follows the player's reports.
    EXPECT_TRUE(waitFor(
        [&] {
            return Control<QLabel>(1021)->text() == QString::fromUtf8("播放状态: 播放  速度: 1");
        },
        5000));
    // The position read-out runs (the clip lasts 6 s: its last picture
    // starts at 5.96 s), in milliseconds
    // and with the number of the picture shown (25 pictures a second).
    EXPECT_TRUE(waitFor([&] { return Control<QLabel>(1014)->text().contains("/00:00:06.000  #"); }, 5000))
        << Control<QLabel>(1014)->text().toStdString();
    Click(1006);
    ASSERT_TRUE(WaitForState(kVQStatePause, 1));
    int64_t position = 0;
    VQPlayerGetPosition(dialog->VideoWnd()->player, &position);
    dialog->UpdatePosition();
    const QString text = Control<QLabel>(1014)->text();
    EXPECT_EQ(text, QString::asprintf("00:00:%02d.%03d/00:00:06.000  #%lld", int(position / 1000),
                                      int(position % 1000), static_cast<long long>((position + 20) / 40)));
}

// Dropped files and quick-open slots take any name: the engine tells the
// kind by content, an upper-case or missing extension included.
TEST_F(DemoClipTest, DroppedFilesAndSlotsOpenWhateverTheirName)
{
    std::ifstream in(clip, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> names;
    for (const char* name : {"CLIP.VQG", "renamed.MP4", "no_extension"}) {
        const std::string path = std::string(VQ_BINARY_DIR) + "/" + std::to_string(::getpid()) + "_" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        made.push_back(path);
        names.push_back(path);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &enter);
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &drop);
        EXPECT_TRUE(messages.isEmpty()) << name << ": " << messages.join(' ').toStdString();
        EXPECT_EQ(dialog->windowTitle(), QFileInfo(QString::fromStdString(path)).fileName() + " - Corvane");
    }
    ASSERT_EQ(dialog->QuickOpenSlots().size(), 3u);
    // Key 3 opens the first dropped file again.
    VQPlayerHandle* before = dialog->VideoWnd()->player;
    QTest::keyClick(dialog.get(), Qt::Key_3);
    EXPECT_NE(dialog->VideoWnd()->player, before);
    EXPECT_EQ(dialog->QuickOpenSlots()[0], names[0]);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DemoClipTest, QuickOpenSlotsHoldTheLastFilesOpened)
{
    const std::string second = MakeClip("app_demo_b", 2);
    ASSERT_FALSE(second.empty());
    ASSERT_EQ(dialog->OpenPath(clip), 1);
    ASSERT_EQ(dialog->OpenPath(second), 1);
    ASSERT_EQ(dialog->QuickOpenSlots().size(), 2u);
    EXPECT_EQ(dialog->QuickOpenSlots()[0], second);
    EXPECT_EQ(dialog->QuickOpenSlots()[1], clip);
    // The browse button tells which file each digit opens; the title bar
    // names the file open.
    EXPECT_EQ(Control<QWidget>(1027)->toolTip(),
              QString::fromStdString("1: " + second + "\n2: " + clip));
    EXPECT_EQ(dialog->windowTitle(),
              QFileInfo(QString::fromStdString(second)).fileName() + " - Corvane");
    // Each open attaches a seeker player on the file for the preview.
    ASSERT_NE(dialog->SeekerWnd()->Preview()->seeker, nullptr);
    int64_t duration = 0;
    VQPlayerGetDuration(dialog->SeekerWnd()->Preview()->seeker, &duration);
    EXPECT_GT(duration, 1000);
    EXPECT_LE(duration, 2100);

    // Key 2 (main row, then keypad) opens the file of slot 2, which becomes slot 1.
    VQPlayerHandle* before = dialog->VideoWnd()->player;
    QTest::keyClick(dialog.get(), Qt::Key_2);
    EXPECT_NE(dialog->VideoWnd()->player, before);
    EXPECT_EQ(dialog->QuickOpenSlots()[0], clip);
    int64_t openedDuration = 0;
    VQPlayerGetDuration(dialog->VideoWnd()->player, &openedDuration);
    EXPECT_GT(openedDuration, 5000);
    QTest::keyClick(dialog.get(), Qt::Key_2, Qt::KeypadModifier);
    EXPECT_EQ(dialog->QuickOpenSlots()[0], second);
    // An empty slot leaves the player alone.
    before = dialog->VideoWnd()->player;
    QTest::keyClick(dialog.get(), Qt::Key_7);
    EXPECT_EQ(dialog->VideoWnd()->player, before);
}

TEST_F(DemoClipTest, FeedingAStreamReplacesTheOpenFileOnScreen)
{
    dialog->move(0, 0);
    ASSERT_EQ(dialog->OpenPath(clip), 1);
    VQVideoWnd* video = dialog->VideoWnd();
    int64_t position = 0;
    ASSERT_TRUE(waitFor([&] { return VQPlayerGetPosition(video->player, &position), position >= 500; }, 20000));
    Click(1006);
    const QImage before = grabVideoArea(video);
    const std::string stream = makeLongStream(std::string(VQ_BINARY_DIR) + "/app_feed_" +
                                              std::to_string(::getpid()) + ".ts");
    made.push_back(stream);
    nextFile = QString::fromStdString(stream);
    Click(1015);
    EXPECT_EQ(video->player, nullptr);
    QImage during;
    EXPECT_TRUE(waitFor([&] { return during = grabVideoArea(video), meanDifference(before, during) > 16.0; },
                        20000))
        << "the open file's picture stays on screen";
    before.save(QString::fromStdString(std::string(VQ_BINARY_DIR) + "/corvane_before_feed.png"));
    during.save(QString::fromStdString(std::string(VQ_BINARY_DIR) + "/corvane_feed.png"));
}

TEST_F(DemoClipTest, ZoomWhilePausedRedrawsAtOnceOnScreen)
{
    OpenPaused();
    VQVideoWnd* video = dialog->VideoWnd();
    const QImage whole = grabVideoArea(video);
    Click(1023);
    const QPoint from(video->width() / 4, video->height() / 4);
    const QPoint to(video->width() * 3 / 4, video->height() * 3 / 4);
    QTest::mousePress(video, Qt::LeftButton, {}, from);
    QTest::mouseMove(video, to);
    QImage shot;
    EXPECT_TRUE(waitFor([&] { return shot = grabVideoArea(video), greenPixels(shot) > video->width() / 2; },
                        10000))
        << "no green frame while dragging";
    QTest::mouseRelease(video, Qt::LeftButton, {}, to);
    EXPECT_TRUE(waitFor([&] { return shot = grabVideoArea(video), meanDifference(whole, shot) > 16.0; }, 10000))
        << "the picture is not zoomed";
    shot.save(QString::fromStdString(std::string(VQ_BINARY_DIR) + "/corvane_zoomed.png"));
    const QImage zoomed = shot;
    Click(1023); // unticked: the whole picture again
    // Back to the whole picture: much nearer it than the zoomed one (not
    // pixel for pixel what the first grab caught).
    EXPECT_TRUE(waitFor([&] {
        shot = grabVideoArea(video);
        return 2.0 * meanDifference(whole, shot) < meanDifference(zoomed, shot);
    }, 10000)) << "the picture stays zoomed";
}

TEST_F(DemoClipTest, PlayAtTheEndStartsAgain)
{
    const std::string shortClip = MakeClip("app_demo_end", 1);
    ASSERT_FALSE(shortClip.empty());
    ASSERT_EQ(dialog->OpenPath(shortClip), 1);
    VQVideoWnd* video = dialog->VideoWnd();
    ASSERT_TRUE(waitFor([&] { return video->atEnd; }, 20000)) << "no end of stream";
    int64_t position = 0;
    VQPlayerGetPosition(video->player, &position);
    EXPECT_GT(position, 500);
    Click(1005);
    EXPECT_FALSE(video->atEnd);
    EXPECT_TRUE(waitFor([&] { return VQPlayerGetPosition(video->player, &position), position < 500; }, 10000))
        << "position " << position;
}
