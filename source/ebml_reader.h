// EBML coding as Matroska uses it: element ids, variable-length sizes and
// integers, and the value types, read through a buffered reader.
#pragma once

#include "source/buffered_reader.h"

#include <cstdint>
#include <string>

// An element id with its length marker kept (0x1A45DFA3); ids longer than
// four bytes and a zero first byte fail.
bool EbmlReadId(VQBufferedReader& reader, uint32_t* id);

// A variable-length integer of one to eight bytes with its marker removed;
// length gets its byte count. A zero first byte fails.
bool EbmlReadVint(VQBufferedReader& reader, uint64_t* value, int32_t* length);

// An element size; unknown is set when all its value bits are ones (an
// element of unknown size, as live recorders write them).
bool EbmlReadSize(VQBufferedReader& reader, uint64_t* size, bool* unknown);

// A signed variable-length integer (EBML lacing differences): the unsigned
// value minus half its range.
bool EbmlReadSignedVint(VQBufferedReader& reader, int64_t* value);

// Big-endian unsigned integer of 0 to 8 bytes.
bool EbmlReadUnsigned(VQBufferedReader& reader, uint64_t size, uint64_t* value);

// IEEE float of 4 or 8 bytes; any other size fails.
bool EbmlReadFloat(VQBufferedReader& reader, uint64_t size, double* value);

// size bytes as a string (stopping at a zero byte inside); fails when the
// file holds fewer.
bool EbmlReadString(VQBufferedReader& reader, uint64_t size, std::string* value);
