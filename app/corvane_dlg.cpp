// The main dialog: controls, start-up and exit order, player requests,
// read-outs, file commands, the feeder and full screen.
#include "app/corvane_dlg.h"

#include "app/corvane_texts.h"
#include "app/playable_check.h"
#include "player/vqplayer.h"
#include "app/video_seeker_wnd.h"
#include "app/video_wnd.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Null until a dialog is constructed and again after it is destroyed. The constructor sets it
// before anything else, so code run during start-up already gets the dialog from Instance().
CCorvaneDlg* theDialog = nullptr;

// Dialog template 102: 451 x 365 dialog units.
constexpr int kDialogWidthDlu = 451;
constexpr int kDialogHeightDlu = 365;
// The same tick drives the position read-out and both failure reports, so a playback or feed
// failure can wait about this long before it is shown.
constexpr int kPositionTimerMs = 800;
// OnSeek() and UpdatePosition() scale with a literal 1000, so a change here must be made there
// too. In a file of 100 s one slider step is 100 ms.
constexpr int32_t kPositionRange = 1000;
constexpr int32_t kVolumeRange = 100;
// OnSpeedButton() doubles the speed from 2 up to this value and then wraps to 2, which gives 2, 4,
// 8, 16, 2.
constexpr int32_t kMaxSpeed = 16;
constexpr size_t kQuickOpenSlots = 9;
// A digit key is added to this base: key 3 gives 2003, and OnCommand() turns that back into slot
// 3, the third most recent file. Key 0 gives slot 0, which is refused.
constexpr int32_t kCommandQuickOpen = 2000;
constexpr int kConvertPollMs = 100;
constexpr int64_t kSeekStepMs = 5000;

using namespace CorvaneText;

// A widget that reports its resizes: the placeholder, whose video window
// (and sub-views) follow its size.
class VQResizeWatchedWidget : public QWidget {
public:
    using QWidget::QWidget;
    // May stay empty; it is tested before each call. The callable captures the dialog, so it
    // relies on the dialog outliving this child.
    std::function<void()> onResize;

protected:
    // Qt delivers the event after the widget has taken its new geometry, so the callback can read
    // rect() and get the new size.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (onResize)
            onResize();
    }
};

// A left click on the position slider puts the thumb where it was clicked,
// as players do, instead of stepping a page towards it.
class JumpClickStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // With the left button in this set, QSlider jumps to the clicked place and treats the
        // press as a thumb drag. The click therefore arrives as a SliderMove action followed by
        // sliderReleased, the two signals that createControls() turns into seeks.
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

CCorvaneDlg* CCorvaneDlg::Instance()
{
    return theDialog;
}

// The order matters: the base units come from the final font, createControls() sizes everything
// through dialogUnits() and so needs them, and initDialog() works on the controls that were
// created.
CCorvaneDlg::CCorvaneDlg(QWidget* parent)
    : QDialog(parent)
{
    theDialog = this;
    setObjectName("102");
    setWindowTitle(QString::fromUtf8(kCaption));
    QFont dialogFont = font();
    dialogFont.setPointSize(9);
    setFont(dialogFont);
    const QFontMetrics metrics(dialogFont);
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average letter width, rounded to the nearest pixel. The string has 52 letters, so a
    // width of 338 gives 338 / 26 = 13, plus 1 is 14, halved is 7 (6.5 rounded up). The lower
    // bound of 1 keeps sizes from collapsing to zero.
    baseX_ = std::max(1, (letters / 26 + 1) / 2);
    baseY_ = std::max(1, metrics.height());
    createControls();
    initDialog();
}

// Exit() does nothing if the dialog was already shut down through reject() or by the application.
// The comparison leaves the instance pointer alone when a later dialog has taken it over.
CCorvaneDlg::~CCorvaneDlg()
{
    Exit();
    if (theDialog == this)
        theDialog = nullptr;
}

QRect CCorvaneDlg::dialogUnits(int x, int y, int w, int h) const
{
    // A horizontal unit is a quarter of baseX_ and a vertical one an eighth of baseY_. Multiplying
    // before dividing keeps the fraction until the end: with bases 7 and 16 the dialog's 451 x 365
    // units become 789 x 730 pixels.
    return QRect(x * baseX_ / 4, y * baseY_ / 8, w * baseX_ / 4, h * baseY_ / 8);
}

QPushButton* CCorvaneDlg::addButton(int32_t id, const char* caption, QBoxLayout* row)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), this);
    // The numeric id is kept as the object name, so a control can be looked up with findChild() by
    // its number.
    button->setObjectName(QString::number(id));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them. keyPressEvent() relies on there being no default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    // As narrow as the caption allows (the style's hint is wider), so that
    // a small window still holds every button.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) +
                            dialogUnits(8, 0, 0, 0).x());
    row->addWidget(button);
    return button;
}

QCheckBox* CCorvaneDlg::addCheckBox(int32_t id, const char* caption, QBoxLayout* row)
{
    auto* box = new QCheckBox(QString::fromUtf8(caption), this);
    box->setObjectName(QString::number(id));
    row->addWidget(box);
    return box;
}

