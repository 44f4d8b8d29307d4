// Buffered reading over a file source: one window of the file serves the
// small reads of the container walks; large reads go to the source directly.
#include "source/buffered_reader.h"

#include <cstring>
#include <new>

// Serves small reads from one window of the source and passes larger ones straight through. SeekTo
// and Skip only move position_; Read then copies from the window, calling fill first when the
// wanted bytes are not all in it, and the fixed-width readers build on ReadExact. The source is
// borrowed, not owned, so it has to outlive the reader. When the window size is not positive or
// the allocation fails, windowSize_ stays 0 and reads go directly to the source.
VQBufferedReader::VQBufferedReader(VQPlayerFileSourceBase* source, int32_t windowSize)
    : source_(source)
{
    if (source_)
        size_ = source_->GetSize();
    if (size_ < 0)
        size_ = 0;
    if (windowSize > 0) {
        window_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(windowSize)]);
        if (window_)
            windowSize_ = windowSize;
    }
}

bool VQBufferedReader::fill(int64_t at)
{
    // Emptied before anything can fail, so that the inside test in Read cannot match bytes of the
    // earlier window.
    windowLength_ = 0;
    windowStart_ = at;
    if (!source_ || at < 0 || at >= size_)
        return false;
    if (source_->SeekTo(at) != at)
        return false;
    int64_t want = size_ - at;
    if (want > windowSize_)
        want = windowSize_;
    const int32_t got = source_->Read(window_.get(), static_cast<int32_t>(want));
    windowLength_ = got > 0 ? got : 0;
    return windowLength_ > 0;
}

int32_t VQBufferedReader::Read(void* out, int32_t count)
{
    if (!source_ || !out || count <= 0 || position_ < 0 || position_ >= size_)
        return 0;
    if (count > size_ - position_)
        count = static_cast<int32_t>(size_ - position_);
    // Reads bigger than half a window are not worth copying through it.
    if (count > windowSize_ / 2) {
        // The window is left as it is: it keeps its own file offset, so a later small read can
        // still use it.
        if (source_->SeekTo(position_) != position_)
            return 0;
        const int32_t got = source_->Read(out, count);
        if (got > 0)
            position_ += got;
        return got > 0 ? got : 0;
    }
    const bool inside = position_ >= windowStart_ &&
                        position_ + count <= windowStart_ + windowLength_;
    // With a window of 65536 bytes from 0, a read of 8 at 65530 would end at 65538, so the window
    // is loaded again from 65530.
    if (!inside && !fill(position_))
        return 0;
    // The source may deliver less than was asked for; Read then returns what there is.
    int64_t available = windowStart_ + windowLength_ - position_;
    const int32_t n = available < count ? static_cast<int32_t>(available) : count;
    std::memcpy(out, window_.get() + (position_ - windowStart_), static_cast<size_t>(n));
    position_ += n;
    return n;
}

bool VQBufferedReader::ReadU8(uint8_t* value)
{
    return ReadExact(value, 1);
}

bool VQBufferedReader::ReadBE16(uint16_t* value)
{
    uint8_t b[2];
    if (!ReadExact(b, 2))
        return false;
    *value = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool VQBufferedReader::ReadBE24(uint32_t* value)
{
    uint8_t b[3];
    if (!ReadExact(b, 3))
        return false;
    *value = (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
    return true;
}

bool VQBufferedReader::ReadBE32(uint32_t* value)
{
    uint8_t b[4];
    if (!ReadExact(b, 4))
        return false;
    *value = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
             (static_cast<uint32_t>(b[2]) << 8) | b[3];
    return true;
}

bool VQBufferedReader::ReadBE64(uint64_t* value)
{
    uint32_t high = 0;
    uint32_t low = 0;
    // When only the low half is short, the position has already moved past the high half.
    if (!ReadBE32(&high) || !ReadBE32(&low))
        return false;
    *value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}

bool VQBufferedReader::ReadLE16(uint16_t* value)
{
    uint8_t b[2];
    if (!ReadExact(b, 2))
        return false;
    *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool VQBufferedReader::ReadLE32(uint32_t* value)
{
    uint8_t b[4];
    if (!ReadExact(b, 4))
        return false;
    *value = b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
             (static_cast<uint32_t>(b[3]) << 24);
    return true;
}
