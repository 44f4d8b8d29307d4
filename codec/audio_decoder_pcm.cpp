// Linear PCM: passed through, or converted sample by sample to signed 16-bit.
#include "codec/audio_decoder_pcm.h"

#include "foundation/codec_id.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// The G.711 reference expansion of an A-law byte.
constexpr int16_t aLawSample(uint8_t byte)
{
    // XOR with 0x55 undoes the inversion of alternate bits that A-law applies; a set bit 7 then
    // means a positive sample. For 0xD5, a is 0x80, segment and mantissa are 0, and the result is
    // 8; for 0x55 it is -8.
    const int a = byte ^ 0x55;
    const int segment = (a & 0x70) >> 4;
    int t = a & 0x0F;
    // Segments above 0 carry an implied leading bit (the 32), segment 0 does not. The extra 1
    // lands on the middle of the quantising interval. The largest value, from 0xAA, is 63 << 9 =
    // 32256, so the cast to 16 bits loses nothing.
    t = segment != 0 ? (t + t + 1 + 32) << (segment + 2) : (t + t + 1) << 3;
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

constexpr std::array<int16_t, 256> buildALaw()
{
    std::array<int16_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[static_cast<size_t>(b)] = aLawSample(static_cast<uint8_t>(b));
    return table;
}

constexpr std::array<int16_t, 256> kALaw = buildALaw();

// A bytesPerSample of 0 marks a layout whose bytes are copied without conversion.
struct PcmLayout {
    uint32_t codec;
    int32_t bytesPerSample;
    bool bigEndian;
    bool floating = false;
};

constexpr PcmLayout kLayouts[] = {
    {kVQCodecPCM, 0, false},      {kVQCodecPCMU8, 1, false},    {kVQCodecPCMS16BE, 2, true},
    {kVQCodecPCMS24BE, 3, true},  {kVQCodecPCMS24LE, 3, false}, {kVQCodecPCMS32BE, 4, true},
    {kVQCodecPCMS32LE, 4, false}, {kVQCodecALawG711, 1, false},
    {kVQCodecPCMF32BE, 4, true, true}, {kVQCodecPCMF32LE, 4, false, true},
    {kVQCodecPCMF64BE, 8, true, true}, {kVQCodecPCMF64LE, 8, false, true},
};

// A float sample (of bytes bytes, in either byte order) scaled to 16 bits,
// rounded to nearest and clipped, as FFmpeg's conversion does.
uint16_t floatSample(const uint8_t* in, int32_t bytes, bool bigEndian)
{
    uint8_t native[8];
    for (int32_t i = 0; i < bytes; ++i)
        native[i] = in[bigEndian ? bytes - 1 - i : i]; // the engine runs on little-endian machines
    double value = 0;
    if (bytes == 4) {
        float f = 0;
        std::memcpy(&f, native, 4);
        value = static_cast<double>(f * 32768.0f);
    } else {
        std::memcpy(&value, native, 8);
        value *= 32768.0;
    }
    // Ties go to the even value in the default rounding mode. A full-scale 1.0 becomes 32768, one
    // past the range, and is clipped to 32767.
    const long rounded = std::lrint(value);
    return static_cast<uint16_t>(static_cast<int16_t>(std::clamp<long>(rounded, INT16_MIN, INT16_MAX)));
}

const PcmLayout* layoutOf(uint32_t codec)
{
    for (const PcmLayout& l : kLayouts) {
        if (l.codec == codec)
            return &l;
    }
    return nullptr;
}

} // namespace

bool VQPlayerAudioDecoderPCM::Takes(uint32_t codec)
{
    return layoutOf(codec) != nullptr;
}

int32_t VQPlayerAudioDecoderPCM::Open(const VQMediaFormat& format)
{
    takeFormat(format);
    const PcmLayout* layout = layoutOf(format.audio.codec);
    // A codec without a layout gets 0 as well, so it passes through just like kVQCodecPCM.
    bytesPerSample_ = layout ? layout->bytesPerSample : 0;
    bigEndian_ = layout && layout->bigEndian;
    aLaw_ = format.audio.codec == kVQCodecALawG711;
    floating_ = layout && layout->floating;
    if (bytesPerSample_ != 0)
        format_.sampleFormat = 1;
    return 1;
}

int32_t VQPlayerAudioDecoderPCM::Decode(const VQPacket* packet)
{
    // Emptied before any check, so after a refused packet GetInputUsed reports 0 instead of the
    // previous packet's amount.
    output_.len = 0;
    if (!packet || packet->payload.len < 0)
        return 0;
    if (bytesPerSample_ == 0) {
        if (!output_.Assign(packet->payload)) {
            output_.len = 0;
            return 0;
        }
        return 1;
    }
    if (!packet->payload.data)
        return 0;
    // A partial sample at the end is dropped: 10 bytes of 24-bit input give 3 samples and 6 output
    // bytes, and GetInputUsed then reports 9.
    const int32_t count = packet->payload.len / bytesPerSample_;
    // The limit keeps count * 2 from overflowing, as one-byte input doubles in size.
    if (count > INT32_MAX / 2 || !output_.Reserve(count * 2))
        return 0;
    const uint8_t* in = packet->payload.data;
    uint8_t* out = output_.data;
    for (int32_t i = 0; i < count; ++i, in += bytesPerSample_) {
        uint8_t low = 0;
        uint8_t high = 0;
        // Float and A-law must be tested before the size: A-law also has one byte per sample and
        // would be taken for unsigned 8-bit.
        if (floating_) {
            const uint16_t v = floatSample(in, bytesPerSample_, bigEndian_);
            high = static_cast<uint8_t>(v >> 8);
            low = static_cast<uint8_t>(v);
        } else if (aLaw_) {
            const uint16_t v = static_cast<uint16_t>(kALaw[in[0]]);
            high = static_cast<uint8_t>(v >> 8);
            low = static_cast<uint8_t>(v);
        } else if (bytesPerSample_ == 1) {
            // Unsigned samples are centred on 0x80; flipping the top bit makes them two's
            // complement, so 0x80 gives 0 and 0xFF gives 0x7F00.
            high = static_cast<uint8_t>(in[0] ^ 0x80);
        } else if (bigEndian_) {
            high = in[0];
            low = in[1];
        } else {
            // The most significant bytes come last here: 56 34 12 gives 0x1234, and the lowest
            // byte is cut off without rounding.
            high = in[bytesPerSample_ - 1];
            low = in[bytesPerSample_ - 2];
        }
        out[2 * i] = low;
        out[2 * i + 1] = high;
    }
    output_.len = count * 2;
    return 1;
}

int32_t VQPlayerAudioDecoderPCM::GetInputUsed()
{
    // Each output sample took bytesPerSample_ input bytes.
    return bytesPerSample_ == 0 ? output_.len : output_.len / 2 * bytesPerSample_;
}
