// The stream players' frame ring: records of flattened frames, wrap rule and
// the consistency check of every record taken.
#include "player/frame_ring.h"

#include "source/frame_flat.h"

#include <cstring>
#include <new>

namespace {

// Keeps flattened frames as records in a circular block of bytes, oldest first. Put and PutRecord
// get an offset from placeRecord, write the flat bytes four bytes past it and leave the two
// lengths and the bookkeeping to finishRecord. Take checks the record at the reader, unflattens it
// in place and gives its space back at once, so a taken frame's bytes last only until a later
// write reuses them. usedBytes tells a full ring from an empty one when both offsets are equal.
constexpr int64_t kRingGranule = 4096;
constexpr int64_t kRingFramesRoom = 20;

void writeLength(uint8_t* at, int32_t length)
{
    const auto v = static_cast<uint32_t>(length);
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

// Unsigned, so that a damaged length with its top bit set reads as a huge value, not a negative
// one, and fails the checks in Take.
uint32_t readLength(const uint8_t* at)
{
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

int64_t partLength(const VQData& data)
{
    return data.data && data.len > 0 ? data.len : 0;
}

} // namespace

int32_t VQFrameRing::Allocate(int32_t size)
{
    if (size <= 0)
        return 0;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!block)
        return 0;
    // The old block is freed only now that the new one exists. Frames taken from the old block
    // lose their bytes here.
    data = std::move(block);
    capacity = size;
    Clear();
    return 1;
}

void VQFrameRing::Clear()
{
    readOffset = 0;
    writeOffset = 0;
    wrapEnd = 0;
    usedBytes = 0;
    count = 0;
}

bool VQFrameRing::wrapped() const
{
    return writeOffset < readOffset || (writeOffset == readOffset && usedBytes > 0);
}

int64_t VQFrameRing::placeRecord(int64_t bytes) const
{
    if (!data || bytes <= kVQRingRecordOverhead || bytes > capacity)
        return -1;
    const int64_t w = writeOffset;
    const int64_t r = readOffset;
    // w is kept if the record fits behind it, although any offset would do; finishRecord moves the
    // reader to the same place.
    if (usedBytes == 0)
        return w + bytes <= capacity ? w : 0; // the whole storage is free
    if (wrapped())
        return w + bytes <= r ? w : -1; // only the gap up to the reader is free
    if (w + bytes <= capacity)
        return w;
    // With capacity 100, writer at 90 and reader at 40, a record of 30 goes to offset 0, while one
    // of 50 would overwrite unread data and gets -1.
    return bytes <= r ? 0 : -1; // from 0 it must end at the reader at most
}

bool VQFrameRing::HasRoom(int32_t flatLength) const
{
    return placeRecord(int64_t{flatLength} + kVQRingRecordOverhead) >= 0;
}

void VQFrameRing::finishRecord(int32_t at, int32_t flatLength)
{
    // Has to run before usedBytes and writeOffset change, because both tests look at the state
    // before this record.
    if (usedBytes == 0)
        readOffset = at; // an empty ring starts over where the record goes
    else if (at != writeOffset)
        wrapEnd = writeOffset; // the record went to offset 0
    writeLength(data.get() + at, flatLength);
    writeLength(data.get() + at + 4 + flatLength, flatLength);
    usedBytes += flatLength + kVQRingRecordOverhead;
    count += 1;
    writeOffset = at + flatLength + kVQRingRecordOverhead;
    if (!wrapped())
        wrapEnd = writeOffset;
}

int32_t VQFrameRing::Put(const VQFrame& frame)
{
    const int32_t length = VQFrameFlatSize(frame);
    const int64_t at = placeRecord(int64_t{length} + kVQRingRecordOverhead);
    if (at < 0)
        return 0;
    // The offsets have not moved yet, so a failed flatten leaves the ring's records as they were.
    if (!VQFrameFlatten(frame, data.get() + at + 4, length))
        return 0;
    finishRecord(static_cast<int32_t>(at), length);
    return 1;
}

int32_t VQFrameRing::PutRecord(const uint8_t* flat, int32_t flatLength)
{
    if (!flat || flatLength <= 0)
        return 0;
    const int64_t at = placeRecord(int64_t{flatLength} + kVQRingRecordOverhead);
    if (at < 0)
        return 0;
    // memmove permits flat to overlap the destination, as it can when it points into this ring.
    std::memmove(data.get() + at + 4, flat, static_cast<size_t>(flatLength));
    finishRecord(static_cast<int32_t>(at), flatLength);
    return 1;
}

int32_t VQFrameRing::Take(VQFrame* frame, VQData* flat)
{
    if (!data || !frame || usedBytes < kVQRingRecordOverhead)
        return 0;
    if (wrapped() && readOffset == wrapEnd)
        readOffset = 0;
    // Remembered because moving readOffset below changes what wrapped() returns.
    const bool behindWriter = wrapped();
    // The valid bytes from the reader end at wrapEnd while the writer is
    // behind it, at the writer otherwise.
    const int64_t limit = behindWriter ? wrapEnd : writeOffset;
    const int64_t r = readOffset;
    if (r < 0 || r + kVQRingRecordOverhead > limit)
        return 0;
    const uint32_t stored = readLength(data.get() + r);
    const int64_t length = stored;
    const int64_t end = r + length + kVQRingRecordOverhead;
    // The order matters: end is checked against limit before memcmp reads the trailing length, so
    // a corrupt length cannot lead the read past the valid bytes.
    if (length == 0 || length + kVQRingRecordOverhead > usedBytes || end > limit ||
        std::memcmp(data.get() + r, data.get() + end - 4, 4) != 0)
        return 0;
    uint8_t* block = data.get() + r + 4;
    if (!VQFrameUnflatten(static_cast<int32_t>(length), frame, block))
        return 0;
    if (flat)
        *flat = VQData{block, static_cast<int32_t>(length)};
    count -= 1;
    usedBytes -= static_cast<int32_t>(length + kVQRingRecordOverhead);
    readOffset = static_cast<int32_t>(end);
    if (behindWriter && readOffset == wrapEnd)
        readOffset = 0; // the rest starts at offset 0
    return 1;
}

int32_t VQFrameRingSize(const VQFrame& frame, int32_t limit)
{
    const int64_t bytes = partLength(frame.packet.payload) + partLength(frame.raw);
    // For 10000 bytes, 200000 / 4096 gives 48, plus 1 is 49 granules, or 200704 bytes. The added
    // granule keeps the size above zero for an empty frame.
    int64_t size = (bytes * kRingFramesRoom / kRingGranule + 1) * kRingGranule;
    const int64_t cap = limit > 0 && limit < kVQRingMaxBytes ? limit : kVQRingMaxBytes;
    if (size > cap)
        size = cap;
    const int64_t record = int64_t{VQFrameFlatSize(frame)} + kVQRingRecordOverhead;
    const int64_t oneRecord = (record + kRingGranule - 1) / kRingGranule * kRingGranule;
    // One whole record takes precedence over the caller's limit.
    if (size < oneRecord)
        size = oneRecord;
    // This cap comes last and wins over the record's size; a frame larger than that does not fit,
    // and Put returns 0 for it.
    if (size > kVQRingMaxBytes)
        size = kVQRingMaxBytes;
    return static_cast<int32_t>(size);
}
