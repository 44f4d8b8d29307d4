// Read-out formats of the main dialog.
#include "app/corvane_texts.h"

#include "player/vqplayer.h"

namespace CorvaneText {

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
    default:
        return QString::fromUtf8("暂停");
    }
}

QString StateReadout(int32_t state, int32_t speed)
{
    return QString::asprintf("播放状态: %s  速度: %d", StateText(state).toUtf8().constData(),
                             static_cast<int>(speed));
}

QString VolumeReadout(int32_t volume)
{
    return QString::asprintf("音量: %d", static_cast<int>(volume));
}

QString TimeReadout(int64_t p, int64_t d)
{
    return QString::asprintf("%02d:%02d:%02d/%02d:%02d:%02d", static_cast<int>(p / 3600),
                             static_cast<int>(p / 60 % 60), static_cast<int>(p % 60),
                             static_cast<int>(d / 3600), static_cast<int>(d / 60 % 60),
                             static_cast<int>(d % 60));
}

} // namespace CorvaneText
