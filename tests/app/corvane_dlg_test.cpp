// The main dialog driven with QTest: controls and captions, requests that
// reach the player, read-outs, keys, file commands and full screen.
#include "app_fixture.h"

#include "app/corvane_texts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Puts the process id before the name, so process 42 gets "42_clip.ts" and test processes running
// side by side do not share files. Two uses of one name within a process do share a file, which is
// why the tests here pick different names and remove what they create.
std::string tempPath(const char* name)
{
    return std::string(::testing::TempDir()) + "/" + std::to_string(::getpid()) + "_" + name;
}

// Replaces whatever the file held. The stream is a temporary that is flushed and closed at the end
// of the statement, so the bytes are on file when the caller clicks a button that reads it. Zero
// bytes inside the string are written too. A failed write is not reported.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

// Pins the dialog as it stands before any player exists. Controls are looked up by object name,
// which is the decimal text of the id, so renumbering a control makes Control return null here.
TEST_F(DialogTest, ControlsCarryTheirIdsAndCaptions)
{
    struct Case {
        int id;
        const char* caption;
    };
    const Case buttons[] = {
        {1005, "播放"}, {1006, "暂停"}, {1007, "步进"}, {1008, "慢进"},
        {1009, "快进"}, {1010, "步退"}, {1011, "慢退"}, {1012, "快退"},
        {1015, "选择TS流文件"}, {1020, "快照"}, {1023, "放大"}, {1024, "子区域"},
        {1025, "导航"}, {1026, "转换vqg"}, {1027, "浏览..."}, {2, "退出"},
    };
    for (const Case& c : buttons) {
        auto* button = Control<QAbstractButton>(c.id);
        ASSERT_NE(button, nullptr) << c.id;
        EXPECT_EQ(button->text(), QString::fromUtf8(c.caption)) << c.id;
    }
    // The loop above found these three as plain abstract buttons; asking for QCheckBox pins the
    // concrete type, because findChild returns null when the type does not match.
    for (int id : {1023, 1024, 1025})
        EXPECT_NE(Control<QCheckBox>(id), nullptr) << id;
    EXPECT_EQ(dialog->windowTitle(), "Corvane");
    // The initial text has no milliseconds. They appear with the first UpdatePosition, as
    // PositionReadoutAndSeek expects.
    EXPECT_EQ(Control<QLabel>(1014)->text(), "00:00:00/00:00:00");
    EXPECT_EQ(Control<QLabel>(1019)->text(), QString::fromUtf8("音量: 0"));
    EXPECT_EQ(Control<QLabel>(1021)->text(), QString::fromUtf8("播放状态: 暂停  速度: 1"));
    EXPECT_EQ(Control<QSlider>(1013)->maximum(), 1000);
    EXPECT_EQ(Control<QSlider>(1018)->maximum(), 100);
    EXPECT_NE(dialog->findChild<QWidget*>("1001"), nullptr);
    EXPECT_NE(dialog->findChild<QWidget*>("1028"), nullptr);
    // A child's geometry is given in its parent's coordinates, so being equal to the parent's rect
    // means that the video window fills the placeholder exactly, with no offset.
    EXPECT_EQ(dialog->VideoWnd()->parentWidget(), dialog->Placeholder());
    EXPECT_EQ(dialog->VideoWnd()->geometry(), dialog->Placeholder()->rect());
}

// Resizes the dialog to a small, a large and a middling size and collects the rectangle of every
// listed control. Comparing each new rectangle with those already taken covers every pair once.
TEST_F(DialogTest, LayoutGivesTheVideoTheSpaceAndKeepsEveryControlReachable)
{
    const int ids[] = {1013, 1014, 1028, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1023,
                       1024, 1025, 1020, 1027, 1015, 1026, 1019, 1018, 1021, 2};
    const QSize sizes[] = {{500, 400}, {1200, 900}, {800, 600}};
    for (const QSize& size : sizes) {
        dialog->resize(size);
        // The window system may apply a resize later, so the test waits for the size and then
        // delivers the posted layout events. Without both steps the rectangles below could belong
        // to the previous size.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->size() == size; }, 10000)) << size.width();
        QCoreApplication::sendPostedEvents();
        const QRect area = dialog->rect();
        std::vector<QRect> taken;
        for (int id : ids) {
            auto* control = Control<QWidget>(id);
            ASSERT_NE(control, nullptr) << id;
            EXPECT_TRUE(control->isVisible()) << id;
            // Controls may sit inside other widgets, so their rectangles are mapped to dialog
            // coordinates; containment and overlap mean nothing between different coordinate
            // systems.
            const QRect r(control->mapTo(dialog.get(), QPoint(0, 0)), control->size());
            EXPECT_TRUE(area.contains(r)) << id << " at " << size.width();
            // Captions are not cut: buttons are at least as wide as theirs.
            EXPECT_GE(r.width(), control->minimumWidth()) << id;
            for (const QRect& other : taken)
                EXPECT_FALSE(r.intersects(other)) << id << " overlaps at " << size.width();
            taken.push_back(r);
        }
        // The video area and its window take what the controls leave.
        QWidget* placeholder = dialog->Placeholder();
        EXPECT_EQ(dialog->VideoWnd()->geometry(), placeholder->rect());
        auto* time = Control<QLabel>(1014);
        EXPECT_GE(time->width(), time->fontMetrics().horizontalAdvance(time->text()));
        // The placeholder's pos() is relative to its own parent, so this comparison with dialog
        // coordinates holds as long as the placeholder is a direct child of the dialog.
        for (const QRect& r : taken)
            EXPECT_FALSE(r.intersects(QRect(placeholder->pos(), placeholder->size())));
        // At 800 x 600 the video area must be wider than 720 and higher than 440, so all rows of
        // controls together may use less than 160 pixels of height at any of the sizes.
        EXPECT_GT(placeholder->width(), size.width() * 9 / 10);
        EXPECT_GT(placeholder->height(), size.height() - 160);
    }
}

