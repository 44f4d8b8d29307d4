// Cutting a byte stream into VQG packets by their start codes, forwards as
// bytes arrive or backwards as a file is read from its end.
#pragma once

#include "foundation/input_accumulator.h"

#include <cstdint>

// Forwards, chunks are added at the end and a packet is handed out once the
// start code of the following packet has arrived (Flush hands out the last
// one). Backwards, chunks are added at the front and packets come out last
// first; the last packet of the data is handed out at once. Handed-out bytes
// stay valid until the next AddChunk or Reset. Storage only grows.
class VQGScanner {
public:
    enum Direction { kForward, kBackward };

    VQGScanner() = default;
    VQGScanner(const VQGScanner&) = delete;
    VQGScanner& operator=(const VQGScanner&) = delete;

    // Empties the scanner for the given direction; storage is kept.
    void Reset(Direction direction = kForward);
    // Adds n bytes at the end (forward) or at the front (backward); 0 when
    // the storage cannot grow.
    int32_t AddChunk(const uint8_t* bytes, int32_t n);

    // The next whole packet (from its start code to the next start code).
    bool NextPacket(const uint8_t** bytes, int32_t* size);
    // Forward: the bytes from the last packet start seen to the end of the
    // data, for a stream that has ended.
    bool Flush(const uint8_t** bytes, int32_t* size);
    // The packet before the one handed out last (from its start code to the
    // previous packet start, or to the end of the data).
    bool PrevPacket(const uint8_t** bytes, int32_t* size);

    Direction direction() const { return direction_; }
    // Bytes from the start of the packet handed out last to the end of all
    // data added: the file offset of that packet is the offset of the data's
    // end minus Tail().
    int64_t Tail() const { return tail_; }
    // Buffered bytes (backward, these include the first bytes of the prefix
    // of the packet handed out last).
    int32_t Length() const { return input_.len; }
    bool Empty() const { return input_.len == 0 && dropped_ == 0; }
    int32_t LastChunkSize() const { return lastChunk_; }
    int32_t Capacity() const { return input_.capacity; }

private:
    int32_t appendChunk(const uint8_t* bytes, int32_t n);
    int32_t prependChunk(const uint8_t* bytes, int32_t n);

    // The buffered bytes; positions below count from its first byte.
    VQInputAccumulator input_{INT32_MAX};
    Direction direction_ = kForward;
    bool seen_ = false; // forward: a packet start is pending at start_
    int32_t start_ = 0; // forward: pending start; backward: last start found
    int32_t scan_ = 0; // forward: next search position; backward: search end
    bool haveStart_ = false; // backward: a packet start has been found
    int64_t tail_ = 0;
    int64_t dropped_ = 0; // backward: bytes dropped from the end of the data
    int32_t lastChunk_ = 0;
};
