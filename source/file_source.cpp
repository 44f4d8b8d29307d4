// File sources on POSIX descriptors and on stdio streams, and the factory
// that opens one for a file name.
#include "source/file_source.h"

#include "source/input_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kStreamPrefix[] = "VQ://";
constexpr size_t kStreamPrefixLength = 5;
constexpr int64_t kStdPositionLimit = INT32_MAX;

// A descriptor for name when it is a file read by position, else -1: the
// open never waits for a FIFO's writer, and FIFOs, character devices and
// directories are refused.
int openSeekable(const char* name)
{
    VQFileKind kind = VQFileKind::Missing;
    return VQOpenSeekableFile(name, &kind);
}

} // namespace

// --- POSIX ---

VQPlayerFileSourcePosix::~VQPlayerFileSourcePosix()
{
    if (IsOpen())
        Close();
}

int32_t VQPlayerFileSourcePosix::Open(const char* name)
{
    if (!name || IsOpen())
        return IsOpen();
    const int fd = openSeekable(name);
    if (fd < 0)
        return 0;
    fd_ = fd;
    position_ = 0;
    return 1;
}

int64_t VQPlayerFileSourcePosix::GetSize()
{
    if (!IsOpen())
        return 0;
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        return 0;
    return static_cast<int64_t>(info.st_size);
}

int64_t VQPlayerFileSourcePosix::GetPosition()
{
    return IsOpen() ? position_ : 0;
}

int64_t VQPlayerFileSourcePosix::SeekTo(int64_t offset)
{
    return Seek(offset, SEEK_SET);
}

int64_t VQPlayerFileSourcePosix::Seek(int64_t offset, int32_t origin)
{
    if (!IsOpen())
        return 0;
    // The position is applied by the next read (pread), so seeking costs no
    // system call. A position before the start fails like lseek's.
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = GetSize(); break;
    default: return 0;
    }
    if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset))
        return 0;
    position_ = base + offset;
    return position_;
}

int32_t VQPlayerFileSourcePosix::readAt(uint8_t* out, int32_t count, int64_t offset)
{
    // A regular file delivers the whole count unless the end comes first;
    // interrupted or partial reads are completed here.
    int32_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd_, out + done, static_cast<size_t>(count - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

int32_t VQPlayerFileSourcePosix::Read(void* buffer, int32_t count)
{
    if (!IsOpen() || !buffer || count <= 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const bool backward = position_ < lastReadAt_;
    lastReadAt_ = position_;
    if (count > kReadAheadBytes / 4) {
        const int32_t done = readAt(out, count, position_);
        position_ += done;
        return done;
    }
    const bool inside = window_ && position_ >= windowStart_ &&
                        position_ + count <= windowStart_ + windowLength_;
    if (!inside) {
        if (!window_) {
            window_.reset(new (std::nothrow) uint8_t[kReadAheadBytes]);
            if (!window_) {
                const int32_t done = readAt(out, count, position_);
                position_ += done;
                return done;
            }
        }
        // Going backwards the window ends at this read; forwards it starts here.
        int64_t start = position_;
        if (backward)
            start = position_ + count - kReadAheadBytes > 0 ? position_ + count - kReadAheadBytes : 0;
        windowStart_ = start;
        windowLength_ = readAt(window_.get(), kReadAheadBytes, start);
    }
    int64_t available = windowStart_ + windowLength_ - position_;
    if (available < 0)
        available = 0;
    const int32_t done = static_cast<int32_t>(available < count ? available : count);
    if (done > 0)
        std::memcpy(out, window_.get() + (position_ - windowStart_), static_cast<size_t>(done));
    // A short window at the end of the file is read again next time, so a
    // file that grows (a recording in progress) is seen growing.
    if (done < count)
        windowLength_ = 0;
    position_ += done;
    return done;
}

int32_t VQPlayerFileSourcePosix::Close()
{
    if (!IsOpen())
        return 0;
    windowLength_ = 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 1 : 0;
}

// --- stdio ---

VQPlayerFileSourceSTD::~VQPlayerFileSourceSTD()
{
    if (IsOpen())
        Close();
}

int32_t VQPlayerFileSourceSTD::Open(const char* name)
{
    if (!name || IsOpen())
        return IsOpen();
    const int fd = openSeekable(name);
    if (fd < 0)
        return 0;
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return 0;
    }
    file_ = file;
    return 1;
}

int64_t VQPlayerFileSourceSTD::tell()
{
    const long at = std::ftell(file_);
    // A 32-bit ftell cannot report a position of 2^31 or more.
    if (at < 0 || at > kStdPositionLimit)
        return -1;
    return static_cast<int64_t>(at);
}

int64_t VQPlayerFileSourceSTD::GetSize()
{
    if (!IsOpen())
        return 0;
    const long remembered = std::ftell(file_);
    if (std::fseek(file_, 0, SEEK_END) != 0)
        return tell();
    const int64_t size = tell();
    if (remembered >= 0)
        std::fseek(file_, remembered, SEEK_SET);
    return size;
}

int64_t VQPlayerFileSourceSTD::GetPosition()
{
    if (!IsOpen())
        return 0;
    return tell();
}

int64_t VQPlayerFileSourceSTD::SeekTo(int64_t offset)
{
    if (!IsOpen())
        return 0;
    // Offsets outside the 32-bit range fail the seek instead of wrapping.
    if (offset >= 0 && offset <= kStdPositionLimit)
        std::fseek(file_, static_cast<long>(offset), SEEK_SET);
    return tell();
}

int64_t VQPlayerFileSourceSTD::Seek(int64_t offset, int32_t origin)
{
    if (!IsOpen())
        return 0;
    if (origin < 0 || origin > 2 || offset < INT32_MIN || offset > kStdPositionLimit)
        return 0;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    if (std::fseek(file_, static_cast<long>(offset), whence) != 0)
        return 0;
    // A position beyond the 32-bit range counts as a failed seek.
    const int64_t at = tell();
    return at < 0 ? 0 : at;
}

int32_t VQPlayerFileSourceSTD::Read(void* buffer, int32_t count)
{
    if (!IsOpen() || !buffer || count <= 0)
        return 0;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

int32_t VQPlayerFileSourceSTD::Close()
{
    if (!IsOpen())
        return 0;
    const int result = std::fclose(file_);
    file_ = nullptr;
    return result == 0 ? 1 : 0;
}

// --- factory ---

std::unique_ptr<VQPlayerFileSourceBase> VQPlayerFileSourceCreate(const char* name)
{
    if (!name)
        return nullptr;
    if (std::strlen(name) > kStreamPrefixLength &&
        std::strncmp(name, kStreamPrefix, kStreamPrefixLength) == 0)
        return nullptr;
    std::unique_ptr<VQPlayerFileSourceBase> source(new (std::nothrow) VQPlayerFileSourcePosix);
    if (!source)
        source.reset(new (std::nothrow) VQPlayerFileSourceSTD);
    if (!source)
        return nullptr;
    if (!source->Open(name))
        return nullptr;
    return source;
}
