// The seeker player.
#include "player/player_seeker.h"

#include "codec/video_decoder.h"
#include "source/splitter_base.h"

#include <cstdlib>
#include <memory>

namespace {

constexpr int64_t kCloseEnoughMs = 4000;

} // namespace

int32_t VQPlayerSeeker::AttachSplitter(std::unique_ptr<VQPlayerSplitterBase> s)
{
    if (!s || !s->opened)
        return 0;
    // The format is copied first because the decoder factory and CreateVideoSide work from it.
    CopyFormat(&format, s->mediaFormat);
    if (format.video.codec == 0)
        return 0;
    videoDecoder.reset(VQPlayerVideoDecoderCreate(format));
    if (!videoDecoder || !CreateVideoSide() || !RegisterPlayer())
        return 0;
    // The splitter is stored last, so after a failed attempt on a fresh player Seek and
    // GetDuration still see none and return 0.
    splitter = std::move(s);
    return 1;
}

int32_t VQPlayerSeeker::OpenFile(const char* name)
{
    if (!name)
        return 0;
    std::unique_ptr<VQPlayerSplitterBase> s = VQPlayerSplitterCreateByFileName(name);
    if (!s)
        return 0;
    return AttachSplitter(std::move(s));
}

int32_t VQPlayerSeeker::Seek(int64_t t, int32_t mode)
{
    if (!splitter)
        return 0;
    // With position 10000, a request for 13000 returns 1 and leaves the picture as it is, while
    // 14000 is far enough to decode. A position of -1 means nothing was shown yet, so the request
    // goes through.
    if (position != -1 && std::llabs(t - position) < kCloseEnoughMs)
        return 1;
    VQTimerSuspension suspended(this);
    Flush();
    state = kVQStatePlay;
    // Only mode 1 moves the splitter and shows a picture, the first one decoded from there. Any
    // other mode just flushes and enters Play.
    if (mode == 1) {
        splitter->SeekTime(t);
        DecodeUntil(t, 0);
    }
    return 1;
}

int32_t VQPlayerSeeker::GetPosition(int64_t* out, int32_t)
{
    if (out)
        *out = position == -1 ? 0 : position.load();
    return 1;
}

int32_t VQPlayerSeeker::GetDuration(int64_t* out, int32_t)
{
    if (!splitter) {
        if (out)
            *out = 0;
        return 0;
    }
    if (out)
        *out = splitter->duration;
    return 1;
}
