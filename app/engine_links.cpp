// Corvane's calls into the engine. Pieces of the engine that are not built
// yet are left as no-ops here, so the dialog and its windows stay complete.
#include "app/engine_links.h"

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

void AppLoadCodecLibraries() {}

int32_t AppInitDisplayDevices(VQWindow /*focus*/)
{
    return 0;
}

void AppReleaseDisplayDevices() {}

void AppLoadEncoderLibrary() {}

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

void AppSetVolume(VQPlayerHandle* /*player*/, int32_t /*volume*/) {}

int32_t AppTakeSnapshot(VQPlayerHandle* /*player*/, AppBitmap* /*bitmap*/)
{
    return 0;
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

void AppConvertTS(const std::string& /*path*/) {}

void AppConvertAVS(const std::string& /*path*/) {}
