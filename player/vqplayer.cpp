// The embedding header's player functions: each checks its handle, then
// forwards to the player or to its renderers. This file and the other
// player/vqplayer_*.cpp files are the only application-facing code that
// knows the player's class.
#include "player/vqplayer.h"

#include "foundation/media_records.h"
#include "player/player_api.h"
#include "render/audio_render_base.h"
#include "render/video_render_base.h"

#include <mutex>

// Turns the application's calls on an opaque handle into calls on the player or its video
// renderer. playerOf and videoRenderOf reduce each kind of missing object to null, and the
// functions then answer with a fixed value instead of calling on. Nothing is locked or stored
// here; requests and results pass straight through. VQPlayerGetFailure hands out the player's own
// codes unchanged, which is why the assertion ties them to the public constants.
static_assert(kVQPlayerFailNone == kVQPlayerFine && kVQPlayerFailNoMemory == kVQPlayerNoMemory &&
              kVQPlayerFailNoDecoder == kVQPlayerNoDecoder &&
              kVQPlayerFailSoundOutput == kVQPlayerSoundOutputFailed &&
              kVQPlayerFailSoundSink == kVQPlayerSoundSinkUnknown &&
              kVQPlayerFailNoPicture == kVQPlayerNoPicture);

namespace {

// A handle may be null or hold no object; callers get null for both and need one test.
VQPlayerBase* playerOf(VQPlayerHandle* player)
{
    return player ? player->object : nullptr;
}

// Null has three causes: no player, no renderer handle, or a handle without an object.
VQPlayerVideoRenderBase* videoRenderOf(VQPlayerHandle* player)
{
    VQPlayerBase* p = playerOf(player);
    if (!p)
        return nullptr;
    VQHandle<VQPlayerVideoRenderBase>* render = p->GetVideoRender();
    return render ? render->object : nullptr;
}

} // namespace

// The public header only declares VQPicture, so applications read its fields through this function
// and the ones after it.
int64_t VQPictureTimestamp(const VQPicture& picture)
{
    return picture.header.timestamp;
}

int64_t VQPicturePosition(const VQPicture& picture)
{
    return picture.header.position;
}

int32_t VQPictureWidth(const VQPicture& picture)
{
    return picture.image.width;
}

int32_t VQPictureHeight(const VQPicture& picture)
{
    return picture.image.height;
}

// Nothing is copied: the planes point into the picture, so i420 is good only as long as the
// picture's pixels are. On failure i420 is left as it was.
int32_t VQPictureI420(const VQPicture& picture, VQMediaPicture* i420)
{
    const VQImage& image = picture.image;
    // kVQPixYUVJ420 has the same three-plane layout and passes too; it is reported as
    // kVQMediaPixI420 with its samples unchanged.
    if (!i420 || (image.format != kVQPixI420 && image.format != kVQPixYUVJ420) || image.width <= 0 ||
        image.height <= 0 || !image.plane[0] || !image.plane[1] || !image.plane[2])
        return kVQMediaUnsupported;
    i420->width = image.width;
    i420->height = image.height;
    i420->format = kVQMediaPixI420;
    i420->timestamp = picture.header.timestamp;
    for (int32_t i = 0; i < 3; ++i) {
        i420->plane[i] = image.plane[i];
        i420->stride[i] = image.stride[i];
    }
    return kVQMediaOk;
}

int32_t VQPlayerGetKind(VQPlayerHandle* player)
{
    VQPlayerBase* p = playerOf(player);
    // 0 is a kind of its own (kVQPlayerFile), so a missing player has to be -1.
    return p ? p->typeCode : -1;
}

// The 1 says that there was a player to close, not how closing went; a failure shows in
// VQPlayerGetFailure.
int32_t VQPlayerClose(VQPlayerHandle* player)
{
    VQPlayerBase* p = playerOf(player);
    if (!p)
        return 0;
    p->Close();
    return 1;
}

int32_t VQPlayerGetFailure(VQPlayerHandle* player)
{
    VQPlayerBase* p = playerOf(player);
    return p ? p->failure.load() : kVQPlayerFailNone;
}

const char* VQPlayerFailureText(int32_t failure)
{
    // The texts are literals, so the caller may keep the pointer and must not free it.
    switch (failure) {
    case kVQPlayerFailNone:
        return "no failure";
    case kVQPlayerFailNoMemory:
        return "out of memory: pictures or sound were lost";
    case kVQPlayerFailNoDecoder:
        return "no decoder for the stream's video or sound (are the codec libraries missing?)";
    case kVQPlayerFailSoundOutput:
        return "the sound file could not be created or written";
    case kVQPlayerFailSoundSink:
        return "VQ_AUDIO names no sound sink";
    case kVQPlayerFailNoPicture:
        return "no picture of the stream's video could be decoded (no description, no key frame or "
               "no decoder)";
    default:
        return "unknown failure";
    }
}

