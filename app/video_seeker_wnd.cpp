// The seeker strip and its preview dialog.
#include "app/video_seeker_wnd.h"

#include "app/corvane_texts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

// The dialog neither takes the focus nor becomes active, so showing it in the middle of a drag
// leaves the keyboard focus where it was.
VQSeekerDlg::VQSeekerDlg()
    : QDialog(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus)
{
    setObjectName("130");
    setAttribute(Qt::WA_ShowWithoutActivating);
    // OK and Cancel close the dialog as in any dialog; the video area
    // covers them, since the preview is only as large as a thumbnail.
    auto* ok = new QPushButton(QString::fromUtf8(CorvaneText::kOK), this);
    ok->setObjectName("1");
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton(QString::fromUtf8(CorvaneText::kCancel), this);
    cancel->setObjectName("2");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Created after the buttons, since Qt stacks later siblings on top of earlier ones.
    video_ = new VQNativeView(this);
    video_->setObjectName("SeekerVideo");
    video_->setGeometry(rect());
    video_->NativeWindow();
}

VQSeekerDlg::~VQSeekerDlg()
{
    // Runs before the base class deletes the child widgets, so the video area still exists while
    // its player is destroyed.
    DestroySeeker();
}

void VQSeekerDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    video_->setGeometry(rect());
}

// The old player goes before the new file is tried, so a failed open leaves seeker null, and
// ShowPreview then does nothing.
int32_t VQSeekerDlg::AttachSeeker(const std::string& path)
{
    DestroySeeker();
    VQPlayerHandle* handle = VQPlayerCreate(kVQPlayerSeeker);
    if (!handle)
        return 0;
    VQPlayerSetWindow(handle, video_->NativeWindow());
    if (!VQPlayerOpenFile(handle, path.c_str())) {
        VQPlayerDestroy(handle);
        return 0;
    }
    VQPlayerStart(handle);
    seeker = handle;
    return 1;
}

void VQSeekerDlg::DestroySeeker()
{
    // Cleared first, so that code looking at seeker during the destruction finds null and not a
    // dying handle.
    VQPlayerHandle* old = seeker;
    seeker = nullptr;
    VQPlayerDestroy(old);
}

VQVideoSeekerWnd::VQVideoSeekerWnd(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("1028");
    // Qt does not erase the background of such a widget, so paintEvent has to fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VQVideoSeekerWnd::~VQVideoSeekerWnd()
{
    DestroyPreview();
}

void VQVideoSeekerWnd::CreatePreview()
{
    if (preview_)
        return;
    // The dialog has no Qt parent that would delete it; DestroyPreview has to.
    preview_ = new VQSeekerDlg();
    preview_->hide();
}

void VQVideoSeekerWnd::DestroyPreview()
{
    delete preview_;
    preview_ = nullptr;
}

void VQVideoSeekerWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void VQVideoSeekerWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        ShowPreview(static_cast<int32_t>(event->position().x()));
}

void VQVideoSeekerWnd::mouseMoveEvent(QMouseEvent* event)
{
    // A move event names no single button, so the held ones are tested through buttons().
    if (event->buttons() & Qt::LeftButton)
        ShowPreview(static_cast<int32_t>(event->position().x()));
}

void VQVideoSeekerWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        HidePreview();
}

void VQVideoSeekerWnd::leaveEvent(QEvent* event)
{
    HidePreview();
    QWidget::leaveEvent(event);
}

void VQVideoSeekerWnd::HidePreview()
{
    if (preview_)
        preview_->hide();
}

void VQVideoSeekerWnd::ShowPreview(int32_t x)
{
    if (!preview_ || !preview_->seeker)
        return;
    VQPlayerHandle* seeker = preview_->seeker;
    int64_t duration = 0;
    VQPlayerGetDuration(seeker, &duration);
    const int32_t stripWidth = width();
    // Both are needed below: the strip width is the divisor, and without a duration there is no
    // time to ask for.
    if (duration == 0 || stripWidth == 0)
        return;
    // A press dragged outside the strip still asks for a time of the file.
    int64_t t = static_cast<int64_t>(x) * duration / stripWidth;
    // On a strip 700 wide with a duration of 60000, x = 350 gives 30000, while x = -20 gives -1714
    // and is held at 0.
    t = std::clamp<int64_t>(t, 0, duration);
    x = std::clamp(x, 0, stripWidth);
    // A strip 700 wide gives a preview of 100 by 80, centred on x and ending 2 pixels above the
    // strip. At either end of the strip half of it sticks out sideways.
    const int32_t w = stripWidth / 7;
    const int32_t h = w * 4 / 5;
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    preview_->setGeometry(origin.x() + x - w / 2, origin.y() - 2 - h, w, h);
    preview_->show();
    preview_->VideoArea()->update();
    lastSeek = t;
    VQPlayerSeek(seeker, t, 1);
}
