// The base behaviour of video renderers.
#include "render/video_render_base.h"

#include <utility>

void VQHandOverPicture(VQPicture* a, VQPicture* b)
{
    b->header.flags = a->header.flags;
    b->header.timestamp = a->header.timestamp;
    std::swap(a->image, b->image);
    a->extra.Swap(b->extra);
    a->compressed.Swap(b->compressed);
}

int32_t VQPlayerVideoRenderBase::SubmitPicture(VQPicture* picture)
{
    if (!picture)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(pictureLock);
    VQHandOverPicture(picture, &pending);
    newPicture = 1;
    return 1;
}

int32_t VQPlayerVideoRenderBase::TakeNewPicture()
{
    std::lock_guard<std::recursive_mutex> guard(pictureLock);
    const int32_t had = newPicture;
    if (newPicture)
        VQHandOverPicture(&pending, &current);
    newPicture = 0;
    return had;
}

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
