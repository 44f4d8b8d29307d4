// Shared set-up of the application tests: one QApplication per test process
// on the xcb platform, a player double that records what reaches it, and a
// dialog fixture.
#pragma once

#include "app/corvane_dlg.h"
#include "app/video_wnd.h"
#include "player/player_api.h"
#include "render/video_render_base.h"

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

// Creates the process's QApplication (after XInitThreads) on first use.
QApplication* TestApp();

// A player that answers duration and position as told and records seeks;
// it carries a bare video renderer so that renderer settings can be read.
class FakePlayer : public VQPlayerBase {
public:
    explicit FakePlayer(bool withRenderer = true);
    ~FakePlayer() override;
    int32_t GetPosition(int64_t* out, int32_t) override;
    int32_t GetDuration(int64_t* out, int32_t) override;
    int32_t Seek(int64_t ms, int32_t mode) override;

    VQPlayerVideoRenderBase* Render() const { return videoRender ? videoRender->object : nullptr; }

    int64_t durationMs = 0;
    int64_t positionMs = 0;
    std::vector<int64_t> seeks;
};

// A handle owning a new FakePlayer; *fake points at the player.
VQPlayerHandle* MakeFakePlayer(FakePlayer** fake, bool withRenderer = true);

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Gives the video window a fake player (the dialog owns it afterwards).
    FakePlayer* AdoptFake();
    template <typename T>
    T* Control(int id) const
    {
        return dialog->findChild<T*>(QString::number(id));
    }
    void Click(int id);
    // Resizes the dialog so that its laid-out video area (placeholder) is
    // w x h; false when the layout did not get there.
    bool ResizePlaceholder(int w, int h);
    // Runs the event loop until the dialog has shown n messages; false
    // when that did not happen within a minute.
    bool WaitForMessages(int n);

    std::unique_ptr<CCorvaneDlg> dialog;
    QStringList messages;
    QStringList questions;
    bool answer = true;
    QStringList filters;
    QString nextFile;
};
