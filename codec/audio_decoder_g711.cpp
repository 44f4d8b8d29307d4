// G.711 expansion: A-law through the engine's table, mu-law by the formula.
#include "codec/audio_decoder_g711.h"

#include "foundation/codec_id.h"

#include <array>

namespace {

// Samples of A-law bytes 0x00..0x7F; bytes 0x80..0xFF are their negatives.
// Compared with the G.711 reference expansion the sign is opposite and the
// segment scale reaches 32767.
constexpr int16_t kALawPositive[128] = {
    5505,  5237,  6043,  5774,  4431,  4163,  4968,  4700,  7654,  7386,  8191,  7923,  6580,
    6311,  7117,  6848,  2752,  2618,  3021,  2887,  2215,  2081,  2484,  2350,  3827,  3693,
    4095,  3961,  3290,  3155,  3558,  3424,  22023, 20949, 24172, 23098, 17726, 16652, 19875,
    18800, 30618, 29544, 32767, 31692, 26321, 25246, 28469, 27395, 11011, 10474, 12086, 11549,
    8863,  8326,  9937,  9400,  15309, 14772, 16383, 15846, 13160, 12623, 14234, 13697, 344,
    327,   377,   360,   276,   260,   310,   293,   478,   461,   511,   495,   411,   394,
    444,   428,   92,    75,    125,   109,   25,    8,     58,    41,    226,   209,   260,
    243,   159,   142,   193,   176,   1376,  1309,  1510,  1443,  1107,  1040,  1242,  1175,
    1913,  1846,  2047,  1980,  1645,  1577,  1779,  1712,  688,   654,   755,   721,   553,
    520,   621,   587,   956,   923,   1023,  990,   822,   788,   889,   856,
};

// Runs at compile time, so decoding costs one lookup per byte. Byte 0x00 gives 5505 and byte 0x80,
// at index 0 + 128, gives -5505. The largest entry is 32767, so every negated value still fits in
// int16_t.
constexpr std::array<int16_t, 256> buildALawTable()
{
    std::array<int16_t, 256> table{};
    for (int i = 0; i < 128; ++i) {
        table[static_cast<size_t>(i)] = kALawPositive[i];
        table[static_cast<size_t>(i + 128)] = static_cast<int16_t>(-kALawPositive[i]);
    }
    return table;
}

constexpr std::array<int16_t, 256> buildMuLawTable()
{
    std::array<int16_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        // Mu-law bytes are stored with their bits inverted. Byte 0x80 becomes u = 0x7F, so t = (15
        // * 8 + 132) << 7 = 32256, and taking the bias of 132 off again leaves 32124.
        const int u = ~b & 0xFF;
        const int t = ((u & 0x0F) * 8 + 132) << ((u >> 4) & 7);
        // The sign is read from the byte before inversion: 0x80 gives 32124, 0x00 gives -32124.
        // Byte 0xFF has t = 132 and gives 0.
        table[static_cast<size_t>(b)] = static_cast<int16_t>((b & 0x80) ? t - 132 : 132 - t);
    }
    return table;
}

constexpr std::array<int16_t, 256> kALaw = buildALawTable();
constexpr std::array<int16_t, 256> kMuLaw = buildMuLawTable();

} // namespace

int16_t G711ALawSample(uint8_t byte)
{
    return kALaw[byte];
}

int16_t G711MuLawSample(uint8_t byte)
{
    return kMuLaw[byte];
}

// An unknown codec returns 0 after the format was already taken, with aLaw_ left as it was.
int32_t VQPlayerAudioDecoderG7XX::Open(const VQMediaFormat& format)
{
    takeFormat(format);
    codec_ = format.audio.codec;
    if (codec_ == kVQCodecPCMA || codec_ == kVQCodec711A)
        aLaw_ = 1;
    else if (codec_ == kVQCodecPCMU || codec_ == kVQCodec711U)
        aLaw_ = 0;
    else
        return 0;
    return 1;
}

int32_t VQPlayerAudioDecoderG7XX::Decode(const VQPacket* packet)
{
    // Cleared before the checks, so a rejected packet leaves no old samples and GetInputUsed
    // reports 0.
    output_.len = 0;
    inputUsed_ = 0;
    if (!packet || !packet->payload.data || packet->payload.len <= 0)
        return 0;
    const int32_t count = packet->payload.len;
    // The division test comes first because count * 2 would overflow int32_t above 1073741823
    // bytes.
    if (count > INT32_MAX / 2 || !output_.Reserve(count * 2))
        return 0;
    const std::array<int16_t, 256>& table = aLaw_ ? kALaw : kMuLaw;
    const uint8_t* in = packet->payload.data;
    uint8_t* out = output_.data;
    for (int32_t i = 0; i < count; ++i) {
        // The unsigned copy gives a plain bit pattern to split: -5505 is 0xEA7F, written as 7F
        // then EA whatever the host's byte order.
        const uint16_t sample = static_cast<uint16_t>(table[in[i]]);
        out[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    output_.len = count * 2;
    inputUsed_ = count;
    return 1;
}

int32_t VQPlayerAudioDecoderG7XX::GetInputUsed()
{
    return inputUsed_;
}
