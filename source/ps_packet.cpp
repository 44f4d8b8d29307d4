// Reading the packets of a program stream.
#include "source/ps_packet.h"

#include "foundation/codec_id.h"

#include <algorithm>
#include <cstring>

namespace {

// The 33-bit time stamp is spread over five bytes as 3, 15 and 15 bits, each group followed by a
// marker bit that the masks and shifts drop. Bytes 21 00 05 BF 21 (hex) give 65536 + 24448 + 16 =
// 90000.
int64_t readPts(const uint8_t* t)
{
    return (int64_t{t[0] & 0x0E} << 29) | (int64_t{t[1]} << 22) | (int64_t{t[2] & 0xFE} << 14) |
           (int64_t{t[3]} << 7) | (t[4] >> 1);
}

} // namespace

uint32_t VQPSAudioCodec(uint16_t key)
{
    if (key >= 0xC0 && key <= 0xDF)
        return kVQCodecMPA;
    // Sub-streams 0x88 to 0x8F carry the same four-byte header in VQPSReadPayload but get 0 here.
    if (key >= (kVQPSPrivateStream | 0x80) && key <= (kVQPSPrivateStream | 0x87))
        return kVQCodecAC3;
    if (key >= (kVQPSPrivateStream | 0xA0) && key <= (kVQPSPrivateStream | 0xA7))
        return kVQCodecPCMS16BE;
    return 0;
}

int32_t VQPSNextPacket(const uint8_t* b, int32_t n, int32_t pos, int32_t* start)
{
    for (int32_t at = pos;; ++at) {
        // A start code may be split across two reads, so the last three bytes stay unconsumed:
        // with n = 100 and no match, *start is 97, though never before pos.
        if (at + 4 > n) {
            *start = std::max(pos, n - 3);
            return 0;
        }
        // Codes below 0xB9 belong to the video data inside packets, so a scan that lands there
        // passes over them.
        if (b[at] != 0 || b[at + 1] != 0 || b[at + 2] != 1 || b[at + 3] < 0xB9)
            continue;
        *start = at;
        const uint8_t id = b[at + 3];
        if (id == 0xB9)
            return 4; // end code
        if (id == 0xBA) {
            if (at + 5 > n)
                return 0;
            if ((b[at + 4] & 0xC0) == 0x40) { // MPEG-2 pack header
                if (at + 14 > n)
                    return 0;
                // The low three bits count the stuffing bytes after the header, making it 14 to 21
                // bytes long.
                return 14 + (b[at + 13] & 7);
            }
            if ((b[at + 4] & 0xF0) == 0x20) // MPEG-1 pack header
                return 12;
            continue;
        }
        if (at + 6 > n)
            return 0;
        // Only the header has to be in the buffer; the returned length may reach past n.
        return 6 + ((b[at + 4] << 8) | b[at + 5]);
    }
}

bool VQPSReadPayload(const uint8_t* p, int32_t len, VQPSPayload* out)
{
    const uint8_t id = p[3];
    if (!(id == 0xBD || (id >= 0xC0 && id <= 0xEF)) || len < 7)
        return false;
    int32_t at = 6;
    int64_t pts = -1;
    if (len >= 9 && (p[6] & 0xC0) == 0x80) { // MPEG-2 PES header
        // p[8] counts all optional header bytes, so the payload is found without parsing them.
        at = 9 + p[8];
        if (at > len)
            return false;
        if ((p[7] & 0x80) && p[8] >= 5)
            pts = readPts(p + 9);
    } else { // MPEG-1 packet: stuffing, buffer size, time stamps
        while (at < len && at < 6 + 16 && p[at] == 0xFF)
            ++at;
        if (at < len && (p[at] & 0xC0) == 0x40)
            at += 2;
        if (at >= len)
            return false;
        if ((p[at] & 0xF0) == 0x20 || (p[at] & 0xF0) == 0x30) {
            // The 0x3 form holds a presentation and then a decoding stamp of five bytes each; only
            // the first is read.
            const int32_t stamps = (p[at] & 0xF0) == 0x30 ? 10 : 5;
            if (at + stamps > len)
                return false;
            pts = readPts(p + at);
            at += stamps;
        } else if (p[at] == 0x0F) {
            ++at;
        } else {
            return false;
        }
    }
    uint16_t key = id;
    if (id == 0xBD) {
        if (at >= len)
            return false;
        const uint8_t sub = p[at];
        key = kVQPSPrivateStream | sub;
        if (sub >= 0x80 && sub <= 0x8F) {
            at += 4; // frame count and first access unit
        } else if (sub >= 0xA0 && sub <= 0xAF) {
            if (at + 7 > len)
                return false;
            // No check after this copy can fail, so out is unchanged whenever the result is false.
            std::memcpy(out->lpcm, p + at + 4, 3);
            at += 7;
        } else {
            at += 1;
        }
        if (at > len)
            return false;
    }
    out->key = key;
    out->at = at;
    out->size = len - at;
    out->pts = pts;
    return true;
}

VQLpcmLayout VQLpcmLayoutOf(const uint8_t* header)
{
    static const int32_t kRates[] = {48000, 96000, 44100, 32000};
    VQLpcmLayout layout;
    layout.rate = kRates[(header[1] >> 4) & 3];
    // For header[1] = 0x81 the layout is 48000 Hz, 2 channels, 24 bits.
    layout.channels = 1 + (header[1] & 7);
    layout.bits = 16 + ((header[1] >> 6) & 3) * 4;
    return layout;
}

int32_t VQLpcmBlockBytes(const VQLpcmLayout& layout)
{
    // Stereo takes 4 bytes at 16 bits, 10 at 20 bits and 12 at 24 bits.
    return layout.bits == 16 ? 2 * layout.channels : 2 * layout.channels * layout.bits / 8;
}

// Each block holds the high 16 bits of its 2 x channels samples (in output
// order), then their low bits: a byte each (24 bits), or a nibble each, two
// to a byte (20 bits).
int32_t VQUnpackLpcm(const uint8_t* in, int32_t size, const VQLpcmLayout& layout, uint8_t* out)
{
    const int32_t samples = 2 * layout.channels;
    const int32_t block = VQLpcmBlockBytes(layout);
    int32_t written = 0;
    // An incomplete block at the end is dropped.
    for (int32_t at = 0; at + block <= size; at += block) {
        const uint8_t* words = in + at;
        const uint8_t* low = words + 2 * samples;
        for (int32_t j = 0; j < samples; ++j) {
            out[written++] = words[2 * j];
            out[written++] = words[2 * j + 1];
            // Every sample leaves as three bytes. At 20 bits a low byte of 0xAB supplies 0xA0 for
            // the even sample and 0xB0 for the odd one.
            if (layout.bits == 24)
                out[written++] = low[j];
            else
                out[written++] = static_cast<uint8_t>((j & 1) ? (low[j / 2] & 0x0F) << 4 : (low[j / 2] & 0xF0));
        }
    }
    return written;
}