// Maximising and minimising are carried out by a window manager, so without one these waits would
// run out. The environment variable says that one is there; otherwise the test is skipped and not
// failed.
TEST_F(DialogTest, MaximisedAndMinimisedUnderAWindowManager)
{
    if (!std::getenv("VQ_APP_WINDOW_MANAGER"))
        GTEST_SKIP() << "runs under a window manager (its .WindowManager test)";
    AdoptFake();
    // Maximised, the video area takes the screen's space.
    dialog->showMaximized();
    const QSize screen = dialog->screen()->availableGeometry().size();
    // The maximised flag can be set before the new size arrives, so the wait asks for both.
    // Measuring on the flag alone could read the old layout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isMaximized() && dialog->width() > screen.width() * 9 / 10; },
                                10000));
    QCoreApplication::sendPostedEvents();
    EXPECT_GT(dialog->Placeholder()->width(), screen.width() * 9 / 10);
    EXPECT_GT(dialog->Placeholder()->height(), dialog->height() - 160);
    EXPECT_EQ(dialog->VideoWnd()->size(), dialog->Placeholder()->size());
    // The navigation window, a tool window of the dialog, goes with it
    // when the dialog is minimised.
    Control<QCheckBox>(1025)->setChecked(true);
    VQNavWindow* window = dialog->VideoWnd()->navigation.Window();
    // The window must have been exposed first; otherwise the wait for it to be hidden would
    // succeed at once on a window that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    dialog->showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->windowHandle()->isExposed(); }, 10000))
        << "the navigation window floats on";
}

// Runs the buttons as one sequence on one player. A row's expected speed depends on the rows
// before it, so rows cannot be reordered or dropped on their own.
TEST_F(DialogTest, ButtonsReachThePlayer)
{
    FakePlayer* fake = AdoptFake();
    // Adopting the fake leaves a step forward as its last request. Other tests use this value as
    // the sign that nothing has been requested since.
    EXPECT_EQ(fake->requestedState, kVQStateStepForward);
    struct Step {
        int id;
        int32_t state;
        int32_t speed;
    };
    // Fast doubles from 2 up to 16 and then wraps to 2. Pause keeps the speed, so fast at 4,
    // pause, fast gives 8. Changing to reverse fast starts at 2 again, and a single step puts the
    // speed back to 1, which the following pause keeps.
    const Step steps[] = {
        {1005, kVQStatePlay, 1},        {1009, kVQStateFast, 2},
        {1009, kVQStateFast, 4},        {1006, kVQStatePause, 4},
        {1009, kVQStateFast, 8},        {1009, kVQStateFast, 16},
        {1009, kVQStateFast, 2},        {1009, kVQStateFast, 4},
        {1009, kVQStateFast, 8},        {1012, kVQStateReverseFast, 2},
        {1012, kVQStateReverseFast, 4}, {1008, kVQStateSlow, 2},
        {1011, kVQStateReverseSlow, 2}, {1007, kVQStateStepForward, 1},
        {1006, kVQStatePause, 1},       {1010, kVQStateStepBack, 1},
    };
    for (const Step& step : steps) {
        Click(step.id);
        EXPECT_EQ(fake->requestedState, step.state) << step.id;
        EXPECT_EQ(fake->requestedSpeed, step.speed) << step.id;
    }
}

// AdoptFake is not called, so the window's player is null. The clicks must neither crash nor
// create a player, and the time text keeps its initial form.
TEST_F(DialogTest, ButtonsWithoutAPlayerDoNothing)
{
    for (int id : {1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1020})
        Click(id);
    EXPECT_EQ(dialog->VideoWnd()->player, nullptr);
    EXPECT_EQ(Control<QLabel>(1014)->text(), "00:00:00/00:00:00");
}

