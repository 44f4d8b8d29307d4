// Shared set-up of the application tests.
#include "app_fixture.h"

#include <QAbstractButton>

#include <cstdlib>

#include <X11/Xlib.h>

QApplication* TestApp()
{
    static QApplication* app = [] {
        // Xlib requires this before its other calls when several threads use it, so it comes
        // before QApplication opens the display.
        XInitThreads();
        // The last argument 0 keeps a platform that the environment already names.
        setenv("QT_QPA_PLATFORM", "xcb", 0);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // like the application, which is never deleted.
        static int argc = 1;
        static char name[] = "test_app";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

FakePlayer::FakePlayer(bool withRenderer)
    : VQPlayerBase(kVQPlayerFile)
{
    if (withRenderer)
        videoRender = std::make_unique<VQHandle<VQPlayerVideoRenderBase>>(new VQPlayerVideoRenderBase());
}

FakePlayer::~FakePlayer()
{
    videoRender.reset();
}

int32_t FakePlayer::GetPosition(int64_t* out, int32_t)
{
    *out = positionMs;
    return 1;
}

int32_t FakePlayer::GetDuration(int64_t* out, int32_t)
{
    *out = durationMs;
    return 1;
}

int32_t FakePlayer::Seek(int64_t ms, int32_t)
{
    seeks.push_back(ms);
    return 1;
}

VQPlayerHandle* MakeFakePlayer(FakePlayer** fake, bool withRenderer)
{
    auto* player = new FakePlayer(withRenderer);
    if (fake)
        *fake = player;
    return new VQPlayerHandle(player);
}

void DialogTest::SetUp()
{
    TestApp();
    dialog = std::make_unique<CCorvaneDlg>();
    // The hooks read nextFile and answer at the time they are called, so a test can change either
    // between two clicks.
    dialog->fileChooser = [this](const QString& filter) {
        filters << filter;
        return nextFile;
    };
    dialog->messageSink = [this](const QString& text) { messages << text; };
    dialog->questionSink = [this](const QString& text) {
        questions << text;
        return answer;
    };
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
}

void DialogTest::TearDown()
{
    // The lists that the hooks write to are declared after dialog and would be destroyed before
    // it; resetting here keeps them alive until the dialog is gone.
    dialog.reset();
}

FakePlayer* DialogTest::AdoptFake()
{
    FakePlayer* fake = nullptr;
    EXPECT_EQ(dialog->VideoWnd()->AdoptPlayer(MakeFakePlayer(&fake)), 1);
    return fake;
}

void DialogTest::Click(int id)
{
    auto* button = Control<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

bool DialogTest::WaitForMessages(int n)
{
    // Counts every message since the list was last cleared, not just new ones.
    return QTest::qWaitFor([&] { return messages.size() >= n; }, 60000);
}

bool DialogTest::ResizePlaceholder(int w, int h)
{
    QWidget* placeholder = dialog->Placeholder();
    const QSize want(w, h);
    return QTest::qWaitFor([&] {
        if (placeholder->size() == want)
            return true;
        // Passes the missing size on to the dialog: with 700x500 present and 640x360 wanted, it
        // shrinks by 60x140. Each poll corrects again.
        dialog->resize(dialog->size() + want - placeholder->size());
        return false;
    }, 10000);
}
