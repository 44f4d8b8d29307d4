// Base64 (RFC 4648, standard alphabet with "+" and "/", "=" padding, no line
// breaks): how VQG headers store configuration and user-data bytes.
#pragma once

#include "foundation/vq_data.h"

#include <cstdint>

// Characters that Base64Encode writes for n bytes: 4 * ceil(n / 3); -1 when
// that does not fit an int32.
int32_t Base64EncodedLength(int32_t n);
// Writes the padded text of the n bytes at src to out (room for
// Base64EncodedLength(n) characters, no terminator); returns the count.
int32_t Base64Encode(const uint8_t* src, int32_t n, char* out);

// Most bytes that n characters of text decode to.
int32_t Base64DecodedMaxLength(int32_t n);
// Decodes n characters at src into out (room for Base64DecodedMaxLength(n)
// bytes). Returns 1 with *outLength set, or 0 when the text is not padded
// Base64: a length that is not a multiple of 4, a character outside the
// alphabet, or "=" anywhere but in the last one or two places.
int32_t Base64Decode(const uint8_t* src, int32_t n, uint8_t* out, int32_t* outLength);

// The same into a VQBuffer, whose length becomes the result's; 0 also when the
// buffer cannot be grown.
int32_t Base64EncodeTo(VQBuffer* text, const uint8_t* src, int32_t n);
int32_t Base64DecodeTo(VQBuffer* bytes, const uint8_t* src, int32_t n);
