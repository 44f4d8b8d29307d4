// Appending, compaction and the size limit of the cutters' input.
#include "foundation/input_accumulator.h"

#include <cstring>

int32_t VQInputAccumulator::Push(const uint8_t* bytes, int32_t size, bool* dropped)
{
    if (dropped)
        *dropped = false;
    if (size <= 0)
        return 1;
    if (!bytes)
        return 0;
    if (size > limit_ - len) {
        // No unit is this large: the stream is damaged, and what is held
        // cannot become whole.
        len = 0;
        offset = 0;
        if (dropped)
            *dropped = true;
        if (size > limit_)
            return 0;
    }
    const int32_t needed = len + size;
    if (needed > capacity || !data) {
        int64_t grown = static_cast<int64_t>(capacity) * 2;
        if (grown < needed)
            grown = needed;
        if (grown > limit_)
            grown = limit_;
        if (!Reserve(static_cast<int32_t>(grown)))
            return 0;
    }
    std::memcpy(data + len, bytes, static_cast<size_t>(size));
    len += size;
    return 1;
}

void VQInputAccumulator::DropFront(int32_t n)
{
    if (n <= 0)
        return;
    const int32_t keep = len - n;
    if (keep > 0)
        std::memmove(data, data + n, static_cast<size_t>(keep));
    len = keep > 0 ? keep : 0;
    offset = offset > n ? offset - n : 0;
}

void VQInputAccumulator::KeepLast(int32_t n)
{
    if (n >= 0 && len > n)
        DropFront(len - n);
}
