// Base64 encoding and strict decoding of padded text.
#include "foundation/base64.h"

namespace {

// Converts three bytes at a time into four characters of 6 bits each, and back, through a 24-bit
// value. The length functions size the output; the plain functions write to memory the caller has
// sized with them, while the two VQBuffer functions do both steps. Decoding stops at the first bad
// character and reports length 0, though earlier groups may already be in the output.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a character, or -1 outside the alphabet.
int32_t sextet(uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

int32_t Base64EncodedLength(int32_t n)
{
    if (n <= 0)
        return 0;
    // Widened so that neither the sum nor the product overflows: 1610612733 bytes give 2147483644
    // characters, while one byte more gives 2147483648 and so -1.
    const int64_t length = (int64_t{n} + 2) / 3 * 4;
    return length > INT32_MAX ? -1 : static_cast<int32_t>(length);
}

int32_t Base64Encode(const uint8_t* src, int32_t n, char* out)
{
    if (!src || !out || n <= 0 || Base64EncodedLength(n) < 0)
        return 0;
    int32_t o = 0;
    int32_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    if (i < n) {
        const bool two = i + 1 < n;
        // Missing bytes count as zero: the single byte 0x4D gives v = 0x4D0000, sextets 19 and 16,
        // and the text "TQ==".
        const uint32_t v = (uint32_t{src[i]} << 16) | (two ? uint32_t{src[i + 1]} << 8 : 0);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = two ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return o;
}

int32_t Base64DecodedMaxLength(int32_t n)
{
    return n <= 0 ? 0 : n / 4 * 3;
}

int32_t Base64Decode(const uint8_t* src, int32_t n, uint8_t* out, int32_t* outLength)
{
    if (outLength)
        *outLength = 0;
    if (n == 0)
        return 1;
    if (!src || !out || n < 0 || n % 4 != 0)
        return 0;
    int32_t o = 0;
    for (int32_t i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        // Padding is recognised only at the end of the last group; an "=" elsewhere reaches
        // sextet, which rejects it.
        const int32_t pad = last ? (src[i + 3] == '=') + (src[i + 3] == '=' && src[i + 2] == '=') : 0;
        uint32_t v = 0;
        for (int32_t k = 0; k < 4 - pad; ++k) {
            const int32_t s = sextet(src[i + k]);
            if (s < 0)
                return 0;
            v = (v << 6) | static_cast<uint32_t>(s);
        }
        // Lines the digits up as in a full group: "TQ==" leaves 0x4D0, shifted by 12 to 0x4D0000,
        // whose top byte is 0x4D.
        v <<= 6 * pad;
        out[o++] = static_cast<uint8_t>(v >> 16);
        if (pad < 2)
            out[o++] = static_cast<uint8_t>(v >> 8);
        if (pad < 1)
            out[o++] = static_cast<uint8_t>(v);
    }
    if (outLength)
        *outLength = o;
    return 1;
}

int32_t Base64EncodeTo(VQBuffer* text, const uint8_t* src, int32_t n)
{
    if (!text)
        return 0;
    const int32_t length = Base64EncodedLength(n);
    if (length < 0 || !text->Alloc(length))
        return 0;
    text->len = Base64Encode(src, n, reinterpret_cast<char*>(text->data));
    return 1;
}

int32_t Base64DecodeTo(VQBuffer* bytes, const uint8_t* src, int32_t n)
{
    if (!bytes || !bytes->Alloc(Base64DecodedMaxLength(n)))
        return 0;
    int32_t length = 0;
    const int32_t ok = Base64Decode(src, n, bytes->data, &length);
    bytes->len = length;
    return ok;
}
