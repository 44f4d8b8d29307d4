// The input of the stream cutters (parsers, demuxers, the VQG scanner): bytes
// pushed in pieces and kept until a whole unit can be cut.
#pragma once

#include "foundation/vq_data.h"

#include <cstdint>

// Bytes of input a reader takes without finding a frame before it gives up:
// an input that never ends and holds nothing (a device, noise, a pipe of
// garbage) ends there instead of being read for ever.
constexpr int64_t kVQNoFrameLimit = int64_t{64} << 20;

// A VQBuffer that grows geometrically up to a limit. `data` always points at
// the oldest byte kept; `offset` is the owner's scan cursor, which
// DropFront moves along with the bytes. Operations return 1 on success and
// 0 on failure.
class VQInputAccumulator : public VQBuffer {
public:
    explicit VQInputAccumulator(int32_t limit) : limit_(limit) {}

    // Appends size bytes. When they would take what is held past the limit,
    // what is held is dropped first (len and offset become 0) and *dropped
    // is set; the new bytes are then refused (0) only if they alone pass the
    // limit. 0, with the input unchanged, when the storage cannot grow.
    int32_t Push(const uint8_t* bytes, int32_t size, bool* dropped);
    // Inserts size bytes in front of what is held, for input read from its
    // end; the cursor moves on by size. 0, with the input unchanged, when the
    // bytes would pass the limit or the storage cannot grow.
    int32_t PushFront(const uint8_t* bytes, int32_t size);
    // Drops the first n bytes and moves the rest to the front; the cursor
    // moves back by n, not below 0. n at or beyond len empties the input.
    void DropFront(int32_t n);
    // Keeps only the last n bytes (all of them when fewer are held).
    void KeepLast(int32_t n);
    // Keeps only the first n bytes (all of them when fewer are held).
    void KeepFirst(int32_t n);

    int32_t Limit() const { return limit_; }

    // Bytes dropped from the front since construction (DropFront, KeepLast,
    // and a Push that dropped what was held): data[i] is the input's byte
    // number droppedBytes + i.
    int64_t droppedBytes = 0;

private:
    // Room for needed bytes: capacity doubles, at least to needed, at most
    // to the limit.
    int32_t growFor(int32_t needed);

    int32_t limit_;
};
