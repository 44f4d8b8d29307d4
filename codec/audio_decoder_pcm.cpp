// Linear PCM: the payload is the block.
#include "codec/audio_decoder_pcm.h"

int32_t VQPlayerAudioDecoderPCM::Open(const VQMediaFormat& format)
{
    format_.sampleFormat = format.audio.sampleFormat;
    format_.channelLayout = format.audio.channelLayout;
    format_.sampleRate = format.audio.sampleRate;
    return 1;
}

int32_t VQPlayerAudioDecoderPCM::Decode(const VQPacket* packet)
{
    if (!packet || packet->payload.len < 0) {
        output_.len = 0;
        return 0;
    }
    if (!output_.Assign(packet->payload)) {
        output_.len = 0;
        return 0;
    }
    return 1;
}

int32_t VQPlayerAudioDecoderPCM::GetSamples(VQAudioSamples* samples)
{
    if (!samples)
        return 0;
    samples->data = output_.data;
    samples->size = output_.len;
    return 1;
}

int32_t VQPlayerAudioDecoderPCM::GetInputUsed()
{
    return output_.len;
}

int32_t VQPlayerAudioDecoderPCM::Reset()
{
    output_.len = 0;
    return 1;
}

const VQAudioFormatTriple* VQPlayerAudioDecoderPCM::GetFormat()
{
    return &format_;
}

void VQPlayerAudioDecoderPCM::Close() {}