QLabel* CCorvaneDlg::addStatic(int32_t id, const char* caption, QBoxLayout* row)
{
    auto* label = new QLabel(QString::fromUtf8(caption), this);
    label->setObjectName(QString::number(id));
    row->addWidget(label);
    return label;
}

// The controls in rows under the video area, which takes the space the
// window has beyond what the rows need; every control keeps its size hint,
// so all of them stay reachable in a small window.
void CCorvaneDlg::createControls()
{
    resize(dialogUnits(0, 0, kDialogWidthDlu, kDialogHeightDlu).size());
    const int margin = dialogUnits(7, 7, 0, 0).x();
    mainLayout_ = new QVBoxLayout(this);
    mainLayout_->setContentsMargins(margin, margin, margin, margin);
    mainLayout_->setSpacing(dialogUnits(0, 3, 0, 0).y());

    auto* placeholder = new VQResizeWatchedWidget(this);
    // The layout can resize the placeholder before initDialog() has created the video window,
    // hence the test.
    placeholder->onResize = [this] {
        if (videoWnd_)
            videoWnd_->Fill(placeholder_->rect());
    };
    placeholder_ = placeholder;
    placeholder_->setObjectName("1001");
    placeholder_->setMinimumSize(dialogUnits(0, 0, 80, 45).size());
    placeholder_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    mainLayout_->addWidget(placeholder_, 1);

    auto* positionRow = new QHBoxLayout;
    mainLayout_->addLayout(positionRow);
    positionSlider_ = new QSlider(Qt::Horizontal, this);
    positionSlider_->setObjectName("1013");
    auto* jumpStyle = new JumpClickStyle;
    // QWidget::setStyle() does not take ownership, so the slider is made the parent and deletes
    // the style with itself. The style is set on this slider alone; the volume slider keeps its
    // usual click behaviour.
    jumpStyle->setParent(positionSlider_);
    positionSlider_->setStyle(jumpStyle);
    positionRow->addWidget(positionSlider_, 1);
    timeText_ = addStatic(1014, kTimeInitial, positionRow);
    seekerWnd_ = new VQVideoSeekerWnd(this);
    seekerWnd_->setFixedHeight(dialogUnits(0, 0, 0, 8).height());
    seekerWnd_->setMinimumWidth(1);
    auto* seekerRow = new QHBoxLayout;
    seekerRow->setContentsMargins(dialogUnits(4, 0, 0, 0).x(), 0, dialogUnits(100, 0, 0, 0).x(), 0);
    seekerRow->addWidget(seekerWnd_);
    mainLayout_->addLayout(seekerRow);

    auto* transportRow = new QHBoxLayout;
    mainLayout_->addLayout(transportRow);
    // Ids, captions and the connections below are matched by index. Moving an entry means moving
    // its caption and its handler as well.
    const int32_t transport[8] = {1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012};
    const char* captions[8] = {kPlay, kPause, kStepForward, kSlow,
                               kFast, kStepBack, kReverseSlow, kReverseFast};
    QPushButton* buttons[8];
    for (int i = 0; i < 8; ++i)
        buttons[i] = addButton(transport[i], captions[i], transportRow);
    connect(buttons[0], &QPushButton::clicked, this, [this] { OnPlay(); });
    connect(buttons[1], &QPushButton::clicked, this, [this] { OnPause(); });
    connect(buttons[2], &QPushButton::clicked, this, [this] { OnStepForward(); });
    connect(buttons[3], &QPushButton::clicked, this, [this] { OnSpeedButton(kVQStateSlow); });
    connect(buttons[4], &QPushButton::clicked, this, [this] { OnSpeedButton(kVQStateFast); });
    connect(buttons[5], &QPushButton::clicked, this, [this] { OnStepBack(); });
    connect(buttons[6], &QPushButton::clicked, this,
            [this] { OnSpeedButton(kVQStateReverseSlow); });
    connect(buttons[7], &QPushButton::clicked, this,
            [this] { OnSpeedButton(kVQStateReverseFast); });

    auto* toolRow = new QHBoxLayout;
    mainLayout_->addLayout(toolRow);
    QCheckBox* zoom = addCheckBox(1023, kZoom, toolRow);
    QCheckBox* subViews = addCheckBox(1024, kSubViews, toolRow);
    QCheckBox* navigation = addCheckBox(1025, kNavigation, toolRow);
    connect(zoom, &QCheckBox::toggled, this, [this](bool on) { OnZoomMode(on); });
    connect(subViews, &QCheckBox::toggled, this, [this](bool on) { OnSubViews(on); });
    connect(navigation, &QCheckBox::toggled, this, [this](bool on) { OnNavigation(on); });
    connect(addButton(1020, kSnapshot, toolRow), &QPushButton::clicked, this,
            [this] { OnSnapshot(); });
    browseButton_ = addButton(1027, kBrowse, toolRow);
    connect(browseButton_, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(addButton(1015, kChooseTS, toolRow), &QPushButton::clicked, this,
            [this] { OnChooseTransportStream(); });
    connect(addButton(1026, kConvert, toolRow), &QPushButton::clicked, this,
            [this] { OnConvert(); });
    toolRow->addStretch(1);

    auto* bottomRow = new QHBoxLayout;
    mainLayout_->addLayout(bottomRow);
    volumeText_ = addStatic(1019, kVolume, bottomRow);
    // Reserves room for the text at volume 100, so that the label does not grow and push the
    // slider aside when the volume goes from one digit to three.
    volumeText_->setMinimumWidth(volumeText_->fontMetrics().horizontalAdvance(VolumeReadout(kVolumeRange)));
    volumeSlider_ = new QSlider(Qt::Horizontal, this);
    volumeSlider_->setObjectName("1018");
    volumeSlider_->setMaximumWidth(dialogUnits(0, 0, 110, 0).width());
    bottomRow->addWidget(volumeSlider_, 1);
    stateText_ = addStatic(1021, kSpeed, bottomRow);
    // The state read-out (and a snapshot's path) takes the free width; a
    // text longer than that does not widen the window.
    stateText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stateText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottomRow->setStretchFactor(stateText_, 3);
    connect(addButton(2, kExit, bottomRow), &QPushButton::clicked, this, [this] { reject(); });

    // Every scroll action (arrow, page, drag) seeks; the release of a
    // dragged thumb ends the drag and seeks to its final place.
    connect(positionSlider_, &QSlider::actionTriggered, this, [this](int action) {
        // Only a drag sets the flag, because only a drag ends with sliderReleased, which clears
        // it. Setting it for arrow or page steps would stop UpdatePosition() from refreshing the
        // read-out for good.
        if (action == QAbstractSlider::SliderMove)
            sliderDragging_ = true;
        // While actionTriggered is being emitted, sliderPosition() already holds the new place but
        // value() still holds the old one, so value() would seek to where the thumb was before.
        OnSeek(positionSlider_->sliderPosition());
    });
    connect(positionSlider_, &QSlider::sliderReleased, this, [this] {
        sliderDragging_ = false;
        OnSeek(positionSlider_->sliderPosition());
    });
    // The slider already shows this value, so SetVolume() is told not to move it again.
    connect(volumeSlider_, &QSlider::valueChanged, this,
            [this](int value) { SetVolume(value, true); });
}

void CCorvaneDlg::initDialog()
{
    setWindowIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    setAcceptDrops(true);
    // The engine with display devices focused on the dialog and the encoder
    // for the conversions; a failure leaves the dialog without players.
    VQEngineOptions engine;
    engine.displays = 1;
    // winId() creates the native window if there is none yet, so the engine gets a real handle
    // although the dialog has not been shown.
    engine.focusWindow = static_cast<VQWindow>(winId());
    engine.encoder = 1;
    VQEngineStart(&engine);

    videoWnd_ = new VQVideoWnd(placeholder_);
    videoWnd_->setGeometry(placeholder_->rect());
    videoWnd_->NativeWindow();
    videoWnd_->show();

    // Accelerators: the digit keys of the main row and of the keypad.
    qApp->installEventFilter(this);
    // Read in two places: eventFilter() ignores keys while it is false, and Exit() removes the
    // filter only when it is true.
    acceleratorsOn_ = true;

    positionSlider_->setRange(0, kPositionRange);
    volumeSlider_->setRange(0, kVolumeRange);
    // Comes after setRange() so that the slider accepts the value. The dialog starts at volume 0,
    // and OpenPath() raises it to 100 for the file it opens.
    SetVolume(0, false);

    positionTimer_ = new QTimer(this);
    positionTimer_->setInterval(kPositionTimerMs);
    connect(positionTimer_, &QTimer::timeout, this, [this] { UpdatePosition(); });
    positionTimer_->start();

    ShowState(kVQStatePause, 1);
    seekerWnd_->CreatePreview();
}

QString CCorvaneDlg::chooseFile(const char* filter)
{
    return chooseFile(QString::fromUtf8(filter), false);
}

// Returns an empty string when the user cancels, which callers take as "do nothing". When
// fileChooser is set it supplies the path in place of the file dialog.
QString CCorvaneDlg::chooseFile(const QString& qtFilter, bool hidePatterns)
{
    const QFileDialog::Options options = hidePatterns ? QFileDialog::HideNameFilterDetails : QFileDialog::Options();
    const QString chosen = fileChooser ? fileChooser(qtFilter)
                                       : QFileDialog::getOpenFileName(this, QString(), lastFolder_, qtFilter,
                                                                      nullptr, options);
    // A cancelled choice leaves the folder as it was, so the next dialog opens where the last file
    // was picked.
    if (!chosen.isEmpty())
        lastFolder_ = QFileInfo(chosen).absolutePath();
    return chosen;
}

void CCorvaneDlg::message(const char* text)
{
    message(QString::fromUtf8(text));
}

// With messageSink set the text goes there and no box appears. Otherwise the box is modal and runs
// its own event loop, in which the dialog's timers keep firing; callers must update their state
// before calling.
void CCorvaneDlg::message(const QString& qtText)
{
    if (messageSink) {
        messageSink(qtText);
        return;
    }
    QMessageBox::information(this, QString::fromUtf8(kCaption), qtText);
}

void CCorvaneDlg::request(int32_t state, int32_t speed)
{
    // Play and pause leave the end mark alone, so pausing at the end and pressing Play still
    // restarts the file. Steps and speed changes clear it, and a later Play then goes on from the
    // current position.
    if (state != kVQStatePlay && state != kVQStatePause)
        videoWnd_->atEnd = false;
    VQPlayerSetPlayState(videoWnd_ ? videoWnd_->player : nullptr, state, speed);
}

void CCorvaneDlg::OnPlay()
{
    // At the end of the file, Play starts again from the beginning.
    if (videoWnd_->atEnd && videoWnd_->player) {
        // The seek precedes the play request below, so that playback begins at 0 rather than at
        // the end of the file.
        VQPlayerSeek(videoWnd_->player, 0, 1);
        videoWnd_->atEnd = false;
    }
    videoWnd_->state = kVQStatePlay;
    videoWnd_->speed = 1;
    request(kVQStatePlay, 1);
}

void CCorvaneDlg::OnPause()
{
    // The remembered state and speed are deliberately not changed here, so a speed button pressed
    // after a pause goes on from its last step: fast at 4, pause, then fast again gives 8.
    request(kVQStatePause, std::max(1, videoWnd_->speed));
}

void CCorvaneDlg::OnStepForward()
{
    // Recording the step as the current state makes the next speed button start from 2 again
    // instead of doubling an earlier speed.
    videoWnd_->state = kVQStateStepForward;
    videoWnd_->speed = 1;
    request(kVQStateStepForward, 1);
}

void CCorvaneDlg::OnStepBack()
{
    videoWnd_->state = kVQStateStepBack;
    videoWnd_->speed = 1;
    request(kVQStateStepBack, 1);
}

void CCorvaneDlg::OnSpeedButton(int32_t state)
{
    // Pressing the same button again doubles the speed, and 32 exceeds the limit and wraps to 2.
    // Another button always starts at 2, whatever speed the previous one had reached.
    if (videoWnd_->state == state) {
        videoWnd_->speed *= 2;
        if (videoWnd_->speed > kMaxSpeed)
            videoWnd_->speed = 2;
    } else {
        videoWnd_->speed = 2;
    }
    videoWnd_->state = state;
    request(state, videoWnd_->speed);
}

void CCorvaneDlg::TogglePause()
{
    VQPlayerHandle* player = videoWnd_->player;
    if (!player)
        return;
    // The player is asked because OnPause() does not record the pause in videoWnd_->state.
    // Resuming goes to normal speed, even if the file was paused during fast or slow play.
    if (VQPlayerGetPlayState(player) == kVQStatePause) {
        videoWnd_->state = kVQStatePlay;
        videoWnd_->speed = 1;
        VQPlayerSetPlayState(player, kVQStatePlay, 1);
    } else {
        VQPlayerSetPlayState(player, kVQStatePause, std::max(1, videoWnd_->speed));
    }
}

void CCorvaneDlg::UpdatePosition()
{
    // Comes before the early returns: during a transport stream feed the file player has been
    // destroyed, and the report would never be reached further down.
    showFeedFailure();
    // During a drag the thumb belongs to the user; setting its value here would pull it back to
    // the playing position.
    if (sliderDragging_)
        return;
    VQPlayerHandle* player = videoWnd_ ? videoWnd_->player : nullptr;
    if (!player)
        return;
    showPlaybackFailure(player);
    int64_t duration = 0;
    int64_t position = 0;
    VQPlayerGetDuration(player, &duration);
    VQPlayerGetPosition(player, &position);
    // The thumb is computed from whole seconds: position 30500 and duration 120900 give 30 * 1000
    // / 120 = 250. A file shorter than one second has d = 0 and the thumb stays at the start,
    // which also avoids a division by zero.
    const int64_t d = duration / 1000;
    const int64_t p = position / 1000;
    // The frame number is the position in seconds times the frame rate, rounded: 30000 ms at 25
    // frames per second is frame 750. It is -1 when the frame rate is not known.
    const int64_t frame = frameRate_ > 0 ? std::llround(static_cast<double>(position) * frameRate_ / 1000.0) : -1;
    timeText_->setText(TimeReadout(position, duration, frame));
    // setValue() emits valueChanged but not actionTriggered, so moving the thumb from here does
    // not cause a seek.
    positionSlider_->setValue(d != 0 ? static_cast<int>(p * 1000 / d) : 0);
}

void CCorvaneDlg::OnSeek(int32_t s)
{
    VQPlayerHandle* player = videoWnd_ ? videoWnd_->player : nullptr;
    if (!player)
        return;
    showPlaybackFailure(player);
    int64_t duration = 0;
    VQPlayerGetDuration(player, &duration);
    if (duration != 0) {
        videoWnd_->atEnd = false;
        // The slider position is a share of the duration in thousandths: 250 in a file of 120000
        // ms seeks to 30000 ms. The product is formed in 64 bits, so long files do not overflow
        // it. A duration of 0 means there is nothing to scale by, and no seek is made.
        VQPlayerSeek(player, static_cast<int64_t>(s) * duration / 1000, 1);
    }
}

void CCorvaneDlg::SeekBy(int64_t deltaMs)
{
    VQPlayerHandle* player = videoWnd_ ? videoWnd_->player : nullptr;
    if (!player)
        return;
    showPlaybackFailure(player);
    int64_t duration = 0;
    int64_t position = 0;
    VQPlayerGetDuration(player, &duration);
    VQPlayerGetPosition(player, &position);
    if (duration == 0)
        return;
    videoWnd_->atEnd = false;
    // The target is kept inside the file: 5000 ms back from position 3000 goes to 0, and a step
    // past the end goes to the duration. The test for a zero duration above keeps an unknown
    // length from turning every step into a jump to 0.
    VQPlayerSeek(player, std::clamp<int64_t>(position + deltaMs, 0, duration), 1);
}

// Muted simply means volume 0; there is no separate flag. Muting at 60 stores 60 and the next call
// restores it. If the volume is 0 and no level was ever stored, as at start-up, the full volume is
// set.
void CCorvaneDlg::ToggleMute()
{
    if (volume_ != 0) {
        volumeBeforeMute_ = volume_;
        SetVolume(0, false);
    } else {
        SetVolume(volumeBeforeMute_ != 0 ? volumeBeforeMute_ : kVolumeRange, false);
    }
}

void CCorvaneDlg::SetVolume(int32_t volume, bool fromSlider)
{
    volume_ = volume;
    volumeText_->setText(VolumeReadout(volume));
    if (!fromSlider) {
        // Without the blocker, setValue() would emit valueChanged and enter this method a second
        // time through the slider's connection.
        const QSignalBlocker blocker(volumeSlider_);
        volumeSlider_->setValue(volume);
    }
    VQPlayerSetVolume(videoWnd_ ? videoWnd_->player : nullptr, volume);
}

void CCorvaneDlg::ShowState(int32_t state, int32_t speed)
{
    // A snapshot leaves its path as the tooltip of this same label, so it is cleared when the
    // label shows a state again.
    stateText_->setToolTip(QString());
    stateText_->setText(StateReadout(state, speed));
}

void CCorvaneDlg::OnSnapshot()
{
    if (!videoWnd_->player)
        return;
    std::string path;
    // Positive means saved, with the path filled in; negative means failed. Zero leaves the
    // read-out untouched.
    const int32_t result = videoWnd_->Snapshot(&path);
    if (result > 0) {
        const QString text = QString::fromUtf8(kSnapshotSaved).arg(QString::fromStdString(path));
        stateText_->setText(text);
        stateText_->setToolTip(text);
    }
    else if (result < 0)
        stateText_->setText(QString::fromUtf8(kSnapshotFailed));
}

void CCorvaneDlg::OnZoomMode(bool on)
{
    videoWnd_->SetZoomMode(on ? 1 : 0);
}

void CCorvaneDlg::OnSubViews(bool on)
{
    if (on)
        videoWnd_->CreateSubViews();
    else
        videoWnd_->RemoveSubViews();
}

void CCorvaneDlg::OnNavigation(bool on)
{
    if (on)
        videoWnd_->ShowNavigation();
    else
        videoWnd_->HideNavigation();
}

int32_t CCorvaneDlg::OpenPath(const std::string& path)
{
    // A file that cannot be played is refused before the current player is
    // replaced, so the previous file keeps playing.
    const VQPlayableCheck check = CheckFilePlayable(path);
    if (!check.why.empty()) {
        // The two-argument form of arg() fills both places in one pass, so a path that itself
        // contains %1 is not mistaken for a placeholder.
        message(QString::fromUtf8(kCannotPlay)
                    .arg(QString::fromStdString(path), QString::fromStdString(check.why)));
        return 0;
    }
    const int32_t opened = videoWnd_->AttachPlayer(path);
    // A new player may reuse the address of the one whose failure was shown.
    failureShownFor_ = nullptr;
    if (!opened)
        message(QString::fromUtf8(kCannotPlay)
                    .arg(QString::fromStdString(path), QString::fromUtf8(kEngineRefused)));
    // Set after the new player is attached, so that it reaches that player. Opening a file
    // therefore also ends a mute.
    SetVolume(kVolumeRange, false);
    videoWnd_->speed = 1;
    videoWnd_->state = kVQStatePlay;
    request(kVQStatePlay, 1);
    // File name, title, frame rate and preview are all reset together when the engine refuses the
    // file. isPlaying() depends on the name being empty then, and UpdatePosition() on the rate
    // being 0.
    currentFile_ = opened ? path : std::string();
    setWindowTitle(opened ? QString::fromUtf8(kTitleWithFile).arg(QFileInfo(QString::fromStdString(path)).fileName())
                          : QString::fromUtf8(kCaption));
    frameRate_ = opened ? check.frameRate : 0;
    if (opened) {
        rememberFile(path);
        if (seekerWnd_->Preview())
            seekerWnd_->Preview()->AttachSeeker(path);
    } else if (seekerWnd_->Preview()) {
        seekerWnd_->Preview()->DestroySeeker();
    }
    return opened;
}

void CCorvaneDlg::showPlaybackFailure(VQPlayerHandle* player)
{
    // A file that passed the check can still fail while it plays (its
    // decoder cannot be made, no picture decodes): said once per player;
    // the window stays as it is.
    if (player == failureShownFor_)
        return;
    const int32_t failure = VQPlayerGetFailure(player);
    if (failure == kVQPlayerFailNone)
        return;
    failureShownFor_ = player; // before the message box, whose event loop runs this timer
    const QString name = currentFile_.empty() ? QString::fromUtf8(kCaption) : QString::fromStdString(currentFile_);
    message(QString::fromUtf8(kCannotPlay).arg(name, QString::fromUtf8(VQPlayerFailureText(failure))));
}

void CCorvaneDlg::showFeedFailure()
{
    // The fed stream's player lives on the feeding thread: why it could not
    // play is said once the feed has ended.
    if (!feedWatched_ || !feederJob_.finished.load())
        return;
    // Cleared before the message box, whose event loop runs the position timer and would otherwise
    // report the same feed again. The reason is read only once finished has been seen as true.
    feedWatched_ = false;
    if (!feederJob_.why.empty())
        message(QString::fromUtf8(kCannotPlay)
                    .arg(QString::fromStdString(feederJob_.path), QString::fromStdString(feederJob_.why)));
}

void CCorvaneDlg::rememberFile(const std::string& path)
{
    // Removing the path first keeps each file in one slot: with A, B, C remembered, opening C
    // gives C, A, B. Paths are compared as plain text. A tenth file pushes out the least recently
    // opened one.
    recentFiles_.erase(std::remove(recentFiles_.begin(), recentFiles_.end(), path),
                       recentFiles_.end());
    recentFiles_.push_front(path);
    if (recentFiles_.size() > kQuickOpenSlots)
        recentFiles_.resize(kQuickOpenSlots);
    showQuickOpenSlots();
}

void CCorvaneDlg::showQuickOpenSlots()
{
    QStringList lines;
    // Slots are numbered from 1 to match the digit keys that open them.
    for (size_t i = 0; i < recentFiles_.size(); ++i)
        lines << QString::fromUtf8(kQuickOpenSlot)
                     .arg(i + 1)
                     .arg(QString::fromStdString(recentFiles_[i]));
    browseButton_->setToolTip(lines.join('\n'));
}

void CCorvaneDlg::OnBrowse()
{
    const QString path = chooseFile(OpenFilter(), true);
    if (!path.isEmpty())
        OpenPath(path.toStdString());
}

void CCorvaneDlg::OnCommand(int32_t id)
{
    const int32_t slot = id - kCommandQuickOpen;
    if (slot < 1 || slot > static_cast<int32_t>(kQuickOpenSlots))
        return;
    if (static_cast<size_t>(slot) > recentFiles_.size())
        return;
    // Copied: opening the file reorders the slots.
    const std::string path = recentFiles_[static_cast<size_t>(slot) - 1];
    OpenPath(path);
}

void CCorvaneDlg::stopFeeder()
{
    feedThread_.Stop();
}

void CCorvaneDlg::closeFile()
{
    // The file player would go on drawing into the window the stream
    // player shows its pictures in.
    videoWnd_->DestroyPlayer();
    currentFile_.clear();
    setWindowTitle(QString::fromUtf8(kCaption));
    if (seekerWnd_->Preview())
        seekerWnd_->Preview()->DestroySeeker();
}

void CCorvaneDlg::OnChooseTransportStream()
{
    const QString chosen = chooseFile(kTSFilter);
    if (chosen.isEmpty())
        return;
    const std::string path = chosen.toStdString();
    if (!VQIsTransportStreamFile(path.c_str()))
        message(kNotTS);
    // The feeding thread works on feederJob_ through a pointer, so the old feed is stopped before
    // the fields are filled in again below.
    stopFeeder();
    closeFile();
    feederJob_.thread = &feedThread_;
    feederJob_.path = path;
    feederJob_.window = videoWnd_->NativeWindow();
    feederJob_.framesPushed = 0;
    // Reset before feedWatched_ is set, otherwise showFeedFailure() could take the end of the
    // previous feed for the end of this one.
    feederJob_.finished = false;
    feederJob_.why.clear();
    feedWatched_ = true;
    // The thread receives the address of a member, so the feed must be stopped before the dialog
    // goes away; Exit() does that.
    feedThread_.Start(RunTransportStreamFeeder, &feederJob_);
}

bool CCorvaneDlg::ask(const QString& text)
{
    // Only an explicit Yes counts as agreement; closing the box is a refusal.
    if (questionSink)
        return questionSink(text);
    return QMessageBox::question(this, QString::fromUtf8(kCaption), text) == QMessageBox::Yes;
}

bool CCorvaneDlg::isPlaying(const std::string& path) const
{
    if (currentFile_.empty() || !videoWnd_->player)
        return false;
    // Canonical paths resolve links and relative parts, so two spellings of one file compare
    // equal. The result is empty for a file that does not exist, and an output not yet written
    // thus never counts as playing.
    const QString canonical = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    return !canonical.isEmpty() &&
           canonical == QFileInfo(QString::fromStdString(currentFile_)).canonicalFilePath();
}

void CCorvaneDlg::OnConvert()
{
    // The job counts as running until Finished() has joined its thread, so a new conversion has to
    // wait until pollConversion() has noticed the end of the last one.
    if (convertJob_.Running())
        return;
    const QString chosen = chooseFile(kConvertFilter);
    if (chosen.isEmpty())
        return;
    const std::string path = chosen.toStdString();
    const std::string output = path + VQMediaConvertSuffix();
    const QString qtOutput = QString::fromStdString(output);
    if (isPlaying(output)) {
        message(QString::fromUtf8(kConvertIsPlaying).arg(qtOutput));
        return;
    }
    // Whether the output exists decides both the question and the flag given to the job: an
    // existing file is replaced only after the user agreed.
    const bool replace = QFileInfo::exists(qtOutput);
    if (replace && !ask(QString::fromUtf8(kConvertReplace).arg(qtOutput)))
        return;
    if (!convertJob_.Start(path, replace))
        return;
    // Built on first use and kept for later conversions, so the connections are made once.
    // Auto-reset and auto-close are off because reaching 1000 only means the input has been read;
    // pollConversion() hides the window when the thread has ended.
    if (!convertProgress_) {
        convertProgress_ = new QProgressDialog(this);
        convertProgress_->setObjectName("convertProgress");
        convertProgress_->setWindowTitle(QString::fromUtf8(kConvert));
        convertProgress_->setCancelButtonText(QString::fromUtf8(kCancel));
        convertProgress_->setRange(0, 1000);
        convertProgress_->setMinimumDuration(0);
        convertProgress_->setAutoReset(false);
        convertProgress_->setAutoClose(false);
        // This only asks for the stop and does not block the dialog. The timer keeps polling until
        // the thread has ended, and the cancellation is reported then.
        connect(convertProgress_, &QProgressDialog::canceled, this,
                [this] { convertJob_.RequestCancel(); });
        convertTimer_ = new QTimer(this);
        convertTimer_->setInterval(kConvertPollMs);
        connect(convertTimer_, &QTimer::timeout, this, [this] { pollConversion(); });
    }
    convertProgress_->setLabelText(QString::fromUtf8(kConverting).arg(chosen));
    convertProgress_->setValue(0);
    convertProgress_->show();
    convertTimer_->start();
}

void CCorvaneDlg::pollConversion()
{
    convertProgress_->setValue(convertJob_.Permille());
    if (!convertJob_.Finished())
        return;
    // Stopped before any message box opens, since its event loop would go on delivering polls for
    // a job that has already been reported.
    convertTimer_->stop();
    convertProgress_->hide();
    if (convertJob_.Code() == kVQMediaOk)
        message(kConverted);
    else if (convertJob_.Result().reason == kVQMediaConvertCancelled)
        message(kConvertCancelled);
    else
        message(kConvertFailed);
}

// The navigation and preview windows can be top-level windows of their own, yet the player keys
// should work there too. Message boxes and file dialogs are not listed, so typing in them is left
// alone.
bool CCorvaneDlg::ownsWindow(QWidget* window) const
{
    if (window == this)
        return true;
    if (videoWnd_ && videoWnd_->navigation.Window() == window)
        return true;
    return seekerWnd_ && seekerWnd_->Preview() == window;
}

// Installed on the whole application, so it sees key events before the focused control does.
// Returning true consumes the event; whatever is not a player key goes on to its receiver.
bool CCorvaneDlg::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (!acceleratorsOn_ || (type != QEvent::KeyPress && type != QEvent::KeyRelease))
        return QDialog::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !ownsWindow(widget->window()))
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == 0)
        return true;
    // The release is consumed as well as the press, because a focused button or check box would
    // otherwise react to the space bar in addition to the pause.
    if (key->key() == Qt::Key_Space) {
        if (type == QEvent::KeyPress)
            TogglePause();
        return true;
    }
    if (playerKey(key))
        return true;
    // Digits from the keypad carry KeypadModifier; masking it out lets both rows of digits pass
    // the test for no modifiers.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9 && mods == Qt::NoModifier) {
        if (type == QEvent::KeyPress)
            OnCommand(kCommandQuickOpen + (key->key() - Qt::Key_0));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Returns true when the key is consumed, which includes releases and combinations such as Shift+F
