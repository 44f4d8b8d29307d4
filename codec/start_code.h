// Searches for MPEG-style start codes 00 00 01 xx, forwards and backwards.
#pragma once

#include <cstdint>

// The first start code 00 00 01 xx whose four bytes lie within the size bytes
// at bytes. Returns 0x100 + xx with *offset = position of its first 00 byte;
// or 0 with *offset = size - 3 (0 when size <= 3), so that a caller resuming
// at *offset re-examines the last three bytes. A four-byte code 00 00 00 01 is
// found at its last three bytes.
int32_t FindStartCode(int32_t size, const uint8_t* bytes, int32_t* offset);

// One step of a scan over the size bytes at bytes that resumes at *pos: the
// next start code (0x100 + xx) with *at = position of its first 00 byte and
// *pos just past its 00 00 01; or 0 when no whole one is left, with *pos
// where the scan must resume once more bytes have come.
int32_t NextStartCode(int32_t size, const uint8_t* bytes, int32_t* pos, int32_t* at);

// The last start code 00 00 01 xx lying wholly within the count bytes that end
// at end. Returns 0x100 + xx with *distance = bytes from its first 00 byte to
// end; or 0 with *distance = count - 3 (0 when count <= 3).
int32_t FindStartCodeBackward(int32_t count, const uint8_t* end, int32_t* distance);
