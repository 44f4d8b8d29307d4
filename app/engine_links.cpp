// Corvane's calls into the engine. Pieces of the engine that are not built
// yet are left as no-ops here, so the dialog and its windows stay complete.
#include "app/engine_links.h"

#include "codec/ffmpeg_libs.h"
#include "render/audio_render_base.h"
#include "render/pixel_format.h"
#include "render/video_render_base.h"

#include <cstdio>
#include <mutex>

namespace {

VQPlayerVideoRenderBase* videoRenderOf(VQPlayerHandle* player)
{
    if (!player || !player->object)
        return nullptr;
    VQHandle<VQPlayerVideoRenderBase>* render = player->object->GetVideoRender();
    return render ? render->object : nullptr;
}

} // namespace

void AppLoadCodecLibraries()
{
    LoadCodecLibraries();
}

int32_t AppInitDisplayDevices(VQWindow /*focus*/)
{
    return 0;
}

void AppReleaseDisplayDevices() {}

void AppLoadEncoderLibrary()
{
    LoadEncoderLibrary();
}

void AppSetZoomRect(VQPlayerHandle* player, const VQRectF& zoom)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    if (!render)
        return;
    std::lock_guard<std::recursive_mutex> guard(render->renderLock);
    render->zoom = zoom;
}

void AppSetViewWindow(VQPlayerHandle* player, int32_t index, VQWindow window)
{
    if (VQPlayerVideoRenderBase* render = videoRenderOf(player))
        render->SetViewWindow(index, window);
}

void AppSetViewSourceRect(VQPlayerHandle* player, int32_t index, const VQRectF& rect)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    if (!render || index < 0 || index > 3)
        return;
    std::lock_guard<std::recursive_mutex> guard(render->renderLock);
    render->viewSource[index] = rect;
}

void AppSetViewTargetRect(VQPlayerHandle* player, int32_t index, const VQRectF& rect)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    if (!render || index < 0 || index > 3)
        return;
    std::lock_guard<std::recursive_mutex> guard(render->renderLock);
    render->viewTarget[index] = rect;
}

void AppSetNavigationWindow(VQPlayerHandle* player, VQWindow window)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    if (!render)
        return;
    std::lock_guard<std::recursive_mutex> guard(render->renderLock);
    render->navigationWindow = window;
}

void AppSetRedrawAlways(VQPlayerHandle* player)
{
    if (VQPlayerVideoRenderBase* render = videoRenderOf(player))
        render->redrawAlways = 1;
}

VQRectF AppGetZoomRect(VQPlayerHandle* player)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    if (!render)
        return VQRectF{0, 0, 1, 1};
    std::lock_guard<std::recursive_mutex> guard(render->renderLock);
    return render->zoom;
}

void AppSetVolume(VQPlayerHandle* player, int32_t volume)
{
    if (!player || !player->object)
        return;
    VQHandle<VQPlayerAudioRenderBase>* render = player->object->GetAudioRender();
    if (render && render->object)
        render->object->SetVolume(volume);
}

namespace {

// A copy of the renderer's current picture, taken under its picture lock.
int32_t copyCurrentPicture(VQPlayerVideoRenderBase* render, VQImage* copy)
{
    std::lock_guard<std::recursive_mutex> guard(render->pictureLock);
    if (!IsValidImage(render->current.image))
        return 0;
    return CopyImage(copy, &render->current.image, 0);
}

} // namespace

int32_t AppTakeSnapshot(VQPlayerHandle* player, AppBitmap* bitmap)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    if (!render || !bitmap)
        return 0;
    VQImage picture;
    if (!copyCurrentPicture(render, &picture))
        return 0;
    int32_t ok = 0;
    if (picture.plane[0] && picture.format >= 0 && picture.format <= kVQPixNV12 &&
        picture.width > 0 && picture.height > 0) {
        // Rows padded to 4 bytes, bottom-up, as a bitmap file stores them.
        const int32_t stride = (picture.width * 24 + 31) / 8 / 4 * 4;
        bitmap->width = picture.width;
        bitmap->height = picture.height;
        bitmap->stride = stride;
        bitmap->pixels.assign(static_cast<size_t>(stride) * picture.height, 0);
        uint8_t* planes[4] = {bitmap->pixels.data(), nullptr, nullptr, nullptr};
        const int32_t strides[4] = {stride, 0, 0, 0};
        VQImage bgr;
        DescribeImage(&bgr, kVQPixBGR24, planes, strides, picture.width, picture.height);
        // Plane 1 is Cb in every engine picture, which is what the
        // conversion expects: the planes go in as they are.
        ok = ConvertImage(&bgr, &picture, 1);
        ReleaseImage(&bgr);
    }
    ReleaseImage(&picture);
    return ok;
}

int32_t AppIsTransportStreamFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    uint8_t head[752];
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    for (size_t offset = 0; offset < sizeof head; offset += 188) {
        if (offset < got && head[offset] != 0x47)
            return 0;
    }
    return 1;
}

int32_t AppConvertTS(const std::string& /*path*/)
{
    return 0;
}

int32_t AppConvertAVS(const std::string& /*path*/)
{
    return 0;
}

AppTSDemuxer::AppTSDemuxer() = default;

AppTSDemuxer::~AppTSDemuxer() = default;

int32_t AppTSDemuxer::PutData(const uint8_t*, int32_t)
{
    return 0;
}

int32_t AppTSDemuxer::GetFrame(VQPacket*, int64_t*)
{
    return 0;
}

const VQVideoFormat* AppTSDemuxer::VideoInfo()
{
    return nullptr;
}

const VQAudioFormat* AppTSDemuxer::AudioInfo()
{
    return nullptr;
}
