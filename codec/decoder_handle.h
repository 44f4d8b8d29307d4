// What the audio and video decoder factories share once they have chosen a
// variant: opening it into a handle, and closing it with its handle.
#pragma once

#include "foundation/handle.h"
#include "foundation/media_format.h"

// The decoder opened for format, in a new handle; a decoder that does not
// open is closed and destroyed. Null for a null decoder.
template <typename Decoder>
VQHandle<Decoder>* OpenDecoderHandle(Decoder* decoder, const VQMediaFormat& format)
{
    if (!decoder)
        return nullptr;
    if (!decoder->Open(format)) {
        decoder->Close();
        delete decoder;
        return nullptr;
    }
    return VQMakeHandle(decoder);
}

// Closes the handle's decoder, then destroys it and frees the handle.
template <typename Decoder>
void DestroyDecoderHandle(VQHandle<Decoder>* handle)
{
    if (!handle)
        return;
    if (handle->object)
        handle->object->Close();
    delete handle;
}