// that do nothing. With Ctrl, Alt or Meta held it returns false, leaving those shortcuts to
// others.
bool CCorvaneDlg::playerKey(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool shift = mods == Qt::ShiftModifier;
    if (mods != Qt::NoModifier && !shift)
        return false;
    // Held keys repeat: each repeated press acts again.
    const bool press = key->type() == QEvent::KeyPress;
    switch (key->key()) {
    case Qt::Key_Right:
        if (press)
            shift ? SeekBy(kSeekStepMs) : OnStepForward();
        return true;
    case Qt::Key_Left:
        if (press)
            shift ? SeekBy(-kSeekStepMs) : OnStepBack();
        return true;
    case Qt::Key_F:
        if (press && !shift)
            ToggleFullScreen();
        return true;
    case Qt::Key_M:
        if (press && !shift)
            ToggleMute();
        return true;
    case Qt::Key_BracketRight:
        if (press && !shift)
            OnSpeedButton(kVQStateFast);
        return true;
    case Qt::Key_BracketLeft:
        if (press && !shift)
            OnSpeedButton(kVQStateSlow);
        return true;
    default:
        return false;
    }
}

void CCorvaneDlg::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the first item of the drag counts. A drag that is not accepted here never produces a
    // drop.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile())
        event->acceptProposedAction();
}

