// The embedding header's picture copies and file-level helpers: the
// snapshot bitmap, the transport-stream test, the kinds of files and
// inputs opened without blocking.
#include "player/vqplayer.h"

#include "player/player_api.h"
#include "codec/pixel_format.h"
#include "render/video_render_base.h"
#include "source/input_file.h"
#include "source/transport_stream_probe.h"

#include <cerrno>
#include <unistd.h>

int32_t VQPlayerTakeSnapshot(VQPlayerHandle* player, VQSnapshotBitmap* bitmap)
{
    if (!player || !player->object || !bitmap)
        return 0;
    VQHandle<VQPlayerVideoRenderBase>* handle = player->object->GetVideoRender();
    VQPlayerVideoRenderBase* render = handle ? handle->object : nullptr;
    if (!render)
        return 0;
    VQPicture copy;
    if (!render->GetCurrentPicture(&copy))
        return 0;
    const VQImage& picture = copy.image;
    if (!picture.plane[0] || picture.format < 0 || picture.format > kVQPixNV12 ||
        picture.width <= 0 || picture.height <= 0)
        return 0;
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
    // Plane 1 is Cb in every engine picture, which is what the conversion
    // expects: the planes go in as they are.
    const int32_t ok = ConvertImage(&bgr, &picture, 1);
    ReleaseImage(&bgr);
    return ok;
}

int32_t VQIsTransportStreamFile(const char* path)
{
    return path ? IsTransportStreamFile(path) : 0;
}

VQMediaFileKind VQMediaFileKindOf(const char* name)
{
    return VQFileKindOf(name);
}

const char* VQMediaFileKindName(VQMediaFileKind kind)
{
    return VQFileKindName(kind);
}

bool VQMediaFileKindIsSeekable(VQMediaFileKind kind)
{
    return VQFileKindIsSeekable(kind);
}

void VQMediaInputClose::operator()(FILE* file) const
{
    if (file)
        std::fclose(file);
}

VQMediaInputFile VQMediaOpenInput(const char* name, VQMediaFileKind* kind)
{
    VQFileKind opened = VQFileKind::Missing;
    const int fd = VQOpenInputFile(name, &opened);
    if (fd < 0)
        return nullptr;
    if (opened == VQFileKind::Directory) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    if (kind)
        *kind = opened;
    return VQMediaInputFile(file);
}