TEST_F(DialogTest, SpaceTogglesPauseAndPlay)
{
    FakePlayer* fake = AdoptFake();
    Click(1009);
    Click(1009); // Fast at 4
    // A click changes what is requested, while state is what the player reports about itself. The
    // test sets it by hand, as if the player had carried the request out, so that Space has a
    // running player to pause.
    fake->state = kVQStateFast;
    QTest::keyClick(dialog.get(), Qt::Key_Space);
    EXPECT_EQ(fake->requestedState, kVQStatePause);
    // Pausing keeps the speed of 4, while the resume below goes back to normal play at 1 and not
    // to fast.
    EXPECT_EQ(fake->requestedSpeed, 4);
    fake->state = kVQStatePause;
    // Space on a focused button toggles too, and does not press the button.
    auto* exitButton = Control<QAbstractButton>(2);
    // The exit button is the telling choice: a real press of it would hide the dialog, which the
    // visibility check below would catch.
    exitButton->setFocus();
    QTest::keyClick(exitButton, Qt::Key_Space);
    EXPECT_EQ(fake->requestedState, kVQStatePlay);
    EXPECT_EQ(fake->requestedSpeed, 1);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->VideoWnd()->state, kVQStatePlay);
}

// Walks through the keyboard shortcuts on one player: steps and speeds, seeks, mute and full
// screen. The duration is set first because seeks are limited by it.
TEST_F(DialogTest, PlayerKeysOfOtherPlayers)
{
    FakePlayer* fake = AdoptFake();
    fake->durationMs = 200000;
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int32_t state;
        int32_t speed;
    } requests[] = {
        {Qt::Key_Right, Qt::NoModifier, kVQStateStepForward, 1},
        {Qt::Key_Left, Qt::NoModifier, kVQStateStepBack, 1},
        {Qt::Key_BracketRight, Qt::NoModifier, kVQStateFast, 2},
        {Qt::Key_BracketRight, Qt::NoModifier, kVQStateFast, 4},
        {Qt::Key_BracketLeft, Qt::NoModifier, kVQStateSlow, 2},
        {Qt::Key_Right, Qt::KeypadModifier, kVQStateStepForward, 1},
    };
    for (const auto& r : requests) {
        // Cleared so that a request left by an earlier row cannot satisfy this one. The first row
        // needs this most, as it expects the step forward that adopting the fake has already
        // requested.
        fake->requestedState = 0;
        QTest::keyClick(dialog.get(), r.key, r.mods);
        EXPECT_EQ(fake->requestedState, r.state) << r.key;
        EXPECT_EQ(fake->requestedSpeed, r.speed) << r.key;
    }
    // A held key repeats its step.
    fake->requestedState = 0;
    // The last argument marks the event as an auto-repeat, which a key click does not produce.
    // sendEvent delivers it before returning, so the event can live on the stack and the result
    // can be checked on the next line.
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(dialog.get(), &repeated);
    EXPECT_EQ(fake->requestedState, kVQStateStepBack);

    // Shift and an arrow seek 5 s, kept inside the file.
    const struct {
        Qt::Key key;
        int64_t position;
        int64_t seek;
    } seeks[] = {{Qt::Key_Right, 10000, 15000}, {Qt::Key_Left, 10000, 5000},
                 {Qt::Key_Left, 2000, 0},       {Qt::Key_Right, 198000, 200000}};
    // The target is the position plus or minus 5000 ms, limited to 0 and the duration. From 2000 a
    // step left would be -3000 and becomes 0; from 198000 a step right would be 203000 and becomes
    // 200000.
    for (const auto& c : seeks) {
        fake->positionMs = c.position;
        QTest::keyClick(dialog.get(), c.key, Qt::ShiftModifier);
        // Calling back() on an empty vector is undefined, so a missing seek has to end the test
        // here.
        ASSERT_FALSE(fake->seeks.empty());
        EXPECT_EQ(fake->seeks.back(), c.seek) << c.position;
    }

    // M mutes and gives the volume back.
    dialog->SetVolume(60, false);
    QTest::keyClick(dialog.get(), Qt::Key_M);
    EXPECT_EQ(Control<QLabel>(1019)->text(), QString::fromUtf8("音量: 0"));
    QTest::keyClick(dialog.get(), Qt::Key_M);
    EXPECT_EQ(Control<QLabel>(1019)->text(), QString::fromUtf8("音量: 60"));

    // F and a double click toggle full screen.
    QTest::keyClick(dialog.get(), Qt::Key_F);
    EXPECT_TRUE(dialog->IsFullScreen());
    QTest::keyClick(dialog.get(), Qt::Key_F);
    EXPECT_FALSE(dialog->IsFullScreen());
    VQVideoWnd* video = dialog->VideoWnd();
    QTest::mouseDClick(video, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(dialog->IsFullScreen());
    QTest::mouseDClick(video, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(dialog->IsFullScreen());
    EXPECT_TRUE(messages.isEmpty());
}

// Covers two ways to open a file. The path is never created, so the failure message that names it
// is the evidence that the dialog tried to open it.
TEST_F(DialogTest, DroppedFilesOpenAndFileDialogsRememberTheFolder)
{
    const std::string path = tempPath("dropped.vqg");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    // The drag events hold a pointer to the mime data and do not own it, so data has to outlive
    // both of them.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &drop);
    ASSERT_EQ(messages.size(), 1); // the file does not exist: it was tried
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(path)));

    // A drop leaves the remembered folder empty. Choosing a file through the dialog sets it, even
    // though opening that file fails.
    EXPECT_TRUE(dialog->LastFolder().isEmpty());
    nextFile = QString::fromStdString(path);
    Click(1027);
    EXPECT_EQ(dialog->LastFolder(), QFileInfo(nextFile).absolutePath());
}

