// The base behaviour of video renderers.
#include "render/video_render_base.h"

int32_t VQPlayerVideoRenderBase::SetViewWindow(int32_t index, VQWindow window)
{
    if (index < 0 || index > 3)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(renderLock);
    viewWindows[index] = window;
    return 1;
}

void VQPlayerVideoRenderBase::SetWindow(VQWindow window)
{
    std::lock_guard<std::recursive_mutex> guard(renderLock);
    mainWindow = window;
}

void VQPlayerVideoRenderBase::SetRenderCallback(VQPlayerVideoRenderCB* cb, int32_t user)
{
    std::lock_guard<std::recursive_mutex> guard(renderLock);
    renderCallback = cb;
    callbackUser = user;
}
