// Flat form of a VQFrame. The fixed part never leaves the process, so it is a
// plain record copied as it is.
#include "source/frame_flat.h"

#include "source/vqg_format.h"

#include <cstring>
#include <type_traits>

namespace {

// Packs a frame's fields and bytes into one contiguous block and restores them from it. The block
// holds this record first, then the payload bytes, the raw bytes and the coded description, with
// no padding between them. Flattening writes the record last, since the description's length is
// known only once it is coded; restoring walks the same order and hands out pointers into the
// block instead of copies, so the block must outlive the restored frame. Flags can be added in
// place because they sit in the record.
struct FlatFixedPart {
    uint32_t flags;
    int64_t position;
    int32_t storedSize;
    int32_t tag;
    VQTime captureTime;
    int32_t packetReserved;
    int32_t type;
    int64_t timestamp;
    int32_t index;
    int32_t payloadLength; // -1: no payload pointer
    int32_t rawLength; // -1: no raw pointer
    int32_t formatLength; // bytes of the coded description; -1: none
    int32_t formatRoom; // bytes reserved for it
};
static_assert(std::is_trivially_copyable_v<FlatFixedPart>);

constexpr int32_t kFixedSize = static_cast<int32_t>(sizeof(FlatFixedPart));

// A null pointer or a non-positive length counts as 0 bytes, so sizing and copying agree on every
// part.
int32_t partLength(const VQData& data)
{
    return data.data && data.len > 0 ? data.len : 0;
}

} // namespace

int32_t VQFrameFlatSize(const VQFrame& frame)
{
    // Summed in 64 bits, as two large parts could pass the int32 range; the result is then held at
    // INT32_MAX.
    int64_t size = kFixedSize + int64_t{partLength(frame.packet.payload)} + partLength(frame.raw);
    if (frame.format)
        size += VQGMediaFormatSize(*frame.format);
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

int32_t VQFrameFlatten(const VQFrame& frame, uint8_t* block, int32_t blockSize)
{
    if (!block || blockSize < VQFrameFlatSize(frame))
        return 0;
    FlatFixedPart fixed{};
    fixed.flags = frame.flags;
    fixed.position = frame.position;
    fixed.storedSize = frame.storedSize;
    fixed.tag = frame.tag;
    fixed.captureTime = frame.captureTime;
    fixed.packetReserved = frame.packet.reserved;
    fixed.type = frame.packet.type;
    fixed.timestamp = frame.packet.timestamp;
    fixed.index = frame.packet.index;
    // -1 marks a null pointer and 0 a pointer without bytes; VQFrameUnflatten leaves an empty
    // VQData for both.
    fixed.payloadLength = frame.packet.payload.data ? partLength(frame.packet.payload) : -1;
    fixed.rawLength = frame.raw.data ? partLength(frame.raw) : -1;
    fixed.formatLength = -1;

    // With a 100-byte payload and 50 raw bytes, the payload starts at kFixedSize, raw at
    // kFixedSize + 100 and the description at kFixedSize + 150.
    int32_t at = kFixedSize;
    const int32_t payload = partLength(frame.packet.payload);
    if (payload > 0)
        std::memcpy(block + at, frame.packet.payload.data, static_cast<size_t>(payload));
    at += payload;
    const int32_t raw = partLength(frame.raw);
    if (raw > 0)
        std::memcpy(block + at, frame.raw.data, static_cast<size_t>(raw));
    at += raw;
    if (frame.format) {
        // The coder gets all that is left of the block, zeroed first so that no stale bytes remain
        // behind the description.
        fixed.formatRoom = blockSize - at;
        std::memset(block + at, 0, static_cast<size_t>(fixed.formatRoom));
        fixed.formatLength = VQGWriteMediaFormat(*frame.format, block + at, fixed.formatRoom);
        if (fixed.formatLength == 0)
            return 0;
    }
    // Copied with memcpy because block may have any alignment.
    std::memcpy(block, &fixed, sizeof fixed);
    return 1;
}

int32_t VQFrameUnflatten(int32_t blockSize, VQFrame* frame, const uint8_t* block)
{
    if (!frame || !block || blockSize < kFixedSize)
        return 0;
    FlatFixedPart fixed;
    std::memcpy(&fixed, block, sizeof fixed);
    frame->flags = fixed.flags;
    frame->position = fixed.position;
    frame->storedSize = fixed.storedSize;
    frame->tag = fixed.tag;
    frame->captureTime = fixed.captureTime;
    frame->packet.reserved = fixed.packetReserved;
    frame->packet.type = fixed.type;
    frame->packet.timestamp = fixed.timestamp;
    frame->packet.index = fixed.index;
    frame->packet.payload = VQData{};
    frame->raw = VQData{};
    frame->formatBytes = VQData{};
    frame->format = nullptr;

    auto* bytes = const_cast<uint8_t*>(block);
    int64_t at = kFixedSize;
    // Each part is restored only while it lies inside the block.
    auto take = [&](int32_t length, VQData* out) {
        if (length < 0)
            return true;
        // at is 64-bit, so a large stored length cannot wrap the sum past this check.
        if (at + length > blockSize)
            return false;
        if (length > 0)
            *out = VQData{bytes + at, length};
        at += length;
        return true;
    };
    // Payload must be taken before raw, because each call moves at to the start of the next part.
    if (!take(fixed.payloadLength, &frame->packet.payload) || !take(fixed.rawLength, &frame->raw))
        return 0;
    if (fixed.formatLength > 0) {
        if (at + fixed.formatLength > blockSize)
            return 0;
        frame->formatBytes = VQData{bytes + at, fixed.formatLength};
    }
    return 1;
}

int32_t VQFrameFlatAddFlags(uint8_t* block, int32_t blockSize, uint32_t flags)
{
    if (!block || blockSize < kFixedSize)
        return 0;
    FlatFixedPart fixed;
    std::memcpy(&fixed, block, sizeof fixed);
    fixed.flags |= flags;
    std::memcpy(block, &fixed, sizeof fixed);
    return 1;
}