TEST_F(DialogTest, PositionReadoutAndSeek)
{
    FakePlayer* fake = AdoptFake();
    struct Case {
        int64_t positionMs;
        int64_t durationMs;
        const char* text;
        int slider;
    };
    // The slider runs from 0 to 1000 and is worked out from whole seconds: 59999 of 61000 ms gives
    // 59 * 1000 / 61 = 967, where milliseconds would give 983. An unknown duration of 0 gives 0
    // instead of a division by zero. Hours go on past 24 and may take three digits.
    const Case cases[] = {
        {0, 0, "00:00:00.000/00:00:00.000", 0},
        {59999, 61000, "00:00:59.999/00:01:01.000", 967},
        {3723500, 7384000, "01:02:03.500/02:03:04.000", 504},
        {90061000, 360000000, "25:01:01.000/100:00:00.000", 250},
    };
    auto* text = Control<QLabel>(1014);
    auto* slider = Control<QSlider>(1013);
    for (const Case& c : cases) {
        fake->positionMs = c.positionMs;
        fake->durationMs = c.durationMs;
        dialog->UpdatePosition();
        EXPECT_EQ(text->text(), c.text);
        EXPECT_EQ(slider->value(), c.slider) << c.text;
    }

    // With no duration a slider position cannot be turned into a time, so moving the thumb must
    // not seek.
    fake->durationMs = 0;
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_TRUE(fake->seeks.empty());
    fake->durationMs = 200000;
    // Setting the value from code must not seek, otherwise the periodic read-out would disturb
    // playback; the count of one below proves it. The page step then moves to 10, and 10 * 200000
    // / 1000 = 2000 ms.
    slider->setValue(0);
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd); // page step 10
    ASSERT_EQ(fake->seeks.size(), 1u);
    EXPECT_EQ(fake->seeks[0], 2000);

    // While the thumb is dragged the read-out leaves the slider alone.
    slider->setSliderDown(true);
    slider->setSliderPosition(500);
    EXPECT_EQ(fake->seeks.back(), 100000);
    fake->positionMs = 20000;
    dialog->UpdatePosition();
    EXPECT_EQ(slider->sliderPosition(), 500);
    slider->setSliderDown(false); // the thumb's final position seeks again
    EXPECT_EQ(fake->seeks.back(), 100000);
    dialog->UpdatePosition();
    EXPECT_EQ(slider->value(), 100);

    // A click jumps to the clicked place.
    const size_t before = fake->seeks.size();
    // Three quarters of the width stands for about 150000 ms. The tolerance of 12000 ms, 60 slider
    // steps, leaves room for the thumb and the margins of the style. A plain page step from 100
    // would land near 22000 and fail.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, slider->height() / 2));
    // Asks for more seeks, not exactly one, because a press and a release may both seek.
    ASSERT_GT(fake->seeks.size(), before);
    EXPECT_NEAR(static_cast<double>(fake->seeks.back()), 150000.0, 12000.0);
    dialog->UpdatePosition();
}

// Checks both directions without a player: moving the slider updates the label, and SetVolume
// updates slider and label together.
TEST_F(DialogTest, VolumeFollowsSliderAndOpen)
{
    auto* slider = Control<QSlider>(1018);
    slider->setValue(37);
    EXPECT_EQ(Control<QLabel>(1019)->text(), QString::fromUtf8("音量: 37"));
    dialog->SetVolume(100, false);
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(Control<QLabel>(1019)->text(), QString::fromUtf8("音量: 100"));
}

