// VQG strings and the media-format record: how a VQMediaFormat and other byte
// strings are coded inside VQG packets.
#pragma once

#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/media_format.h"
#include "foundation/vq_data.h"

#include <cstdint>

// A byte string as packets carry it: u(8) mode, u(16) count n, n bytes, FF.
// With mode bit 0 the n bytes are the Base64 text of `bytes`.
struct VQGString {
    int32_t mode = 1;
    int32_t kind = 0; // the u(7) value in front of the records that have one
    VQBuffer bytes;
};

constexpr uint32_t kVqgStringBase64 = 1;
constexpr int32_t kVqgStringMaxStored = 0xFFFF;

// Reads a string at the reader's byte position into *value (decoded when the
// mode asks for it) and its mode into *mode. 0 when the string runs past the
// reader's range, its text is not Base64, or value cannot be grown.
int32_t VQGReadString(VQBitReader& reader, int32_t* mode, VQBuffer* value);
// Writes a string with the low 8 bits of mode. 0 when the stored form would
// be longer than 65535 bytes or the writer ran out of room.
int32_t VQGWriteString(VQBitWriter& writer, uint32_t mode, const VQData& value);

// The media-format record, read at the reader's byte position. 0 when it is
// not one or runs past the reader's range (the format is then partly filled).
int32_t VQGReadMediaFormat(VQBitReader& reader, VQMediaFormat* format);
// The same over a block of bytes that holds a coded record at its start.
int32_t VQGReadMediaFormat(const uint8_t* bytes, int32_t size, VQMediaFormat* format);
// Writes the record at the writer's byte position; 0 on failure.
int32_t VQGWriteMediaFormat(VQBitWriter& writer, const VQMediaFormat& format);
// The same into a zero-filled block; the number of bytes written, 0 on failure.
int32_t VQGWriteMediaFormat(const VQMediaFormat& format, uint8_t* block, int32_t size);
// An upper bound of the record's size in bytes.
int32_t VQGMediaFormatSize(const VQMediaFormat& format);
