// The VQG packet: one compressed frame as a self-delimiting record of a VQG
// file or live stream. Start code, 14-byte header, optional records, escaped
// payload, 5-byte trailer repeating the length; parsing and building.
#pragma once

#include "foundation/media_format.h"
#include "foundation/media_records.h"
#include "foundation/vq_data.h"
#include "foundation/vq_time.h"
#include "source/vqg_format.h"

#include <cstdint>

constexpr uint32_t kVqgStartCode = 0x000001FA;
constexpr int32_t kVqgHeaderSize = 14;
constexpr int32_t kVqgTrailerSize = 5;
constexpr uint8_t kVqgTrailerMark = 0xFF;
// L is a 30-bit value: the largest packet is L + 14 bytes.
constexpr int32_t kVqgMaxLength = (1 << 30) - 1;
constexpr int32_t kVqgMaxPacketSize = kVqgMaxLength + kVqgHeaderSize;

// Packet flags: which optional records follow the header.
constexpr int32_t kVqgFlagMediaFormat = 0x01;
constexpr int32_t kVqgFlagFrameNumber = 0x02;
constexpr int32_t kVqgFlagCaptureTime = 0x04;
constexpr int32_t kVqgFlagRawData = 0x08;
constexpr int32_t kVqgFlagScrambleKey = 0x10;
constexpr int32_t kVqgFlagDigest = 0x20;
constexpr int32_t kVqgFlagAux = 0x40;

// Kind of the scrambling and digest records that the system understands.
constexpr int32_t kVqgKindXorKey = 1;
constexpr int32_t kVqgKindMd5 = 1;
constexpr int32_t kVqgDigestSize = 16;

// The in-memory form of one packet.
struct VQGPacket {
    VQGPacket(); // captureTime = now

    int32_t type = 0;
    int64_t timestamp = -1; // the header's 30-bit value
    int32_t ordinal = 0; // frame number (flag 0x02)
    int32_t flags = 0;
    VQMediaFormat mediaFormat; // flag 0x01
    VQTime captureTime; // flag 0x04
    VQGString scrambleKey; // flag 0x10
    VQGString digest; // flag 0x20
    VQGString rawData; // flag 0x08
    VQGString aux; // flag 0x40; its leading u(7) value is kept in kind
    VQBuffer payload; // unescaped and unscrambled
    VQBuffer bytes; // the stored form, filled by VQGBuildPacket
};

// Header fields of stored bytes (at least 14 available; the trailer reader
// takes the 5 trailer bytes).
int32_t VQGReadType(const uint8_t* header); // 0 without the start code
bool VQGHasStartCode(const uint8_t* bytes);
uint32_t VQGReadLength(const uint8_t* header);
uint32_t VQGReadTimestamp(const uint8_t* header);
uint32_t VQGReadTrailerLength(const uint8_t* trailer);
// Whether 5 bytes are a trailer for length L.
bool VQGIsTrailer(const uint8_t* trailer, uint32_t length);

// 1 when size >= 14, the start code is there, L is not 0, L + 14 <= size and
// the trailer at byte L + 9 reads FF and the same L.
int32_t VQGCheckPacket(const uint8_t* bytes, int32_t size);

// Parses one stored packet of at most size bytes into packet; 1 or 0.
int32_t VQGParsePacket(VQGPacket* packet, const uint8_t* bytes, int32_t size);
// The same, unescaping the payload inside bytes: packet->payload then borrows
// bytes (valid while they are), and bytes no longer hold the stored form.
int32_t VQGParsePacketInPlace(VQGPacket* packet, uint8_t* bytes, int32_t size);

// Fills frame from a parsed packet. frame->format points into packet, so it is
// valid until that packet is parsed again.
void VQGPacketToFrame(VQFrame* frame, VQGPacket* packet, int64_t position, int32_t storedSize,
                      int64_t firstTimestamp);

// A buffer size that always holds the built packet; 0 when no buffer could.
int32_t VQGPacketCapacity(const VQGPacket& packet);
// Encodes packet into packet->bytes (bytes.len = packet size, 0 on failure).
// The stored flags byte omits a scrambling record without a key and a digest
// record without a payload, since neither record is written then.
int32_t VQGBuildPacket(VQGPacket* packet);

// Escaping of payload bytes. The stored form never holds 00 00 01 Fx: an FF
// goes in front of every payload byte >= F0 that follows 00 00 01. Escape
// writes at most n * 5 / 4 + 1 bytes and returns the count.
int32_t VQGEscape(const uint8_t* payload, int32_t n, uint8_t* out);
// Drops every FF that follows a stored 00 00 01; out has room for n bytes
// and may be stored itself.
int32_t VQGUnescape(const uint8_t* stored, int32_t n, uint8_t* out);
