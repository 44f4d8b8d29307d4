// The video decoder interface and the factory that chooses the variant by the
// stream's codec identifier. A decoder turns compressed frames (VQPacket)
// into pictures (VQImage) and carries each frame's 64-bit timestamp through
// to the picture decoded from it, whatever the order pictures come out in.
// One thread at a time (the player's worker).
#pragma once

#include "foundation/handle.h"
#include "foundation/image.h"
#include "foundation/media_format.h"
#include "foundation/media_records.h"

#include <cstdint>

class VQPlayerVideoDecoderBase {
public:
    // Releases everything Close releases.
    virtual ~VQPlayerVideoDecoderBase() = default;
    // Prepares for the stream's video part; 1 ready, 0 failed.
    virtual int32_t Open(const VQMediaFormat& format) = 0;
    // Decodes one frame, or with null drains one held-back picture; 1 when a
    // picture is ready afterwards.
    virtual int32_t Decode(const VQPacket* packet) = 0;
    // A valid caller record (planes, format 0..10, size) receives the picture
    // converted into its planes; any other record receives a non-owning
    // description of the decoder's picture, valid until the next Decode,
    // Reset or Close. 1 when a picture was handed out.
    virtual int32_t GetPicture(VQImage* image) = 0;
    // Decode(null), then GetPicture.
    virtual int32_t DrainPicture(VQImage* image) = 0;
    // Discards the frames the decoder holds; 1, or 0 when not open.
    virtual int32_t Reset() = 0;
    // The current picture, or null.
    virtual const VQImage* GetCurrentImage() = 0;
    virtual void Close() = 0;

    // Set, and kept, once a frame was lost because memory ran out; read by
    // the thread that decodes.
    bool outOfMemory = false;
    // Set by Decode when the frame it was given will never give a picture
    // (the decoder leaves it out), cleared by the next Decode.
    bool frameSkipped = false;
    // Frames the decoder holds back beyond its stream's reordering (FFmpeg's
    // frame threads give each picture thread count - 1 frames late); set by
    // Open. Callers keep that many more frames in flight.
    int32_t outputDelay = 0;
};

using VQVideoDecoderHandle = VQHandle<VQPlayerVideoDecoderBase>;

// The decoder for the video codec of format, opened; null when the codec is 0,
// has no decoder, or opening fails.
VQVideoDecoderHandle* VQPlayerVideoDecoderCreate(const VQMediaFormat& format);

// Closes and destroys the decoder and frees the handle.
void VQPlayerVideoDecoderDestroy(VQVideoDecoderHandle* handle);