void CCorvaneDlg::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile())
        return;
    event->acceptProposedAction();
    OpenPath(urls.front().toLocalFile().toStdString());
}

void CCorvaneDlg::keyPressEvent(QKeyEvent* event)
{
    // Esc leaves full screen; otherwise it is the dialog's exit command.
    if (event->key() == Qt::Key_Escape && fullScreen_) {
        event->accept();
        ToggleFullScreen();
        return;
    }
    // Enter does nothing (no default button).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // For Escape the base class calls reject(), which shuts the players down before closing.
    QDialog::keyPressEvent(event);
}

void CCorvaneDlg::moveEvent(QMoveEvent* event)
{
    // The navigation window does not move along with the dialog by itself, so it is placed again
    // after each move.
    QDialog::moveEvent(event);
    if (videoWnd_)
        videoWnd_->PlaceNavigation();
}

void CCorvaneDlg::ToggleFullScreen()
{
    fullScreen_ = !fullScreen_;
    // Direct children that are windows, such as the conversion progress, are skipped; they are not
    // part of the layout and keep their own visibility.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != placeholder_ && !child->isWindow())
            child->setVisible(!fullScreen_);
    }
    for (QWidget* child : placeholder_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != videoWnd_)
            child->setVisible(!fullScreen_);
    }
    // Taken before the window flags change, so that the comparison further down can tell whether
    // the native window was replaced.
    const VQWindow before = videoWnd_->NativeWindow();
    if (fullScreen_) {
        // Flags and geometry are saved before anything below alters them, and only on entering;
        // the other branch restores exactly these values.
        savedFlags_ = windowFlags();
        savedDialogRect_ = geometry();
        savedPlaceholderRect_ = placeholder_->geometry();
        const QRect screenRect = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
        mainLayout_->setContentsMargins(0, 0, 0, 0);
        setWindowFlags(savedFlags_ | Qt::FramelessWindowHint);
        setGeometry(QRect(screenRect.topLeft(), screenRect.size()));
        placeholder_->setGeometry(QRect(QPoint(0, 0), screenRect.size()));
    } else {
        const int margin = dialogUnits(7, 7, 0, 0).x();
        mainLayout_->setContentsMargins(margin, margin, margin, margin);
        setWindowFlags(savedFlags_);
        setGeometry(savedDialogRect_);
        placeholder_->setGeometry(savedPlaceholderRect_);
    }
    // setWindowFlags() hides the window when it changes the flags, so it has to be shown again in
    // both directions.
    show();
    // In full screen the sub-views are hidden and the picture takes the
    // whole screen; back in the dialog they take their column again.
    videoWnd_->Fill(placeholder_->rect());
    // The toolkit may give the video window a new native window when the
    // dialog's frame changes; the renderer must follow it.
    const VQWindow after = videoWnd_->NativeWindow();
    if (after != before)
        VQPlayerSetWindow(videoWnd_->player, after);
    VQPlayerSetRedrawAlways(videoWnd_->player);
}

void CCorvaneDlg::reject()
{
    // Runs before the base class emits finished, the signal that makes the application quit, so
    // the shutdown is complete by the time the event loop ends.
    Exit();
    QDialog::reject();
}

// Can be reached from reject(), from the application after its event loop and from the destructor;
// the flag lets the work happen once. Key handling and timers go first so that nothing calls into
// the players while they are being taken down.
void CCorvaneDlg::Exit()
{
    if (exited_)
        return;
    exited_ = true;
    if (acceleratorsOn_) {
        qApp->removeEventFilter(this);
        acceleratorsOn_ = false;
    }
    if (positionTimer_)
        positionTimer_->stop();
    if (convertTimer_)
        convertTimer_->stop();
    // Waits for the conversion thread, which writes to members of the job and must not outlive
    // them.
    convertJob_.Cancel();
    stopFeeder();
    if (videoWnd_) {
        videoWnd_->HideNavigation();
        videoWnd_->RemoveSubViews();
        videoWnd_->DestroyPlayer();
    }
    if (seekerWnd_)
        seekerWnd_->DestroyPreview();
    // Comes last, after the conversion, the feed, the players and the preview that were started on
    // top of the engine.
    VQEngineStop();
}
