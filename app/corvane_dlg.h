// CCorvaneDlg: Corvane's main dialog. It owns the process-wide engine
// objects (codec libraries, display devices, player manager, timer), the
// video window with its player, the seeker strip and the transport-stream
// feeder, and turns the buttons, sliders and keys into player requests.
//
// Threads: everything runs on the GUI thread except the feeder, which
// reaches the dialog only through its job record (path and window, fixed
// while it runs), and the conversion, which runs inside its VQConvertJob
// and is polled from here by a timer.
#pragma once

#include "app/convert_job.h"
#include "app/feed_thread.h"
#include "app/ts_feeder.h"

#include <QDialog>
#include <QRect>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class QBoxLayout;
class QCheckBox;
class QVBoxLayout;
class QLabel;
class QProgressDialog;
class QPushButton;
class QSlider;
class QTimer;
class VQVideoWnd;
class VQVideoSeekerWnd;

class CCorvaneDlg : public QDialog {
public:
    explicit CCorvaneDlg(QWidget* parent = nullptr);
    ~CCorvaneDlg() override;

    // The dialog of this process, or null.
    static CCorvaneDlg* Instance();

    // Commands.
    void OnPlay();
    void OnPause();
    void OnStepForward();
    void OnStepBack();
    // Speed doubling for the four speed buttons (states 4, 3, 8, 7).
    void OnSpeedButton(int32_t state);
    void OnSnapshot();
    void OnZoomMode(bool on);
    void OnSubViews(bool on);
    void OnNavigation(bool on);
    void OnBrowse();
    void OnChooseTransportStream();
    void OnConvert();
    void OnCommand(int32_t id);
    // Space: play when paused, else pause.
    void TogglePause();
    // Timer 1: the position read-out.
    void UpdatePosition();
    // The position slider moved to s (0..1000).
    void OnSeek(int32_t s);
    void SetVolume(int32_t volume, bool fromSlider);
    // Seeks by deltaMs from the current position, kept inside the file.
    void SeekBy(int64_t deltaMs);
    // M: volume 0, or back to the volume before.
    void ToggleMute();
    // The folder the file dialogs open in: the last one a file was chosen from.
    const QString& LastFolder() const { return lastFolder_; }

    // Opens path in the video window (the part of "浏览..." after the file
    // dialog); 1 when the file opened. A file that cannot be played is
    // reported with the engine's reason and leaves the current file playing.
    int32_t OpenPath(const std::string& path);
    // The state read-out.
    void ShowState(int32_t state, int32_t speed);
    void ToggleFullScreen();
    bool IsFullScreen() const { return fullScreen_; }
    // Tears the engine down in the exit order; safe to call again.
    void Exit();

    VQVideoWnd* VideoWnd() const { return videoWnd_; }
    VQVideoSeekerWnd* SeekerWnd() const { return seekerWnd_; }
    QWidget* Placeholder() const { return placeholder_; }
    const std::deque<std::string>& QuickOpenSlots() const { return recentFiles_; }
    VQFeederJob& FeederJob() { return feederJob_; }
    VQFeedThread& FeedThread() { return feedThread_; }
    VQConvertJob& ConvertJob() { return convertJob_; }
    QProgressDialog* ConvertProgress() const { return convertProgress_; }

    // File choice and messages, replaceable (tests drive the dialog without
    // modal windows). fileChooser gets a Qt filter and returns a path or "".
    std::function<QString(const QString& filter)> fileChooser;
    std::function<void(const QString& text)> messageSink;
    // A yes/no question; true for yes.
    std::function<bool(const QString& text)> questionSink;

public:
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void createControls();
    void initDialog();
    // A control with its id and caption, added to row.
    QPushButton* addButton(int32_t id, const char* caption, QBoxLayout* row);
    QCheckBox* addCheckBox(int32_t id, const char* caption, QBoxLayout* row);
    QLabel* addStatic(int32_t id, const char* caption, QBoxLayout* row);
    QRect dialogUnits(int x, int y, int w, int h) const;
    QString chooseFile(const char* filter);
    // hidePatterns: the dialog names the filters without their (long) lists
    // of patterns.
    QString chooseFile(const QString& qtFilter, bool hidePatterns);
    // Shows the player's failure once (the position timer asks).
    void showPlaybackFailure(VQPlayerHandle* player);
    // Says why the fed stream could not be played, once its feed has ended.
    void showFeedFailure();
    void message(const char* text);
    void message(const QString& text);
    void request(int32_t state, int32_t speed);
    void rememberFile(const std::string& path);
    // The quick-open slots as the browse button's tooltip.
    void showQuickOpenSlots();
    // The player keys; true when the key was one of them.
    bool playerKey(const QKeyEvent* key);
    void stopFeeder();
    // Closes the video window's file player (a fed stream replaces it).
    void closeFile();
    bool ask(const QString& text);
    bool isPlaying(const std::string& path) const;
    void pollConversion();
    bool ownsWindow(QWidget* window) const;

    QVBoxLayout* mainLayout_ = nullptr;
    VQVideoWnd* videoWnd_ = nullptr;
    VQFeedThread feedThread_;
    VQFeederJob feederJob_;
    VQPlayerHandle* failureShownFor_ = nullptr; // the player whose failure was shown
    bool feedWatched_ = false; // a feed runs whose failure is still to be shown
    QSlider* positionSlider_ = nullptr;
    QSlider* volumeSlider_ = nullptr;
    VQVideoSeekerWnd* seekerWnd_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QLabel* timeText_ = nullptr;
    QLabel* volumeText_ = nullptr;
    QLabel* stateText_ = nullptr;
    QTimer* positionTimer_ = nullptr;
    bool acceleratorsOn_ = false;
    bool sliderDragging_ = false;
    bool fullScreen_ = false;
    bool exited_ = false;
    Qt::WindowFlags savedFlags_;
    QRect savedDialogRect_;
    QRect savedPlaceholderRect_;
    int baseX_ = 8;
    int baseY_ = 16;
    std::deque<std::string> recentFiles_;
    // The file the video window's player has open, "" without one.
    std::string currentFile_;
    // Its pictures per second (0 unknown), for the frame number read-out.
    double frameRate_ = 0;
    int32_t volume_ = 0;
    int32_t volumeBeforeMute_ = 0;
    QString lastFolder_;
    QPushButton* browseButton_ = nullptr;
    VQConvertJob convertJob_;
    QProgressDialog* convertProgress_ = nullptr;
    QTimer* convertTimer_ = nullptr;
};
