// Reading the packets of a program stream: packs, system and PES packets,
// the PES headers of MPEG-1 and MPEG-2 (shared by MPEG-1 system and MPEG-2
// program streams), the sub-stream headers of DVD private stream 1 and the
// sample layout of DVD LPCM.
#pragma once

#include <cstdint>

// Streams are told apart by their PES stream id; a sub-stream of private
// stream 1 by 0x100 with its sub-stream id.
constexpr uint16_t kVQPSPrivateStream = 0x100;

inline bool VQPSIsVideoStream(uint16_t key)
{
    return key >= 0xE0 && key <= 0xEF;
}

inline bool VQPSIsLpcm(uint16_t key)
{
    return key >= (kVQPSPrivateStream | 0xA0) && key <= (kVQPSPrivateStream | 0xA7);
}

// The audio codec of a stream (MPEG audio, AC-3; DVD LPCM as
// kVQCodecPCMS16BE whatever its size), 0 for streams without one read here
// (DTS, sub-pictures).
uint32_t VQPSAudioCodec(uint16_t key);

// The next packet at or after pos in b[0, n): its start in *start and its
// length; 0 when more bytes are needed from *start on. Bytes that do not
// begin a pack, an end code, a system packet or a PES packet are passed over.
int32_t VQPSNextPacket(const uint8_t* b, int32_t n, int32_t pos, int32_t* start);

struct VQPSPayload {
    uint16_t key = 0;
    int32_t at = 0; // of the stream's bytes in the packet
    int32_t size = 0;
    int64_t pts = -1;
    uint8_t lpcm[3] = {0, 0, 0}; // DVD LPCM: the audio frame header
};

// The stream bytes of a whole PES packet p of len bytes (video, audio or
// private stream 1 with its sub-stream header taken off); false for other
// packets and for damaged headers.
bool VQPSReadPayload(const uint8_t* p, int32_t len, VQPSPayload* out);

// DVD LPCM: sample rate, channels and bits, from the audio frame header.
struct VQLpcmLayout {
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
};

VQLpcmLayout VQLpcmLayoutOf(const uint8_t* header);

// Bytes of the smallest whole unit of samples: one sample of each channel
// for 16 bits; for 20 and 24 bits a block of two samples of each channel.
int32_t VQLpcmBlockBytes(const VQLpcmLayout& layout);

// 20- or 24-bit DVD LPCM (whole blocks of size bytes) as 24-bit big-endian
// samples into out (room for size / block x 6 x channels bytes); the bytes
// written.
int32_t VQUnpackLpcm(const uint8_t* in, int32_t size, const VQLpcmLayout& layout, uint8_t* out);
