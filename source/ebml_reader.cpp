// EBML element ids, variable-length integers and value types.
#include "source/ebml_reader.h"

#include <cstring>

namespace {

// Bytes of a variable-length field told by the first byte's leading zeros.
int32_t fieldLength(uint8_t first)
{
    int32_t length = 1;
    // The marker is the first set bit: 0x80 gives 1, 0x40 gives 2, 0x01 gives 8. A zero byte would
    // give 9, so both callers reject it beforehand.
    for (uint8_t mask = 0x80; mask && !(first & mask); mask >>= 1)
        ++length;
    return length;
}

} // namespace

bool EbmlReadId(VQBufferedReader& reader, uint32_t* id)
{
    uint8_t first = 0;
    if (!reader.ReadU8(&first) || first == 0)
        return false;
    const int32_t length = fieldLength(first);
    if (length > 4)
        return false;
    // The marker bit stays in the value: 0x1A has three leading zeros, so three more bytes are
    // shifted in below it.
    uint32_t value = first;
    for (int32_t i = 1; i < length; ++i) {
        uint8_t b = 0;
        if (!reader.ReadU8(&b))
            return false;
        value = (value << 8) | b;
    }
    *id = value;
    return true;
}

bool EbmlReadVint(VQBufferedReader& reader, uint64_t* value, int32_t* length)
{
    uint8_t first = 0;
    if (!reader.ReadU8(&first) || first == 0)
        return false;
    const int32_t n = fieldLength(first);
    // Clears the marker and the zeros before it: for 0x40 0x7F, n is 2, the mask 0x3F, and the
    // result 127. With n = 8 the mask is 0, leaving 56 value bits in the other bytes.
    uint64_t v = first & (0xFFu >> n);
    for (int32_t i = 1; i < n; ++i) {
        uint8_t b = 0;
        if (!reader.ReadU8(&b))
            return false;
        v = (v << 8) | b;
    }
    *value = v;
    if (length)
        *length = n;
    return true;
}

bool EbmlReadSize(VQBufferedReader& reader, uint64_t* size, bool* unknown)
{
    int32_t length = 0;
    if (!EbmlReadVint(reader, size, &length))
        return false;
    // The length decides: 0xFF is unknown, while 0x40 0x7F also decodes to 127 but is a known
    // size, since two bytes hold up to 16383.
    const uint64_t allOnes = (uint64_t{1} << (7 * length)) - 1;
    *unknown = *size == allOnes;
    return true;
}

bool EbmlReadSignedVint(VQBufferedReader& reader, int64_t* value)
{
    uint64_t raw = 0;
    int32_t length = 0;
    if (!EbmlReadVint(reader, &raw, &length))
        return false;
    // For one byte the bias is 63, so 0x80 reads as -63, 0xBF as 0 and 0xFE as 63.
    const int64_t bias = (int64_t{1} << (7 * length - 1)) - 1;
    *value = static_cast<int64_t>(raw) - bias;
    return true;
}

bool EbmlReadUnsigned(VQBufferedReader& reader, uint64_t size, uint64_t* value)
{
    // Must precede the read, which would otherwise overrun the eight-byte array.
    if (size > 8)
        return false;
    uint8_t b[8];
    if (!reader.ReadExact(b, static_cast<int32_t>(size)))
        return false;
    uint64_t v = 0;
    for (uint64_t i = 0; i < size; ++i)
        v = (v << 8) | b[i];
    *value = v;
    return true;
}

bool EbmlReadFloat(VQBufferedReader& reader, uint64_t size, double* value)
{
    if (size == 4) {
        uint32_t bits = 0;
        if (!reader.ReadBE32(&bits))
            return false;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        *value = f;
        return true;
    }
    if (size == 8) {
        uint64_t bits = 0;
        if (!reader.ReadBE64(&bits))
            return false;
        std::memcpy(value, &bits, sizeof *value);
        return true;
    }
    return false;
}

bool EbmlReadString(VQBufferedReader& reader, uint64_t size, std::string* value)
{
    // Checked before the allocation, so a damaged size cannot request huge memory; the second
    // limit keeps the int32_t cast below in range.
    if (size > static_cast<uint64_t>(reader.Remaining()) || size > 0x7FFFFFFF)
        return false;
    std::string text(static_cast<size_t>(size), '\0');
    if (!reader.ReadExact(text.data(), static_cast<int32_t>(size)))
        return false;
    // The reader has already passed all size bytes, so cutting the text leaves it at the element's
    // end.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    *value = std::move(text);
    return true;
}
