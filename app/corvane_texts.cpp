// Read-out formats of the main dialog.
#include "app/corvane_texts.h"

#include "player/vqplayer.h"

#include <initializer_list>

namespace CorvaneText {

namespace {

// Turns each extension into a lower and an upper case pattern with a space before each, so "vqg"
// gives " *.vqg *.VQG". The leading spaces let results be joined end to end without a separator.
// An extension without letters, such as "264", simply appears twice.
QString patternsOf(std::initializer_list<const char*> extensions)
{
    QString patterns;
    for (const char* extension : extensions) {
        const QString lower = QString::fromLatin1(extension);
        patterns += QStringLiteral(" *.") + lower + QStringLiteral(" *.") + lower.toUpper();
    }
    return patterns;
}

} // namespace

QString OpenFilter()
{
    QString media;
    for (const char* extension : kMediaExtensions)
        media += patternsOf({extension});
    return QStringLiteral("Media files(") + media + QStringLiteral(");;VQG files(") + patternsOf({"vqg"}) +
           QStringLiteral(");;All files( *)");
}

QString StateText(int32_t state)
{
    switch (state) {
    case kVQStatePlay:
        return QString::fromUtf8("播放");
    case kVQStateFast:
        return QString::fromUtf8("快放");
    case kVQStateSlow:
        return QString::fromUtf8("慢放");
    case kVQStateStepForward:
        return QString::fromUtf8("帧进");
    case kVQStateReverse:
        return QString::fromUtf8("倒放");
    case kVQStateReverseFast:
        return QString::fromUtf8("倒快放");
    case kVQStateReverseSlow:
        return QString::fromUtf8("倒慢放");
    case kVQStateStepBack:
        return QString::fromUtf8("帧退");
    // Every state without a case of its own reads as paused, so a newly added state shows this
    // text until it gets a case.
    default:
        return QString::fromUtf8("暂停");
    }
}

QString StateReadout(int32_t state, int32_t speed)
{
    // %s takes UTF-8 bytes here. The temporary byte array from toUtf8() lives until the end of the
    // full expression, so the pointer stays valid during the call.
    return QString::asprintf("播放状态: %s  速度: %d", StateText(state).toUtf8().constData(),
                             static_cast<int>(speed));
}

QString VolumeReadout(int32_t volume)
{
    return QString::asprintf("音量: %d", static_cast<int>(volume));
}

namespace {

// Splits whole seconds into fields: 3723004 ms is 3723 s, giving 3723 / 3600 = 1, 3723 / 60 % 60 =
// 2 and 3723 % 60 = 3, so "01:02:03.004". Hours are not wrapped, so 100 hours or more widen the
// field.
QString clockText(int64_t ms)
{
    const int64_t s = ms / 1000;
    return QString::asprintf("%02d:%02d:%02d.%03d", static_cast<int>(s / 3600),
                             static_cast<int>(s / 60 % 60), static_cast<int>(s % 60),
                             static_cast<int>(ms % 1000));
}

} // namespace

QString TimeReadout(int64_t positionMs, int64_t durationMs, int64_t frame)
{
    QString text = clockText(positionMs) + "/" + clockText(durationMs);
    if (frame >= 0)
        text += QString::asprintf("  #%lld", static_cast<long long>(frame));
    return text;
}

} // namespace CorvaneText
