// Corvane's calls into the engine, gathered so that the dialog and its
// windows depend on one small surface of it.
#include "app/engine_links.h"

#include "codec/codec_libraries.h"
#include "codec/pixel_format.h"
#include "render/audio_render_base.h"
#include "render/display_devices.h"
#include "render/video_render_base.h"
#include "source/transport_stream_probe.h"
#include "source/vqg_convert.h"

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

int32_t AppInitDisplayDevices(VQWindow focus)
{
    if (DisplayDevicesAvailable())
        return 1;
    if (!InitDisplayDevices(focus)) {
        ReleaseDisplayDevices();
        return 0;
    }
    return 1;
}

void AppReleaseDisplayDevices()
{
    ReleaseDisplayDevices();
}

void AppLoadEncoderLibrary()
{
    LoadEncoderLibrary();
}

void AppSetZoomRect(VQPlayerHandle* player, const VQRectF& zoom)
{
    if (VQPlayerVideoRenderBase* render = videoRenderOf(player))
        render->SetZoomRect(zoom);
}

void AppSetViewWindow(VQPlayerHandle* player, int32_t index, VQWindow window)
{
    if (VQPlayerVideoRenderBase* render = videoRenderOf(player))
        render->SetViewWindow(index, window);
}

void AppSetViewSourceRect(VQPlayerHandle* player, int32_t index, const VQRectF& rect)
{
    if (VQPlayerVideoRenderBase* render = videoRenderOf(player))
        render->SetViewSourceRect(index, rect);
}

void AppSetViewTargetRect(VQPlayerHandle* player, int32_t index, const VQRectF& rect)
{
    if (VQPlayerVideoRenderBase* render = videoRenderOf(player))
        render->SetViewTargetRect(index, rect);
}

// The renderer has no setter for its navigation window: the application
// writes it, under the render lock so that no draw is in progress.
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

void AppSetVolume(VQPlayerHandle* player, int32_t volume)
{
    if (!player || !player->object)
        return;
    VQHandle<VQPlayerAudioRenderBase>* render = player->object->GetAudioRender();
    if (render && render->object)
        render->object->SetVolume(volume);
}

int32_t AppTakeSnapshot(VQPlayerHandle* player, AppBitmap* bitmap)
{
    VQPlayerVideoRenderBase* render = videoRenderOf(player);
    if (!render || !bitmap)
        return 0;
    VQPicture copy;
    if (!render->GetCurrentPicture(&copy))
        return 0;
    const VQImage& picture = copy.image;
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
    return ok;
}

int32_t AppIsTransportStreamFile(const std::string& path)
{
    return IsTransportStreamFile(path.c_str());
}

// The converters replace an earlier output, as a conversion is asked for
// again by choosing the same file.
int32_t AppConvertTS(const std::string& path)
{
    return VQGConvertTS(path.c_str(), 1);
}

int32_t AppConvertAVS(const std::string& path)
{
    return VQGConvertAVS(path.c_str(), 1);
}
