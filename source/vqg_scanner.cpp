// VQG packet cutting by start codes.
#include "source/vqg_scanner.h"

#include "codec/start_code.h"
#include "source/vqg_packet.h"

namespace {

constexpr int32_t kMinimumStorage = 64 * 1024;
constexpr int32_t kVqgStartCodeValue = static_cast<int32_t>(kVqgStartCode);
constexpr int32_t kPrefixBytes = 3;

} // namespace

void VQGScanner::Reset(Direction direction)
{
    direction_ = direction;
    input_.len = 0;
    input_.offset = 0;
    seen_ = false;
    haveStart_ = false;
    start_ = 0;
    scan_ = 0;
    tail_ = 0;
    dropped_ = 0;
    lastChunk_ = 0;
}

int32_t VQGScanner::AddChunk(const uint8_t* bytes, int32_t n)
{
    if (n <= 0)
        return 1;
    if (!bytes)
        return 0;
    lastChunk_ = n;
    if (input_.capacity < kMinimumStorage && !input_.Reserve(kMinimumStorage))
        return 0;
    return direction_ == kForward ? appendChunk(bytes, n) : prependChunk(bytes, n);
}

int32_t VQGScanner::appendChunk(const uint8_t* bytes, int32_t n)
{
    // Bytes before the pending packet start, or before the search position
    // when none is pending, can never be part of a packet.
    const int32_t keep = seen_ ? start_ : scan_;
    if (keep > 0) {
        input_.DropFront(keep);
        start_ = start_ > keep ? start_ - keep : 0;
        scan_ -= keep;
    }
    // Refused rather than dropped: the caller decides what a scanner that
    // cannot hold the data means.
    if (n > input_.Limit() - input_.len)
        return 0;
    return input_.Push(bytes, n, nullptr);
}

int32_t VQGScanner::prependChunk(const uint8_t* bytes, int32_t n)
{
    // Bytes after the last packet start found belong to packets already
    // handed out, but for the first bytes of its prefix, which the next
    // search still reads.
    if (haveStart_) {
        const int64_t keptEnd = int64_t{start_} + kPrefixBytes;
        if (keptEnd < input_.len) {
            dropped_ += input_.len - keptEnd;
            input_.KeepFirst(static_cast<int32_t>(keptEnd));
        }
    }
    // Without any start found, a packet can still span the whole data, but
    // never more than the largest packet.
    if (!haveStart_ && int64_t{input_.len} > int64_t{kVqgMaxPacketSize} + kPrefixBytes) {
        const int32_t kept = kVqgMaxPacketSize + kPrefixBytes;
        dropped_ += input_.len - kept;
        input_.KeepFirst(kept);
        if (scan_ > kept)
            scan_ = kept;
    }
    if (!input_.PushFront(bytes, n))
        return 0;
    start_ += n;
    scan_ += n;
    return 1;
}

bool VQGScanner::NextPacket(const uint8_t** bytes, int32_t* size)
{
    if (direction_ != kForward || !input_.data)
        return false;
    const uint8_t* base = input_.data;
    const int32_t end = input_.len;
    for (;;) {
        int32_t offset = 0;
        const int32_t code = FindStartCode(end - scan_, base + scan_, &offset);
        if (code == 0) {
            scan_ += offset;
            // A pending packet can be no longer than the largest packet.
            if (seen_ && int64_t{end} - start_ > kVqgMaxPacketSize) {
                *bytes = base + start_;
                *size = kVqgMaxPacketSize;
                tail_ = end - start_;
                seen_ = false;
                return true;
            }
            return false;
        }
        const int32_t at = scan_ + offset;
        if (code != kVqgStartCodeValue) {
            // The code byte may begin the next prefix.
            scan_ = at + kPrefixBytes;
            continue;
        }
        if (seen_) {
            *bytes = base + start_;
            *size = at - start_;
            tail_ = end - start_;
            start_ = at;
            seen_ = false;
            scan_ = at;
            return true;
        }
        start_ = at;
        seen_ = true;
        scan_ = at + 4;
    }
}

bool VQGScanner::Flush(const uint8_t** bytes, int32_t* size)
{
    if (direction_ != kForward || !seen_)
        return false;
    *bytes = input_.data + start_;
    *size = input_.len - start_;
    tail_ = input_.len - start_;
    seen_ = false;
    scan_ = input_.len;
    return true;
}

bool VQGScanner::PrevPacket(const uint8_t** bytes, int32_t* size)
{
    if (direction_ != kBackward || !input_.data)
        return false;
    const uint8_t* base = input_.data;
    for (;;) {
        int32_t distance = 0;
        const int32_t code = FindStartCodeBackward(scan_, base + scan_, &distance);
        if (code == 0) {
            scan_ -= distance;
            return false;
        }
        const int32_t at = scan_ - distance;
        // Leaves the prefix's first three bytes to the next search, which
        // may find a start code that ends inside them.
        scan_ = at + kPrefixBytes;
        if (code != kVqgStartCodeValue)
            continue;
        const int32_t packetEnd = haveStart_ ? start_ : input_.len;
        *bytes = base + at;
        *size = packetEnd - at;
        tail_ = int64_t{input_.len} - at + dropped_;
        start_ = at;
        haveStart_ = true;
        return true;
    }
}
