// Appending, compaction and the size limit of the cutters' input.
#include "foundation/input_accumulator.h"

#include <cstring>

// Keeps pushed stream bytes in one block: Push adds at the back, PushFront at the front, both
// making room through growFor, and the drop and keep methods discard from either end. The held
// bytes start at data[0], so the cursor is adjusted when bytes before it come or go.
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
        droppedBytes += len;
        len = 0;
        offset = 0;
        if (dropped)
            *dropped = true;
        if (size > limit_)
            return 0;
    }
    if (!growFor(len + size))
        return 0;
    std::memcpy(data + len, bytes, static_cast<size_t>(size));
    len += size;
    return 1;
}

int32_t VQInputAccumulator::PushFront(const uint8_t* bytes, int32_t size)
{
    if (size <= 0)
        return 1;
    if (!bytes || size > limit_ - len || !growFor(len + size))
        return 0;
    // The held bytes must move up first, or the copy would overwrite them.
    if (len > 0)
        std::memmove(data + size, data, static_cast<size_t>(len));
    std::memcpy(data, bytes, static_cast<size_t>(size));
    len += size;
    offset += size;
    return 1;
}

int32_t VQInputAccumulator::growFor(int32_t needed)
{
    if (needed <= capacity && data)
        return 1;
    int64_t grown = static_cast<int64_t>(capacity) * 2;
    if (grown < needed)
        grown = needed;
    // Both callers have checked that needed is within the limit, so this cap still leaves enough
    // room.
    if (grown > limit_)
        grown = limit_;
    return Reserve(static_cast<int32_t>(grown));
}

void VQInputAccumulator::DropFront(int32_t n)
{
    if (n <= 0)
        return;
    const int32_t keep = len - n;
    // With 10 bytes held, n = 4 counts 4, while n = 15 counts only 10.
    droppedBytes += keep > 0 ? n : len;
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

void VQInputAccumulator::KeepFirst(int32_t n)
{
    if (n >= 0 && len > n) {
        // Cutting the end leaves droppedBytes alone, since data[0] keeps its number in the input.
        len = n;
        if (offset > n)
            offset = n;
    }
}
