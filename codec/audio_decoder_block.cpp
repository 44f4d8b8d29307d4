// Hand-out of a decoder's own output block.
#include "codec/audio_decoder_block.h"

// Hands out the decoder's output block by pointer and length, without copying, and succeeds even
// when the block is empty.
int32_t VQAudioDecoderOwnBlock::GetSamples(VQAudioSamples* samples)
{
    if (!samples)
        return 0;
    samples->data = output_.data;
    samples->size = output_.len;
    return 1;
}

int32_t VQAudioDecoderOwnBlock::Reset()
{
    // Only the length is cleared, so the buffer can be filled again.
    output_.len = 0;
    return 1;
}

const VQAudioFormatTriple* VQAudioDecoderOwnBlock::GetFormat()
{
    return &format_;
}

void VQAudioDecoderOwnBlock::takeFormat(const VQMediaFormat& format)
{
    format_.sampleFormat = format.audio.sampleFormat;
    format_.channelLayout = format.audio.channelLayout;
    format_.sampleRate = format.audio.sampleRate;
}
