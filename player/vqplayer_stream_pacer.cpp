// The embedding header's stream pacer: the schedule of live-paced video
// frames that Corvane's feeder and vqtool's stream command share.
#include "player/vqplayer.h"

VQStreamPacer::VQStreamPacer(int32_t intervalMs)
    : interval_(std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 0))
{
}

VQStreamPacer::Clock::time_point VQStreamPacer::NextDue(Clock::time_point now)
{
    const Clock::time_point due = start_ + due_ * interval_;
    if (due_ == 0 || now - due > std::chrono::milliseconds(kVQStreamPacerMaxLagMs)) {
        start_ = now;
        due_ = 1;
        return now;
    }
    ++due_;
    return due;
}