TEST_F(DialogTest, StateReportsReachTheReadout)
{
    const struct {
        int32_t state;
        int32_t speed;
        const char* text;
    } cases[] = {
        {kVQStatePlay, 1, "播放状态: 播放  速度: 1"},
        {kVQStateFast, 8, "播放状态: 快放  速度: 8"},
        {kVQStateSlow, 2, "播放状态: 慢放  速度: 2"},
        {kVQStateStepForward, 1, "播放状态: 帧进  速度: 1"},
        {kVQStateReverse, 1, "播放状态: 倒放  速度: 1"},
        {kVQStateReverseFast, 4, "播放状态: 倒快放  速度: 4"},
        {kVQStateReverseSlow, 16, "播放状态: 倒慢放  速度: 16"},
        {kVQStateStepBack, 1, "播放状态: 帧退  速度: 1"},
        {kVQStatePause, 1, "播放状态: 暂停  速度: 1"},
        {kVQStateIdle, 1, "播放状态: 暂停  速度: 1"},
    };
    // Idle shares the caption of pause, and the speed is shown as reported, also for states where
    // it is 1.
    VQVideoWnd* video = dialog->VideoWnd();
    for (const auto& c : cases) {
        // As the player's worker reports it: posted, shown on the GUI thread.
        video->OnStateChanged(0, c.state, 1, c.speed, 0);
        // Naming the receiver delivers the events posted to the video window at once, so the label
        // can be checked without running the event loop.
        QCoreApplication::sendPostedEvents(video);
        EXPECT_EQ(Control<QLabel>(1021)->text(), QString::fromUtf8(c.text));
    }
}

// One filter is recorded per command, in click order: open, feed, convert. The indexes below
// depend on that order.
TEST_F(DialogTest, FileDialogsUseTheFilters)
{
    nextFile = "";
    Click(1027);
    Click(1015);
    Click(1026);
    ASSERT_EQ(filters.size(), 3);
    EXPECT_EQ(filters[0], CorvaneText::OpenFilter());
    EXPECT_EQ(filters[1], QString::fromUtf8("TS流文件( *.ts)"));
    EXPECT_EQ(filters[2], QString::fromUtf8("TS流文件( *.ts);;AVS文件( *.es);;AVS文件( *.avs)"));
    EXPECT_TRUE(messages.isEmpty());
}

// Every kind of file the engine opens is listed, whatever the case of its
// name, matched as strictly as any file dialog does (case-sensitively);
// "All files" takes any name, one without an extension too.
TEST_F(DialogTest, OpenFilterListsEveryKindInAnyCase)
{
    // Qt separates the entries of a filter by a double semicolon, so this gives one string per
    // line of the file dialog's list.
    const QStringList entries = CorvaneText::OpenFilter().split(QStringLiteral(";;"));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("Media files(")));
    EXPECT_TRUE(entries[1].startsWith(QStringLiteral("VQG files(")));
    EXPECT_TRUE(entries[2].startsWith(QStringLiteral("All files(")));
    // Tries a name against the patterns between the first opening and the last closing bracket.
    // For "X( *.ts)" the brackets are at 1 and 7, so 5 characters are cut out, and skipping empty
    // parts drops the leading space. The expression covers the whole name and respects case, so
    // "*.mp4" does not match "X.MP4" and both spellings must be listed.
    const auto matches = [](const QString& entry, const QString& name) {
        const int open = entry.indexOf('(');
        const QStringList patterns =
            entry.mid(open + 1, entry.lastIndexOf(')') - open - 1).split(' ', Qt::SkipEmptyParts);
        for (const QString& pattern : patterns)
            if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(name).hasMatch())
                return true;
        return false;
    };
    const char* const media[] = {"a.vqg", "a.VQG", "a.avi", "X.AVI", "a.mkv", "X.MKV", "a.mka", "a.mp4",
                                 "X.MP4", "a.mov", "X.MOV", "a.m4v", "a.m4a", "a.3gp", "a.ts", "X.TS",
                                 "a.m2ts", "X.M2TS", "a.mts", "X.MTS", "a.trp", "a.mpg", "X.MPG", "a.mpeg",
                                 "a.vob", "X.VOB", "a.m2p", "a.h264", "a.264", "a.h265", "a.m2v", "a.mpv",
                                 "a.avs", "X.AVS"};
    for (const char* name : media)
        EXPECT_TRUE(matches(entries[0], QString::fromLatin1(name))) << name;
    EXPECT_FALSE(matches(entries[0], QStringLiteral("notes.txt")));
    EXPECT_TRUE(matches(entries[1], QStringLiteral("X.VQG")));
    EXPECT_FALSE(matches(entries[1], QStringLiteral("a.mp4")));
    // The name without a dot rules out "*.*" as the pattern for all files, because that pattern
    // needs a dot; a bare "*" takes it.
    for (const char* name : {"a.Mp4", "no_extension", "notes.txt"})
        EXPECT_TRUE(matches(entries[2], QString::fromLatin1(name))) << name;
}

