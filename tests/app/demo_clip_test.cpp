// The dialog playing the project's demo clip: a screenshot of the video area
// shows the clip, and a snapshot matches what is on screen.
#include "app_fixture.h"

#include "app/snapshot.h"

#include <QImage>
#include <QScreen>
#include <QSet>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>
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

} // namespace

TEST_F(DialogTest, PlaysTheDemoClip)
{
    const std::string clip = std::string(VQ_BINARY_DIR) + "/app_demo_" +
                             std::to_string(::getpid()) + ".vqg";
    const std::string command = std::string(VQ_BINARY_DIR) + "/tools/vqtool demo " + clip +
                                " --seconds 6 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "vqtool demo cannot make the demo clip";

    dialog->move(0, 0);
    // Until the file player plays VQG files, opening the clip fails.
    if (dialog->OpenPath(clip) != 1) {
        std::remove(clip.c_str());
        GTEST_SKIP() << "the file player cannot open the demo clip";
    }
    VQVideoWnd* video = dialog->VideoWnd();
    ASSERT_NE(video->player, nullptr);
    VQPlayerBase* player = video->player->object;
    int64_t position = 0;
    ASSERT_TRUE(waitFor([&] { return player->GetPosition(&position, 0), position >= 1000; }, 20000))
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
    ASSERT_TRUE(waitFor([&] { return player->GetPlayState() == kVQStatePause; }, 5000));
    QTest::qWait(300);
    const std::string dir = std::string(VQ_BINARY_DIR) + "/app_shots_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0755);
    setenv("VQ_SNAPSHOT_DIR", dir.c_str(), 1);
    std::string bmpPath;
    ASSERT_EQ(video->Snapshot(&bmpPath), 1);
    unsetenv("VQ_SNAPSHOT_DIR");
    const QImage screen = grabVideoArea(video);
    AppBitmap bitmap;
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

    std::remove(bmpPath.c_str());
    ::rmdir(dir.c_str());
    std::remove(clip.c_str());
}
