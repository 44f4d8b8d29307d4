// The embedding header's stream feeding: the transport-stream reader and
// the pushes into stream players.
#include "player/vqplayer.h"

#include "foundation/media_format.h"
#include "foundation/media_records.h"
#include "player/player_api.h"
#include "player/player_stream.h"
#include "source/demuxer_ts.h"

#include <new>

// Moves frames from transport-stream bytes into players. Bytes are put into the reader, Next is
// called until it returns 0, and each frame can be pushed on to a player; after the last bytes a
// flush comes before the final calls of Next. When a new video stream begins, Next holds frames
// back until a describable key frame, which carries the format the player needs. The push
// functions check their arguments and forward to the player object.
static_assert(kVQTransportPacketSize == kVQTSPacketSize && kVQTransportSyncByte == kVQTSSyncByte &&
                  kVQTransportNoFrameLimit == kVQNoFrameLimit,
              "the header's transport-stream constants are the demuxer's");

struct VQTransportStreamReader {
    VQPlayerDemuxerTS demuxer;
    VQPacket packet; // the frame Next handed out last; its bytes are the demuxer's
    // A video stream begins (the first one, or one after a program change):
    // its frames wait for a key frame with a known description, which then
    // carries format. A stream player cannot start on anything else, and a
    // capture that starts inside a group of pictures has no description
    // before its first sequence header.
    bool newStream = true;
    VQMediaFormat format;
    // Whether the player knows the sound's description. The sound may be
    // described only after the player opened: the sound frames after that
    // carry the whole description until two pictures followed, and so does
    // the next key frame.
    bool soundDescribed = false;
    bool describeKey = false;
    int32_t picturesSinceDescribed = 0;
};

namespace {

VQPlayerStreamBase* streamPlayerOf(VQPlayerHandle* player)
{
    if (!player || !player->object)
        return nullptr;
    // The cast below checks nothing at run time, so the type code has to prove first that this is
    // a stream player.
    const int32_t kind = player->object->typeCode;
    if (kind != kVQPlayerStreamRealTime && kind != kVQPlayerStreamFile)
        return nullptr;
    return static_cast<VQPlayerStreamBase*>(player->object);
}

} // namespace

int32_t VQStreamFrameIsVideo(const VQStreamFrame& frame)
{
    return VQIsVideoFrameType(frame.type) ? 1 : 0;
}

VQTransportStreamReader* VQTransportStreamReaderCreate()
{
    auto* reader = new (std::nothrow) VQTransportStreamReader();
    // The program's first audio stream is handed out with the pictures.
    if (reader)
        reader->demuxer.collectAudio = 1;
    return reader;
}

void VQTransportStreamReaderDestroy(VQTransportStreamReader* reader)
{
    delete reader;
}

int32_t VQTransportStreamReaderPut(VQTransportStreamReader* reader, const uint8_t* bytes,
                                   int32_t size)
{
    if (!reader || !bytes || size < 0)
        return 0;
    return reader->demuxer.PutStream(bytes, size);
}

void VQTransportStreamReaderFlush(VQTransportStreamReader* reader)
{
    if (reader)
        reader->demuxer.Flush();
}

int32_t VQTransportStreamReaderNext(VQTransportStreamReader* reader, VQStreamFrame* frame)
{
    if (!reader || !frame)
        return 0;
    frame->format = nullptr;
    for (;;) {
        if (!reader->demuxer.GetFrame(&reader->packet))
            return 0;
        if (reader->packet.type == kVQFrameAudio) {
            // Sound is handed out from the first frame on, before the first
            // picture too: a player plays it from its own time and its
            // decoder starts where the stream's sound does.
            if (!reader->soundDescribed && reader->demuxer.GetAudioInfo()) {
                reader->soundDescribed = true;
                reader->describeKey = !reader->newStream;
                reader->picturesSinceDescribed = 0;
                reader->format.flags = 0;
                VQDemuxerStreamFormat(&reader->demuxer, &reader->format);
            }
            if ((reader->format.flags & kVQFormatHasAudio) && reader->picturesSinceDescribed < 2)
                frame->format = &reader->format;
            break;
        }
        ++reader->picturesSinceDescribed;
        if (reader->demuxer.frameBeginsNewStream)
            reader->newStream = true;
        if (!reader->newStream && reader->describeKey && VQIsKeyFrameType(reader->packet.type)) {
            reader->describeKey = false;
            reader->format.flags = 0;
            VQDemuxerStreamFormat(&reader->demuxer, &reader->format);
            frame->format = &reader->format;
            break;
        }
        if (!reader->newStream)
            break;
        if (VQIsKeyFrameType(reader->packet.type) && reader->demuxer.GetVideoInfo()) {
            reader->newStream = false;
            reader->soundDescribed = reader->demuxer.GetAudioInfo() != nullptr;
            reader->describeKey = false;
            reader->format.flags = 0;
            VQDemuxerStreamFormat(&reader->demuxer, &reader->format);
            frame->format = &reader->format;
            break;
        }
    }
    frame->data = reader->packet.payload.data;
    frame->size = reader->packet.payload.len;
    frame->type = reader->packet.type;
    frame->timestamp = reader->packet.timestamp;
    frame->index = reader->packet.index;
    return 1;
}