int32_t VQPlayerOpenFile(VQPlayerHandle* player, const char* name)
{
    VQPlayerBase* p = playerOf(player);
    return p && name ? p->OpenFile(name) : 0;
}

int32_t VQPlayerStart(VQPlayerHandle* player)
{
    VQPlayerBase* p = playerOf(player);
    return p ? p->Start() : 0;
}

int32_t VQPlayerSetCallback(VQPlayerHandle* player, VQPlayerCB* cb, int32_t user)
{
    VQPlayerBase* p = playerOf(player);
    if (!p)
        return 0;
    p->SetCallback(cb, user);
    return 1;
}

int32_t VQPlayerSetWindow(VQPlayerHandle* player, VQWindow window)
{
    VQPlayerBase* p = playerOf(player);
    if (!p)
        return 0;
    p->SetWindow(window);
    return 1;
}

// The 1 only says the request was passed on: read right afterwards, VQPlayerGetPlayState may still
// give the old state.
int32_t VQPlayerSetPlayState(VQPlayerHandle* player, int32_t state, int32_t speed)
{
    VQPlayerBase* p = playerOf(player);
    if (!p)
        return 0;
    p->SetPlayState(state, speed);
    return 1;
}

int32_t VQPlayerGetPlayState(VQPlayerHandle* player)
{
    VQPlayerBase* p = playerOf(player);
    return p ? p->GetPlayState() : kVQStateIdle;
}

int32_t VQPlayerGetSpeed(VQPlayerHandle* player)
{
    VQPlayerBase* p = playerOf(player);
    return p ? p->speed.load() : 0;
}

int32_t VQPlayerSeek(VQPlayerHandle* player, int64_t ms, int32_t mode)
{
    VQPlayerBase* p = playerOf(player);
    if (!p)
        return 0;
    // The file player's Seek only records the request for its worker and
    // answers 0 whatever happens; taking the request is its success here.
    const int32_t result = p->Seek(ms, mode);
    // A file player's 0 thus becomes 1, while a seeker's 0 for a failed seek stays 0.
    return p->typeCode == kVQPlayerFile ? 1 : result;
}

int32_t VQPlayerGetPosition(VQPlayerHandle* player, int64_t* ms)
{
    VQPlayerBase* p = playerOf(player);
    if (!p) {
        // Written without a player too, so that a caller who ignores the result reads 0 and no
        // leftover value; a null ms is allowed on this path.
        if (ms)
            *ms = 0;
        return 0;
    }
    return p->GetPosition(ms, 0);
}

int32_t VQPlayerGetDuration(VQPlayerHandle* player, int64_t* ms)
{
    VQPlayerBase* p = playerOf(player);
    if (!p) {
        if (ms)
            *ms = 0;
        return 0;
    }
    return p->GetDuration(ms, 0);
}

int64_t VQPlayerPresentedPosition(VQPlayerHandle* player)
{
    VQPlayerBase* p = playerOf(player);
    // 0 is a valid stream time, so -1 stands for no player, as it does before the first picture.
    return p ? p->position.load() : -1;
}

int32_t VQPlayerSetVolume(VQPlayerHandle* player, int32_t volume)
{
    VQPlayerBase* p = playerOf(player);
    return p ? p->SetVolume(volume) : 0;
}

int32_t VQPlayerHasVideoRender(VQPlayerHandle* player)
{
    return videoRenderOf(player) ? 1 : 0;
}

// The renderer's own result is returned, so 0 means either no renderer or a refusal.
int32_t VQPlayerSetZoomRect(VQPlayerHandle* player, const VQRectF& zoom)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    return render ? render->SetZoomRect(zoom) : 0;
}

int32_t VQPlayerSetViewWindow(VQPlayerHandle* player, int32_t index, VQWindow window)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    return render ? render->SetViewWindow(index, window) : 0;
}

int32_t VQPlayerSetViewSourceRect(VQPlayerHandle* player, int32_t index, const VQRectF& rect)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    return render ? render->SetViewSourceRect(index, rect) : 0;
}

int32_t VQPlayerSetViewTargetRect(VQPlayerHandle* player, int32_t index, const VQRectF& rect)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    return render ? render->SetViewTargetRect(index, rect) : 0;
}

// The outcome of the renderer's call is not reported: 1 says only that a renderer was there.
int32_t VQPlayerSetNavigationWindow(VQPlayerHandle* player, VQWindow window)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    if (!render)
        return 0;
    render->SetNavigationWindow(window);
    return 1;
}

// Nothing in this interface switches this off again.
int32_t VQPlayerSetRedrawAlways(VQPlayerHandle* player)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    if (!render)
        return 0;
    render->SetRedrawAlways();
    return 1;
}
