// Buffered reading over a file source for the container walks of the indexed
// splitters' Open, which fetch many small values: small reads are served from
// one window of the file, so a table value or an element header costs a copy
// rather than a system call.
#pragma once

#include "source/file_source.h"

#include <cstdint>
#include <memory>

class VQBufferedReader {
public:
    // The size of the source is taken once, here.
    explicit VQBufferedReader(VQPlayerFileSourceBase* source, int32_t windowSize = 64 * 1024);
    VQBufferedReader(const VQBufferedReader&) = delete;
    VQBufferedReader& operator=(const VQBufferedReader&) = delete;

    int64_t Size() const { return size_; }
    int64_t Position() const { return position_; }
    int64_t Remaining() const { return position_ < size_ ? size_ - position_ : 0; }
    // Moves the position; nothing is read until the next Read. Positions
    // outside 0 ... Size() are kept and make reads come short.
    void SeekTo(int64_t position) { position_ = position; }
    void Skip(int64_t count) { position_ += count; }

    // Bytes copied, fewer than count at the end of the file.
    int32_t Read(void* out, int32_t count);
    // True when all count bytes were read.
    bool ReadExact(void* out, int32_t count) { return count >= 0 && Read(out, count) == count; }

    bool ReadU8(uint8_t* value);
    bool ReadBE16(uint16_t* value);
    bool ReadBE24(uint32_t* value);
    bool ReadBE32(uint32_t* value);
    bool ReadBE64(uint64_t* value);
    bool ReadLE16(uint16_t* value);
    bool ReadLE32(uint32_t* value);

private:
    bool fill(int64_t at);

    VQPlayerFileSourceBase* source_;
    int64_t size_ = 0;
    int64_t position_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    int32_t windowSize_ = 0;
    int64_t windowStart_ = 0;
    int32_t windowLength_ = 0;
};
