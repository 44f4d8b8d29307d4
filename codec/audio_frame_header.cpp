// Frame headers of MPEG audio, ADTS, LOAS/LATM, AC-3 and E-AC-3.
#include "codec/audio_frame_header.h"

#include "foundation/bit_reader.h"
#include "foundation/codec_id.h"

namespace {

// MPEG-1 rates; readMpegAudio shifts them right by one for MPEG-2 and by two for MPEG-2.5, so
// 44100 becomes 22050 or 11025.
constexpr int32_t kMpegRates[3] = {44100, 48000, 32000};
// kbit/s by [MPEG-1 layer 1, 2, 3, MPEG-2/2.5 layer 1, layers 2 and 3][index].
constexpr int16_t kMpegBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
constexpr int32_t kAc3Rates[3] = {48000, 44100, 32000};
// Two neighbouring size codes share each entry, hence 19 entries for the 38 codes readAc3 accepts.
constexpr int16_t kAc3Bitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
// Full-bandwidth channels by audio coding mode.
constexpr int32_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr int32_t kEac3Blocks[4] = {1, 2, 3, 6};
constexpr int32_t kAacFrameSamples = 1024;
constexpr int32_t kAc3FrameSamples = 1536;
constexpr int32_t kEac3BlockSamples = 256;

bool readMpegAudio(const uint8_t* p, VQAudioFrameHeader* h)
{
    const int32_t version = (p[1] >> 3) & 3; // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    // The field counts backwards: 3 is layer 1, 1 is layer 3, and the reserved 0 comes out as 4.
    const int32_t layer = 4 - ((p[1] >> 1) & 3);
    const int32_t rateIndex = (p[2] >> 2) & 3;
    const int32_t bitrateIndex = p[2] >> 4;
    // Bitrate index 0 is the free format, which gives no rate to compute a size from. Index 15 and
    // rate index 3 are invalid and would also read past the tables.
    if (version == 1 || layer == 4 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15)
        return false;
    const bool mpeg1 = version == 3;
    const int32_t rate = kMpegRates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const int32_t table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const int32_t bitrate = kMpegBitrates[table][bitrateIndex] * 1000;
    const int32_t padding = (p[2] >> 1) & 1;
    if (layer == 1) {
        // Layer 1 is measured in slots of 4 bytes, so the division must truncate and the padding
        // be added before the multiplication.
        h->size = (12 * bitrate / rate + padding) * 4;
        h->samples = 384;
    } else if (layer == 2 || mpeg1) {
        // 1152 samples at 8 bits per byte give the factor 144. At 128 kbit/s and 44100 Hz this is
        // 417 bytes, or 418 with the padding bit set.
        h->size = 144 * bitrate / rate + padding;
        h->samples = 1152;
    } else {
        // Layer 3 of MPEG-2 and 2.5 has half the samples per frame, and therefore half the factor.
        h->size = 72 * bitrate / rate + padding;
        h->samples = 576;
    }
    h->kind = VQAudioFrameKind::MpegAudio;
    h->layer = layer;
    h->sampleRate = rate;
    h->channels = (p[3] >> 6) == 3 ? 1 : 2;
    return true;
}

bool readAdts(const uint8_t* p, VQAudioFrameHeader* h)
{
    const int32_t rateIndex = (p[2] >> 2) & 0x0F;
    const int32_t channels = ((p[2] & 1) << 2) | (p[3] >> 6);
    const int32_t size = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    // A set low bit means no CRC follows; otherwise two more bytes belong to the header. The
    // 13-bit size includes the header, so a smaller size is refused below.
    const int32_t headerSize = (p[1] & 1) ? 7 : 9;
    if (rateIndex >= 13 || size < headerSize)
        return false;
    h->kind = VQAudioFrameKind::Adts;
    h->size = size;
    h->sampleRate = kAacRates[rateIndex];
    // Configuration 7 stands for eight channels. Configuration 0 leaves the count at 0, because
    // the header itself does not tell it.
    h->channels = channels == 7 ? 8 : channels;
    // The low two bits hold the number of raw data blocks minus one, so a frame decodes to 1024 to
    // 4096 samples.
    h->samples = kAacFrameSamples * ((p[6] & 3) + 1);
    return true;
}

uint32_t latmValue(VQBitReader& bits)
{
    // Two bits give the byte count minus one, and the value follows with its high byte first.
    // Callers that drop the result still need the call to move the reader past the field.
    const int32_t bytes = static_cast<int32_t>(bits.ReadBits(2)) + 1;
    uint32_t value = 0;
    for (int32_t i = 0; i < bytes; ++i)
        value = (value << 8) | bits.ReadBits(8);
    return value;
}

// The AudioSpecificConfig's rate and channels; false for a form not read.
bool readAudioSpecificConfig(VQBitReader& bits, VQAudioFrameHeader* h)
{
    uint32_t objectType = bits.ReadBits(5);
    // 31 is an escape: the real type is 32 plus the next six bits. Missing those bits would shift
    // every later field.
    if (objectType == 31)
        objectType = 32 + bits.ReadBits(6);
    const uint32_t rateIndex = bits.ReadBits(4);
    int32_t rate = 0;
    // Index 15 announces an explicit 24-bit rate. Indices 13 and 14 leave the rate at 0, which is
    // refused below.
    if (rateIndex == 15)
        rate = static_cast<int32_t>(bits.ReadBits(24));
    else if (rateIndex < 13)
        rate = kAacRates[rateIndex];
    const uint32_t channels = bits.ReadBits(4);
    if (rate <= 0 || objectType == 0)
        return false;
    h->sampleRate = rate;
    h->channels = channels == 7 ? 8 : static_cast<int32_t>(channels);
    return true;
}

// The stream configuration at the start of an AudioMuxElement, when the
// element carries one.
void readLatmConfig(const uint8_t* payload, int32_t size, VQAudioFrameHeader* h)
{
    VQBitReader bits(payload, size);
    // Each early return leaves the rate and channels at 0 and the samples at the single-frame
    // value readLoas has set; the frame itself stays valid.
    if (bits.ReadBit()) // useSameStreamMux: the configuration came earlier
        return;
    const uint32_t version = bits.ReadBit();
    if (version && bits.ReadBit()) // audioMuxVersionA
        return;
    if (version)
        latmValue(bits); // taraBufferFullness
    bits.ReadBit(); // allStreamsSameTimeFraming
    const int32_t subFrames = static_cast<int32_t>(bits.ReadBits(6)) + 1;
    if (bits.ReadBits(4) != 0 || bits.ReadBits(3) != 0) // one program of one layer
        return;
    if (version)
        latmValue(bits); // ascLen
    if (readAudioSpecificConfig(bits, h))
        h->samples = kAacFrameSamples * subFrames;
}

bool readLoas(const uint8_t* p, int32_t avail, VQAudioFrameHeader* h)
{
    // The 13-bit length excludes the three bytes of sync and length, which are added to the size
    // below.
    const int32_t length = ((p[1] & 0x1F) << 8) | p[2];
    if (length == 0)
        return false;
    h->kind = VQAudioFrameKind::Loas;
    h->size = 3 + length;
    h->samples = kAacFrameSamples;
    // The configuration is parsed only when the whole frame is at hand. With fewer bytes the
    // header is still accepted, but without rate and channels.
    if (avail >= h->size)
        readLatmConfig(p + 3, length, h);
    return true;
}

bool readAc3(const uint8_t* p, VQAudioFrameHeader* h)
{
    const int32_t rateCode = p[4] >> 6;
    const int32_t sizeCode = p[4] & 0x3F;
    if (rateCode == 3 || sizeCode >= 38)
        return false;
    const int32_t bitrate = kAc3Bitrates[sizeCode >> 1];
    int32_t words = 0;
    // Sizes are in 16-bit words for 1536 samples. At 48 kHz these last 32 ms, which makes two
    // words per kbit/s: 192 kbit/s gives 384 words, or 768 bytes. At 32 kHz they last 48 ms, hence
    // three.
    if (rateCode == 0)
        words = bitrate * 2;
    else if (rateCode == 1)
        words = bitrate * 320 / 147 + (sizeCode & 1);
    else
        words = bitrate * 3;
    // acmod, then the mix levels it implies, then lfeon.
    VQBitReader bits(p + 6, 2);
    // Which mix fields are present depends on the mode, and each must be skipped for the LFE bit
    // to be next when the channels are counted. Mode 7 skips two fields and gives 5 channels plus
    // LFE.
    const uint32_t mode = bits.ReadBits(3);
    if ((mode & 1) && mode != 1)
        bits.ReadBits(2);
    if (mode & 4)
        bits.ReadBits(2);
    if (mode == 2)
        bits.ReadBits(2);
    h->kind = VQAudioFrameKind::Ac3;
    h->size = words * 2;
    h->sampleRate = kAc3Rates[rateCode];
    h->channels = kAc3Channels[mode] + static_cast<int32_t>(bits.ReadBit());
    h->samples = kAc3FrameSamples;
    return true;
}

bool readEac3(const uint8_t* p, VQAudioFrameHeader* h)
{
    const int32_t streamType = p[2] >> 6;
    if (streamType == 3)
        return false;
    const int32_t rateCode = p[4] >> 6;
    int32_t blocks = 6;
    int32_t rate = 0;
    // Rate code 3 selects the halved rates, such as 24000. The two bits that otherwise give the
    // block count then choose the rate, and the frame has the full six blocks.
    if (rateCode == 3) {
        const int32_t half = (p[4] >> 4) & 3;
        if (half == 3)
            return false;
        rate = kAc3Rates[half] / 2;
    } else {
        rate = kAc3Rates[rateCode];
        blocks = kEac3Blocks[(p[4] >> 4) & 3];
    }
    const int32_t mode = (p[4] >> 1) & 7;
    h->kind = VQAudioFrameKind::Eac3;
    // The 11-bit field holds the size in words minus one: 767 means 1536 bytes.
    h->size = ((((p[2] & 7) << 8) | p[3]) + 1) * 2;
    h->sampleRate = rate;
    h->channels = kAc3Channels[mode] + (p[4] & 1);
    h->samples = kEac3BlockSamples * blocks;
    h->dependent = streamType == 1 ? 1 : 0;
    return true;
}

} // namespace

