// Linear PCM: the payload is the block.
#include "codec/audio_decoder_pcm.h"

// Hands each payload to the output block undecoded. A null packet, negative length or failed
// Assign empties the block, so GetInputUsed, which returns its length, reports 0.
int32_t VQPlayerAudioDecoderPCM::Open(const VQMediaFormat& format)
{
    takeFormat(format);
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

int32_t VQPlayerAudioDecoderPCM::GetInputUsed()
{
    return output_.len;
}