void VQTransportStreamReaderSkip(VQTransportStreamReader* reader, int64_t size)
{
    if (reader)
        reader->demuxer.SkipData(size);
}

int32_t VQTransportStreamReaderGaveUp(VQTransportStreamReader* reader)
{
    return reader && reader->demuxer.NoFrameLimitPassed() ? 1 : 0;
}

int32_t VQPlayerOpenFormatOf(VQPlayerHandle* player, VQTransportStreamReader* reader)
{
    if (!player || !player->object || !reader)
        return 0;
    VQMediaFormat format;
    VQDemuxerStreamFormat(&reader->demuxer, &format);
    reader->soundDescribed = (format.flags & kVQFormatHasAudio) != 0;
    const int32_t opened = player->object->OpenFormat(format);
    // A program with video whose pictures are not described yet: its sound
    // waits for the first of them all the same.
    if (VQPlayerStreamBase* stream = streamPlayerOf(player); stream && reader->demuxer.videoPid >= 0)
        stream->ExpectPictures();
    return opened;
}

int32_t VQPlayerOpenStream(VQPlayerHandle* player)
{
    VQPlayerStreamBase* p = streamPlayerOf(player);
    // The cast gives the null a format pointer's type, which selects that form of OpenFormat;
    // VQPlayerOpenFormatOf passes a format object instead.
    return p ? p->OpenFormat(static_cast<const VQMediaFormat*>(nullptr)) : 0;
}

int32_t VQPlayerPushFrame(VQPlayerHandle* player, const VQStreamFrame& frame)
{
    if (!player || !player->object || frame.size < 0 || (frame.size > 0 && !frame.data))
        return 0;
    VQPacket packet;
    // The engine's packet has a mutable pointer, so the caller's const has to be cast away.
    packet.payload.data = const_cast<uint8_t*>(frame.data);
    packet.payload.len = frame.size;
    packet.type = frame.type;
    packet.timestamp = frame.timestamp;
    packet.index = frame.index;
    return player->object->PushFrame(&packet, frame.format);
}

int32_t VQPlayerPushBytes(VQPlayerHandle* player, const uint8_t* bytes, int32_t size)
{
    if (!player || !player->object || size < 0 || (size > 0 && !bytes))
        return 0;
    return player->object->PushBytes(VQData{const_cast<uint8_t*>(bytes), size});
}

int32_t VQPlayerPushPacket(VQPlayerHandle* player, const uint8_t* packet, int32_t size)
{
    if (!player || !player->object || size < 0 || (size > 0 && !packet))
        return 0;
    return player->object->PushPacket(VQData{const_cast<uint8_t*>(packet), size});
}

int32_t VQPlayerFinishStream(VQPlayerHandle* player)
{
    VQPlayerStreamBase* p = streamPlayerOf(player);
    return p ? p->FinishStream() : 0;
}

int32_t VQPlayerIsDrained(VQPlayerHandle* player)
{
    // A null player gives 0, the same as one not yet drained, so a loop waiting for a nonzero
    // answer needs a valid player.
    return player && player->object ? player->object->IsDrained() : 0;
}

int32_t VQPlayerSetRingLimit(VQPlayerHandle* player, int32_t limit)
{
    return player && player->object ? player->object->SetRingLimit(limit) : 0;
}
