// The byte ring of the stream players: flattened frames between the feeding
// thread and the player's worker. A record is a 4-byte big-endian length L,
// L bytes of the frame's flat form and the same 4 length bytes again; a
// record never straddles the end of the storage, so the writer jumps back to
// offset 0 and `wrapEnd` tells the reader where the valid bytes end.
//
// Locking: the ring has no lock of its own; its owner guards every field with
// one lock held for each Put or Take (or a whole clean-up).
#pragma once

#include "foundation/media_records.h"

#include <cstdint>
#include <memory>

constexpr int32_t kVQRingRecordOverhead = 8;
// The largest ring the players allocate: bounds the memory a stream can make
// them take, however large its frames claim to be.
constexpr int32_t kVQRingMaxBytes = 64 << 20;

struct VQFrameRing {
    std::unique_ptr<uint8_t[]> data;
    int32_t readOffset = 0;
    int32_t writeOffset = 0;
    int32_t wrapEnd = 0;
    int32_t usedBytes = 0;
    int32_t capacity = 0;
    int32_t count = 0;

    // Replaces the storage by an empty block of size bytes; 1, or 0 (ring
    // unchanged) when it cannot be allocated.
    int32_t Allocate(int32_t size);
    // Offsets and counts to 0; the storage is kept.
    void Clear();
    // Whether a record of flat length L can be written now.
    bool HasRoom(int32_t flatLength) const;
    // Writes the frame as one record; 0 when there is no room (or no storage,
    // or the frame cannot be flattened).
    int32_t Put(const VQFrame& frame);
    // Writes a record whose flat form is already at hand (flatLength bytes).
    int32_t PutRecord(const uint8_t* flat, int32_t flatLength);
    // Takes the oldest record into *frame, whose payload, raw and formatBytes
    // then point into the ring. *flat (when given) receives the record's flat
    // bytes. 0 when the ring holds no record, or the record at readOffset is
    // corrupt (its lengths disagree or run past the data): taking then stops
    // until the ring is cleared.
    int32_t Take(VQFrame* frame, VQData* flat = nullptr);

private:
    // Whether the writer has gone back to offset 0 while the reader has not:
    // the records then lie in [readOffset, wrapEnd) and [0, writeOffset).
    bool wrapped() const;
    // The offset where a record of total size `bytes` goes (0 when it wraps),
    // or -1 when there is no room.
    int64_t placeRecord(int64_t bytes) const;
    void finishRecord(int32_t at, int32_t flatLength);
};

// The ring size for a first key frame: room for about twenty frames of its
// size, rounded up to 4 KiB, never below one record of its flat form, and
// never above limit (or kVQRingMaxBytes when limit is 0 or larger).
int32_t VQFrameRingSize(const VQFrame& frame, int32_t limit);
