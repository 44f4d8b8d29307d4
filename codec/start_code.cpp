// Start-code searches. The forward search skips three bytes whenever the
// byte that would have to be the 01 of a prefix is neither 00 nor 01.
#include "codec/start_code.h"

int32_t FindStartCode(int32_t size, const uint8_t* bytes, int32_t* offset)
{
    int32_t found = 0;
    if (!bytes || size <= 3) {
        if (offset)
            *offset = 0;
        return 0;
    }
    // p is the position of the prefix's 01 byte; its code byte is p + 1.
    int32_t p = 2;
    while (p < size - 1) {
        const uint8_t b = bytes[p];
        if (b > 1) {
            p += 3;
        } else if (b == 1 && bytes[p - 1] == 0 && bytes[p - 2] == 0) {
            found = 1;
            break;
        } else if (b == 1) {
            p += 3;
        } else {
            ++p;
        }
    }
    if (!found) {
        if (offset)
            *offset = size - 3;
        return 0;
    }
    if (offset)
        *offset = p - 2;
    return 0x100 + bytes[p + 1];
}

int32_t NextStartCode(int32_t size, const uint8_t* bytes, int32_t* pos, int32_t* at)
{
    if (size - *pos < 4)
        return 0;
    int32_t found = 0;
    const int32_t code = FindStartCode(size - *pos, bytes + *pos, &found);
    if (code == 0) {
        *pos += found;
        return 0;
    }
    *at = *pos + found;
    *pos = *at + 3;
    return code;
}

int32_t FindStartCodeBackward(int32_t count, const uint8_t* end, int32_t* distance)
{
    if (!end || count <= 3) {
        if (distance)
            *distance = 0;
        return 0;
    }
    // q runs from the last possible code start (end - 4) down to end - count.
    for (int32_t back = 4; back <= count; ++back) {
        const uint8_t* q = end - back;
        if (q[2] == 1 && q[1] == 0 && q[0] == 0) {
            if (distance)
                *distance = back;
            return 0x100 + q[3];
        }
    }
    if (distance)
        *distance = count - 3;
    return 0;
}