bool VQReadAudioFrameHeader(const uint8_t* p, int32_t avail, VQAudioFrameHeader* header)
{
    if (!p || !header || avail < kVQAudioHeaderBytes)
        return false;
    // Filled locally, so the caller's header stays untouched when the function returns false.
    VQAudioFrameHeader h;
    bool ok = false;
    // ADTS has to be tried first, since its sync also matches the looser MPEG audio test below;
    // there its zero layer bits would be refused as the reserved layer.
    if (p[0] == 0xFF && (p[1] & 0xF6) == 0xF0)
        ok = readAdts(p, &h);
    else if (p[0] == 0xFF && (p[1] & 0xE0) == 0xE0)
        ok = readMpegAudio(p, &h);
    else if (p[0] == 0x56 && (p[1] & 0xE0) == 0xE0)
        ok = readLoas(p, avail, &h);
    else if (p[0] == 0x0B && p[1] == 0x77) {
        // Both AC-3 forms share the sync word and keep bsid in the same place, so it decides how
        // the other fields are read. Values above 16 are refused.
        const int32_t bsid = p[5] >> 3;
        if (bsid <= 10)
            ok = readAc3(p, &h);
        else if (bsid <= 16)
            ok = readEac3(p, &h);
    }
    // Also refuses sizes too small for a real frame: a LOAS length of 3 gives 6 bytes in all.
    if (!ok || h.size < kVQAudioHeaderBytes)
        return false;
    *header = h;
    return true;
}

uint32_t VQAudioFrameCodec(const VQAudioFrameHeader& header)
{
    switch (header.kind) {
    case VQAudioFrameKind::MpegAudio:
        return header.layer == 3 ? kVQCodecMP3 : (header.layer == 1 ? kVQCodecMP1 : kVQCodecMPA);
    case VQAudioFrameKind::Adts:
        return kVQCodecAAC;
    case VQAudioFrameKind::Loas:
        return kVQCodecLATM;
    case VQAudioFrameKind::Ac3:
        return kVQCodecAC3;
    case VQAudioFrameKind::Eac3:
        return kVQCodecEAC3;
    default:
        return kVQCodecNone;
    }
}