// A file can fail while it plays (its decoder cannot be made, no picture
// decodes): the reason is shown once, and the window goes on answering.
TEST_F(DialogTest, PlaybackFailureIsShownOnce)
{
    FakePlayer* fake = AdoptFake();
    // UpdatePosition is where a failure is noticed, so a first call without one must stay silent.
    // The three calls after the failure is set stand for repeated polling, which must not repeat
    // the message.
    dialog->UpdatePosition();
    EXPECT_TRUE(messages.isEmpty());
    fake->failure = kVQPlayerFailNoDecoder;
    for (int i = 0; i < 3; ++i)
        dialog->UpdatePosition();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8("无法播放 ")));
    EXPECT_TRUE(messages[0].contains(QString::fromUtf8(VQPlayerFailureText(kVQPlayerFailNoDecoder))))
        << messages[0].toStdString();
    // A failure does not destroy the player; it stays adopted, and the read-out goes on working: 2
    // * 1000 / 10 = 200 on the slider.
    EXPECT_NE(dialog->VideoWnd()->player, nullptr);
    // The controls still reach the player.
    fake->positionMs = 2000;
    fake->durationMs = 10000;
    dialog->UpdatePosition();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(Control<QSlider>(1013)->value(), 200);
}

TEST_F(DialogTest, FeedingANonTransportStreamSaysSo)
{
    const std::string path = tempPath("not_ts.ts");
    std::string bytes(1000, '\0');
    // Transport stream packets are 188 bytes long and begin with 0x47. The first three starts are
    // right and the fourth, at 3 * 188 = 564, is wrong, so a check that stops after three packets
    // would accept this file.
    bytes[0] = bytes[188] = bytes[376] = 0x47;
    bytes[564] = 0x20;
    writeFile(path, bytes);
    nextFile = QString::fromStdString(path);
    Click(1015);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QString::fromUtf8("这不是一个TS流文件 !"));
    // The feeder still runs on it (and finds nothing to play).
    dialog->FeedThread().Stop();
    EXPECT_EQ(dialog->FeederJob().path, path);
    std::remove(path.c_str());
}

// A fed stream that cannot be played says why once its feed has ended.
TEST_F(DialogTest, FeedingAStreamThatCannotBePlayedSaysWhy)
{
    const std::string path = tempPath("missing.ts");
    // Makes sure that no file of this name is left over, since the test is about a path that
    // cannot be opened.
    std::remove(path.c_str());
    nextFile = QString::fromStdString(path);
    Click(1015);
    ASSERT_EQ(messages.size(), 1); // not a transport stream
    // The first message comes straight from the click. The reason is known when the feed has
    // ended, so it arrives through the event loop and has to be waited for.
    ASSERT_TRUE(WaitForMessages(2));
    EXPECT_TRUE(messages[1].startsWith(QString::fromUtf8("无法播放 ") + nextFile)) << messages[1].toStdString();
    EXPECT_TRUE(messages[1].contains(QStringLiteral("cannot be opened"))) << messages[1].toStdString();
    dialog->UpdatePosition();
    EXPECT_EQ(messages.size(), 2); // said once
}

// The input holds no stream at all, so the conversion must report failure. If success were judged
// by an output file being there, the stale file written below would turn this into a false
// success.
TEST_F(DialogTest, ConversionThatProducesNothingReportsFailure)
{
    const std::string path = tempPath("garbage.es");
    writeFile(path, std::string(3000, 'x'));
    writeFile(path + ".vqg", "stale"); // a file of an earlier run does not count
    nextFile = QString::fromStdString(path);
    Click(1026);
    ASSERT_TRUE(WaitForMessages(1));
    // The stale output also raises the question about replacing it; the fixture answers yes by
    // default, which lets the conversion run.
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(messages[0], QString::fromUtf8("转换失败 !"));
    std::remove(path.c_str());
    std::remove((path + ".vqg").c_str());
}

TEST_F(DialogTest, EmptyQuickOpenSlotLeavesThePlayerAlone)
{
    FakePlayer* fake = AdoptFake();
    VQPlayerHandle* before = dialog->VideoWnd()->player;
    EXPECT_TRUE(dialog->QuickOpenSlots().empty());
    // Digits of the main row and of the keypad are told apart by a modifier, so both forms are
    // pressed.
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::KeypadModifier)}) {
        for (Qt::Key key : {Qt::Key_1, Qt::Key_5, Qt::Key_9, Qt::Key_0})
            QTest::keyClick(dialog.get(), key, mods);
    }
    // An unchanged handle shows that no file was opened, and the unchanged last request shows that
    // the keys did not reach the player either.
    EXPECT_EQ(dialog->VideoWnd()->player, before);
    EXPECT_EQ(fake->requestedState, kVQStateStepForward);
}

