// Byte-level readers under every splitter: one local file opened read-only,
// with size, position, seeking and reading on 64-bit positions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// Every operation but the destructor and Open returns 0 on a closed source
// without touching the file. Position operations (GetPosition, SeekTo, Seek)
// return a position; Open, Close and IsOpen return 1 for success, 0 for
// failure.
class VQPlayerFileSourceBase {
public:
    virtual ~VQPlayerFileSourceBase() = default;
    // Non-zero when a file is open afterwards. Only files read by position
    // open (regular files, block devices); a FIFO, a character device or a
    // directory is refused, and opening never waits for a FIFO's writer.
    virtual int32_t Open(const char* name) = 0;
    virtual int64_t GetSize() = 0;
    virtual int64_t GetPosition() = 0;
    // Position after the seek.
    virtual int64_t SeekTo(int64_t offset) = 0;
    // origin: 0 start, 1 current position, 2 end. The new position, or 0
    // when the seek fails.
    virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
    // Bytes read; fewer than asked at the end of the file.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // 1 when the file closed cleanly.
    virtual int32_t Close() = 0;
    virtual int32_t IsOpen() = 0;
};

// Bytes of the POSIX source's read-ahead window.
constexpr int32_t kReadAheadBytes = 256 * 1024;

// POSIX file descriptor with full 64-bit sizes and positions. Seeking past
// the end is allowed (the next read returns 0); before the start it fails.
class VQPlayerFileSourcePosix : public VQPlayerFileSourceBase {
public:
    VQPlayerFileSourcePosix() = default;
    ~VQPlayerFileSourcePosix() override;
    VQPlayerFileSourcePosix(const VQPlayerFileSourcePosix&) = delete;
    VQPlayerFileSourcePosix& operator=(const VQPlayerFileSourcePosix&) = delete;

    int32_t Open(const char* name) override;
    int64_t GetSize() override;
    int64_t GetPosition() override;
    int64_t SeekTo(int64_t offset) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Close() override;
    int32_t IsOpen() override { return fd_ >= 0; }

private:
    // Reads count bytes at offset with pread, completing partial reads.
    int32_t readAt(uint8_t* out, int32_t count, int64_t offset);

    int fd_ = -1;
    // Read-ahead window: small reads (packet headers, trailers, small
    // packets) are served from one larger pread, in the direction the reads
    // are going.
    std::unique_ptr<uint8_t[]> window_;
    int64_t windowStart_ = 0;
    int32_t windowLength_ = 0;
    int64_t lastReadAt_ = 0;
    // The read position; reads use pread at it, so that positioning costs
    // no system call.
    int64_t position_ = 0;
};

// Buffered stdio stream. Positions are limited to the signed 32-bit range
// (below 2^31): positions beyond it read as -1 and seeks beyond it fail.
class VQPlayerFileSourceSTD : public VQPlayerFileSourceBase {
public:
    VQPlayerFileSourceSTD() = default;
    ~VQPlayerFileSourceSTD() override;
    VQPlayerFileSourceSTD(const VQPlayerFileSourceSTD&) = delete;
    VQPlayerFileSourceSTD& operator=(const VQPlayerFileSourceSTD&) = delete;

    int32_t Open(const char* name) override;
    int64_t GetSize() override;
    int64_t GetPosition() override;
    int64_t SeekTo(int64_t offset) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Close() override;
    int32_t IsOpen() override { return file_ != nullptr; }

private:
    int64_t tell();

    FILE* file_ = nullptr;
};

// An open source for a local file name, or null. Names longer than five
// characters beginning with "VQ://" are not files.
std::unique_ptr<VQPlayerFileSourceBase> VQPlayerFileSourceCreate(const char* name);
