// Frame preparation and header copying.
#include "foundation/media_records.h"

// Resets frames for reuse, copies their header fields into decoded records and frees the pixels of
// pictures; a reset just drops the frame's pointers, as it owns no bytes.
void VQFramePrepare(VQFrame* frame)
{
    if (!frame)
        return;
    frame->flags = 0;
    frame->position = 0;
    frame->storedSize = 0;
    frame->tag = 0;
    GetLocalTime(&frame->captureTime);
    frame->packet = VQPacket{};
    frame->raw = VQData{};
    frame->formatBytes = VQData{};
    frame->format = nullptr;
}

void VQCopyFrameHeader(VQFrameHeader* header, const VQFrame& frame)
{
    header->flags = frame.flags;
    header->position = frame.position;
    header->storedSize = frame.storedSize;
    header->tag = frame.tag;
    header->captureTime = frame.captureTime;
    header->type = frame.packet.type;
    header->timestamp = frame.packet.timestamp;
}

VQPicture::~VQPicture()
{
    // An owning picture without a buffer has a null plane[0], which delete[] ignores.
    if (image.owns)
        delete[] image.plane[0];
}