// Tries to open a series of unplayable files while a player is present. For each one the message
// must give the fitting reason, and player, volume and quick-open slots must stay as they were.
TEST_F(DialogTest, AFileThatCannotBePlayedIsExplainedAndTheCurrentFileStays)
{
    std::ifstream fixture(std::string(VQ_SOURCE_DIR) + "/tests/data/app_h264_10f.ts",
                          std::ios::binary);
    // Without the fixture the stream case would be written as an empty file and fail for a
    // different reason, so the test stops here.
    ASSERT_TRUE(fixture.good());
    const struct {
        const char* name;
        std::string bytes;
        bool create;
        const char* reason;
    } cases[] = {
        {"missing.vqg", "", false, "no such file"},
        {"empty.vqg", "", true, "the file is empty"},
        {"text.mp4", std::string(4000, 't'), true, "unrecognised format"},
        // Three packets of a transport stream: its tables, no picture.
        {"stream.ts", std::string(std::istreambuf_iterator<char>(fixture), {}).substr(0, 3 * 188), true,
         "no reader accepts"},
    };
    // Files ffmpeg makes: FFV1 video in AVI (no decoder for it) and an
    // MP4 cut off before its index.
    const std::string avi = tempPath("mpeg4.avi");
    const std::string mp4 = tempPath("full.mp4");
    // Both clips have to be made, as the commands are joined by "&&". When ffmpeg is missing or
    // lacks an encoder the flag is false, and the two cases that need these files are left out
    // without failing the test.
    const bool ffmpeg =
        std::system(("ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v ffv1 '" +
                     avi + "' && ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 "
                     "-c:v libx264 -f mp4 '" + mp4 + "'").c_str()) == 0;
    std::string truncated;
    if (ffmpeg) {
        std::ifstream in(mp4, std::ios::binary);
        // By default ffmpeg writes the index of an MP4 at the end, so keeping the first 4000 bytes
        // loses it.
        truncated = std::string(std::istreambuf_iterator<char>(in), {}).substr(0, 4000);
    }
    std::remove(mp4.c_str());
    FakePlayer* fake = AdoptFake();
    VQPlayerHandle* before = dialog->VideoWnd()->player;
    // A volume other than the initial 0, so that the last check can tell whether a failed open has
    // reset it.
    dialog->SetVolume(40, false);
    for (const auto& c : cases) {
        const std::string path = tempPath(c.name);
        if (c.create)
            writeFile(path, c.bytes);
        // Cleared for each case, so that a size of 1 counts the message of this attempt alone.
        messages.clear();
        nextFile = QString::fromStdString(path);
        Click(1027);
        ASSERT_EQ(messages.size(), 1) << c.name;
        EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8("无法播放 ") + nextFile)) << c.name;
        EXPECT_TRUE(messages[0].contains(c.reason)) << messages[0].toStdString();
        EXPECT_EQ(dialog->VideoWnd()->player, before) << c.name;
        std::remove(path.c_str());
    }
    if (ffmpeg) {
        const struct {
            std::string path;
            const char* reason;
        } made[] = {{avi, "no decoder"}, {tempPath("cut.mp4"), "no reader accepts"}};
        writeFile(made[1].path, truncated);
        for (const auto& m : made) {
            messages.clear();
            nextFile = QString::fromStdString(m.path);
            Click(1027);
            ASSERT_EQ(messages.size(), 1) << m.path;
            EXPECT_TRUE(messages[0].contains(m.reason)) << messages[0].toStdString();
            EXPECT_EQ(dialog->VideoWnd()->player, before);
            std::remove(m.path.c_str());
        }
    }
    EXPECT_EQ(fake->requestedState, kVQStateStepForward);
    // Files that failed to open must not be offered for quick opening.
    EXPECT_TRUE(dialog->QuickOpenSlots().empty());
    EXPECT_EQ(Control<QLabel>(1019)->text(), QString::fromUtf8("音量: 40"));
}

// Opens the navigation window and the sub-views first, so that exit has something to tear down.
// The exit button hides the dialog without deleting it, which is why its members can still be
// examined afterwards.
TEST_F(DialogTest, ExitTearsTheEngineDown)
{
    AdoptFake();
    dialog->VideoWnd()->ShowNavigation();
    dialog->VideoWnd()->CreateSubViews();
    Click(2);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->VideoWnd()->player, nullptr);
    EXPECT_FALSE(dialog->VideoWnd()->navigation.WindowExists());
    EXPECT_EQ(dialog->VideoWnd()->subViews[0], nullptr);
    EXPECT_EQ(VQEngineRunning(), 0);
}

