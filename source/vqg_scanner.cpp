// VQG packet cutting by start codes.
#include "source/vqg_scanner.h"

#include "codec/start_code.h"
#include "source/vqg_packet.h"

#include <cstring>
#include <new>

namespace {

constexpr int32_t kMinimumStorage = 64 * 1024;
constexpr int32_t kVqgStartCodeValue = static_cast<int32_t>(kVqgStartCode);
constexpr int32_t kPrefixBytes = 3;

} // namespace

void VQGScanner::Reset(Direction direction)
{
    direction_ = direction;
    begin_ = end_ = direction == kForward ? 0 : capacity_;
    seen_ = false;
    haveStart_ = false;
    start_ = 0;
    scan_ = end_;
    tail_ = 0;
    dropped_ = 0;
    lastChunk_ = 0;
}

int32_t VQGScanner::regrow(int64_t need)
{
    int64_t size = int64_t{capacity_} * 2;
    if (size < need)
        size = need;
    if (size < kMinimumStorage)
        size = kMinimumStorage;
    if (size > INT32_MAX)
        size = INT32_MAX;
    if (size < need)
        return 0;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!block)
        return 0;
    const int32_t length = end_ - begin_;
    const int32_t newBegin = direction_ == kForward ? 0 : static_cast<int32_t>(size) - length;
    if (length > 0)
        std::memcpy(block.get() + newBegin, storage_.get() + begin_, static_cast<size_t>(length));
    const int32_t shift = newBegin - begin_;
    storage_ = std::move(block);
    capacity_ = static_cast<int32_t>(size);
    begin_ += shift;
    end_ += shift;
    start_ += shift;
    scan_ += shift;
    return 1;
}

int32_t VQGScanner::AddChunk(const uint8_t* bytes, int32_t n)
{
    if (n <= 0)
        return 1;
    if (!bytes)
        return 0;
    lastChunk_ = n;
    return direction_ == kForward ? appendChunk(bytes, n) : prependChunk(bytes, n);
}

int32_t VQGScanner::appendChunk(const uint8_t* bytes, int32_t n)
{
    // Bytes before the pending packet start, or before the search position
    // when none is pending, can never be part of a packet.
    const int32_t keep = seen_ ? start_ : scan_;
    if (keep > begin_)
        begin_ = keep;
    if (int64_t{end_} + n > capacity_) {
        const int32_t length = end_ - begin_;
        if (int64_t{length} + n <= capacity_ / 2 + 1 && storage_) {
            std::memmove(storage_.get(), storage_.get() + begin_, static_cast<size_t>(length));
            start_ -= begin_;
            scan_ -= begin_;
            end_ = length;
            begin_ = 0;
        } else if (!regrow(int64_t{length} + n)) {
            return 0;
        }
    }
    std::memcpy(storage_.get() + end_, bytes, static_cast<size_t>(n));
    end_ += n;
    return 1;
}

int32_t VQGScanner::prependChunk(const uint8_t* bytes, int32_t n)
{
    // Bytes after the last packet start found belong to packets already
    // handed out.
    if (haveStart_ && start_ < end_) {
        dropped_ += end_ - start_;
        end_ = start_;
    }
    // Without any start found, a packet can still span the whole data, but
    // never more than the largest packet.
    if (!haveStart_ && int64_t{end_} - begin_ > int64_t{kVqgMaxPacketSize} + kPrefixBytes) {
        const int32_t cut = end_ - begin_ - (kVqgMaxPacketSize + kPrefixBytes);
        dropped_ += cut;
        end_ -= cut;
        if (scan_ > end_)
            scan_ = end_;
    }
    if (begin_ < n) {
        const int32_t length = end_ - begin_;
        if (int64_t{length} + n <= capacity_ / 2 + 1 && storage_) {
            const int32_t newBegin = capacity_ - length;
            std::memmove(storage_.get() + newBegin, storage_.get() + begin_, static_cast<size_t>(length));
            const int32_t shift = newBegin - begin_;
            begin_ += shift;
            end_ += shift;
            start_ += shift;
            scan_ += shift;
        } else if (!regrow(int64_t{length} + n)) {
            return 0;
        }
    }
    begin_ -= n;
    std::memcpy(storage_.get() + begin_, bytes, static_cast<size_t>(n));
    return 1;
}

bool VQGScanner::NextPacket(const uint8_t** bytes, int32_t* size)
{
    if (direction_ != kForward || !storage_)
        return false;
    const uint8_t* base = storage_.get();
    for (;;) {
        int32_t offset = 0;
        const int32_t code = FindStartCode(end_ - scan_, base + scan_, &offset);
        if (code == 0) {
            scan_ += offset;
            // A pending packet can be no longer than the largest packet.
            if (seen_ && int64_t{end_} - start_ > kVqgMaxPacketSize) {
                *bytes = base + start_;
                *size = kVqgMaxPacketSize;
                tail_ = end_ - start_;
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
            tail_ = end_ - start_;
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
    *bytes = storage_.get() + start_;
    *size = end_ - start_;
    tail_ = end_ - start_;
    seen_ = false;
    scan_ = end_;
    return true;
}

bool VQGScanner::PrevPacket(const uint8_t** bytes, int32_t* size)
{
    if (direction_ != kBackward || !storage_)
        return false;
    const uint8_t* base = storage_.get();
    for (;;) {
        int32_t distance = 0;
        const int32_t code = FindStartCodeBackward(scan_ - begin_, base + scan_, &distance);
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
        const int32_t packetEnd = haveStart_ ? start_ : end_;
        *bytes = base + at;
        *size = packetEnd - at;
        tail_ = int64_t{end_} - at + dropped_;
        start_ = at;
        haveStart_ = true;
        return true;
    }
}
