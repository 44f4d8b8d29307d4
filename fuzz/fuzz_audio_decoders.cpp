// The G.711 and PCM decoders: the first bytes choose the codec and the
// stream's sample format, layout and rate; the rest is cut into packets whose
// sizes come from the input's end.
#include "codec/audio_decoder.h"
#include "foundation/codec_id.h"
#include "fuzz/fuzz_common.h"

#include <algorithm>

namespace {

// The order is part of the seed format: the first input byte modulo 5 picks the entry, and the
// seed maker writes 0 for raw samples, 1 for .alaw and 3 for .mulaw. Reordering the table would
// send existing seeds to other codecs.
const uint32_t kCodecs[] = {kVQCodecPCM, kVQCodecPCMA, kVQCodec711A, kVQCodecPCMU, kVQCodec711U};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1 << 20))
        return 0;
    VQMediaFormat format;
    format.flags |= kVQFormatHasAudio;
    format.audio.codec = kCodecs[data[0] % 5];
    // The signed cast lets negative values through: byte 0xFF becomes -1, and -1 % 4 stays -1, so
    // the field ranges from -3 to 3. The layout below ranges from -5 to 5 in the same way.
    format.audio.sampleFormat = static_cast<int8_t>(data[1]) % 4;
    format.audio.channelLayout = static_cast<int8_t>(data[2]) % 6;
    const int32_t rates[] = {8000, 16000, 44100, 0, -1, 48000, 1, 0x7FFFFFFF};
    format.audio.sampleRate = rates[data[3] % 8];
    data += 4;
    size -= 4;

    VQAudioDecoderHandle* handle = VQPlayerAudioDecoderCreate(format);
    if (!handle)
        return 0;
    VQPlayerAudioDecoderBase* decoder = handle->object;
    VQFuzzChoices choices(data, size, 16);
    size_t at = 0;
    while (at < size) {
        // Sizes are multiples of 4, up to 1020. Once the 16 choice bytes are used up this gives 0,
        // and the loop then goes on through the zero-length branch below.
        size_t piece = choices.Byte() * 4;
        piece = std::min(piece, size - at);
        VQPacket packet;
        packet.payload.data = const_cast<uint8_t*>(data + at);
        packet.payload.len = static_cast<int32_t>(piece);
        packet.type = kVQFrameAudio;
        at += piece;
        if (decoder->Decode(&packet)) {
            VQAudioSamples samples;
            samples.size = choices.Byte() * 16;
            if (decoder->GetSamples(&samples))
                VQFuzzTouch(samples.data, samples.size);
            VQ_FUZZ_CHECK(decoder->GetInputUsed() >= 0);
        }
        if (piece == 0) {
            decoder->Reset();
            // An empty packet uses no input, so one byte is skipped to keep the loop moving
            // towards its end.
            ++at;
        }
    }
    if (const VQAudioFormatTriple* triple = decoder->GetFormat())
        AudioBytesPerSampleFrame(*triple);
    VQPlayerAudioDecoderDestroy(handle);
    return 0;
}