// Converts the same input four times: with no output present, with the question answered no,
// answered yes, and with the output being played. Messages and questions are not cleared in
// between, so the expected counts add up over the whole test.
TEST_F(DialogTest, ConversionAsksBeforeReplacingAndNeverReplacesThePlayingFile)
{
    const std::string path = tempPath("clip.ts");
    const std::string output = path + ".vqg";
    std::ifstream fixture(std::string(VQ_SOURCE_DIR) + "/tests/data/app_h264_10f.ts",
                          std::ios::binary);
    ASSERT_TRUE(fixture.good());
    writeFile(path, std::string(std::istreambuf_iterator<char>(fixture), {}));
    // An output left from before would raise the question and break the check that the first run
    // asks nothing.
    std::remove(output.c_str());
    // Reads the file afresh on each call; a file that cannot be opened gives an empty string.
    const auto readOutput = [&] {
        std::ifstream in(output, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    nextFile = QString::fromStdString(path);
    Click(1026);
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_EQ(messages[0], QString::fromUtf8("转换成功 !"));
    EXPECT_TRUE(questions.isEmpty());
    const std::string converted = readOutput();
    EXPECT_GT(converted.size(), 1000u);

    // An existing output: "no" leaves it alone, "yes" converts again.
    writeFile(output, "kept");
    answer = false;
    Click(1026);
    // The question is asked within the click, so it can be counted without waiting. After "no" the
    // job must not have started, and the four bytes must still be there.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QString::fromStdString(output)));
    EXPECT_FALSE(dialog->ConvertJob().Running());
    EXPECT_EQ(readOutput(), "kept");
    answer = true;
    Click(1026);
    ASSERT_TRUE(WaitForMessages(2));
    EXPECT_EQ(messages[1], QString::fromUtf8("转换成功 !"));
    const std::string again = readOutput(); // the capture time differs
    EXPECT_EQ(again.size(), converted.size());

    // The output being played is never replaced, and is not asked about.
    ASSERT_EQ(dialog->OpenPath(output), 1);
    Click(1026);
    // The refusal also comes within the click. The question count stays at 2, one for "no" and one
    // for "yes", which shows that the check for the playing file comes before the question.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[2], QString::fromUtf8("%1 正在播放, 不能替换 !").arg(QString::fromStdString(output)));
    EXPECT_EQ(questions.size(), 2);
    EXPECT_FALSE(dialog->ConvertJob().Running());
    EXPECT_EQ(readOutput(), again);
    // The player has the output open, so it is destroyed before the files are removed.
    dialog->VideoWnd()->DestroyPlayer();
    std::remove(path.c_str());
    std::remove(output.c_str());
}

TEST_F(DialogTest, ConversionRunsInTheBackgroundWithProgressAndCancel)
{
    // A long input: a transport stream followed by a 4 GiB hole (a sparse
    // file), which the conversion reads for seconds looking for more packets.
    const std::string path = tempPath("long.ts");
    // A leftover output would raise a question now and would spoil the check at the end that a
    // cancelled run leaves no file.
    std::remove((path + ".vqg").c_str());
    {
        std::ifstream fixture(std::string(VQ_SOURCE_DIR) + "/tests/data/app_h264_10f.ts",
                              std::ios::binary);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << fixture.rdbuf();
    }
    // The streams above are closed by their block, so no buffered bytes arrive after the file is
    // extended. The shift is done in off_t because 4 << 30 is 4294967296 and does not fit a 32-bit
    // int.
    ASSERT_EQ(::truncate(path.c_str(), off_t{4} << 30), 0);
    nextFile = QString::fromStdString(path);
    Click(1026);
    ASSERT_TRUE(dialog->ConvertJob().Running());
    // Waiting for the first bytes makes sure that the cancel below interrupts a conversion already
    // at work and not one about to start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->ConvertJob().BytesRead() > 0; }, 60000));
    // The dialog still works while the conversion runs.
    QProgressDialog* progress = dialog->ConvertProgress();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    // A player adopted in the middle of the conversion still gets its request, so the job does not
    // block the GUI thread.
    FakePlayer* fake = AdoptFake();
    Click(1005);
    EXPECT_EQ(fake->requestedState, kVQStatePlay);
    EXPECT_TRUE(messages.isEmpty());

    auto* cancel = progress->findChild<QPushButton*>();
    // The button is found by type alone; its text, checked next, confirms that it is the cancel
    // button.
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Cancelling is a request to the running job, and the message comes once the job has ended,
    // hence the wait.
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_EQ(messages[0], QString::fromUtf8("转换已取消 !"));
    EXPECT_FALSE(progress->isVisible());
    // A nonzero result from access means that the file is not there: a cancelled conversion leaves
    // no partial output.
    EXPECT_NE(::access((path + ".vqg").c_str(), F_OK), 0);
    std::remove(path.c_str());
}
