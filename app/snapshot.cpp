// Writing and reading 24-bit Windows bitmap files.
#include "app/snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int32_t kFileHeaderBytes = 14;
constexpr int32_t kInfoHeaderBytes = 40;
// Numbers tried past the first before giving up.
constexpr int32_t kMaxSnapshotTries = 10000;

// Stores the low 16 bits low byte first, whatever the host's byte order: 0x1234 becomes 0x34,
// 0x12.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

uint32_t get16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

uint32_t get32(const uint8_t* p)
{
    return get16(p) | (get16(p + 2) << 16);
}

// One write may take only part of the data, so the loop moves on by what was taken until nothing
// is left. A call interrupted by a signal is tried again, and a return of 0 counts as failure,
// which keeps the loop from spinning.
bool writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The pixels go out just as they are stored: no row is flipped or padded here, so the bitmap must
// already hold its rows bottom-up.
bool writeBitmap(int fd, const VQSnapshotBitmap& bitmap)
{
    // 640 by 480 with a stride of 1920 gives 921600 bytes, and 921654 for the whole file with its
    // 54 header bytes.
    const uint32_t imageBytes = static_cast<uint32_t>(bitmap.stride) * bitmap.height;
    uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, kFileHeaderBytes + kInfoHeaderBytes + imageBytes);
    put32(header + 10, kFileHeaderBytes + kInfoHeaderBytes);
    uint8_t* info = header + kFileHeaderBytes;
    put32(info, kInfoHeaderBytes);
    put32(info + 4, static_cast<uint32_t>(bitmap.width));
    put32(info + 8, static_cast<uint32_t>(bitmap.height)); // positive: bottom-up rows
    put16(info + 12, 1);
    put16(info + 14, 24);
    put32(info + 20, imageBytes);
    put32(info + 24, 2835); // 72 dpi
    put32(info + 28, 2835);
    return writeAll(fd, header, sizeof header) &&
           writeAll(fd, bitmap.pixels.data(), imageBytes);
}

} // namespace

std::string SnapshotDirectory()
{
    const char* dir = std::getenv("VQ_SNAPSHOT_DIR");
    // A variable that is set but empty counts as unset.
    if (dir && *dir)
        return dir;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd))
        return cwd;
    return ".";
}

int32_t SaveSnapshot(const VQSnapshotBitmap& bitmap, const std::string& directory, int32_t* number,
                     std::string* path)
{
    // writeBitmap reads stride times height bytes without looking at the vector's size, so a short
    // buffer has to be refused here. A width of 100 needs a stride of at least 300.
    if (!number || bitmap.width <= 0 || bitmap.height <= 0 || bitmap.stride < bitmap.width * 3 ||
        bitmap.pixels.size() < static_cast<size_t>(bitmap.stride) * bitmap.height)
        return 0;
    for (int32_t n = *number; n <= *number + kMaxSnapshotTries; ++n) {
        char name[64];
        // The number is padded to two digits but not cut to them: 7 gives PlayerSnapshot07.bmp,
        // 123 gives PlayerSnapshot123.bmp.
        std::snprintf(name, sizeof name, "PlayerSnapshot%02d.bmp", n);
        std::string candidate = directory.empty() ? std::string(name) : directory + "/" + name;
        // O_EXCL makes finding a free name and creating the file one step, so a file that another
        // process creates in between is not overwritten.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a taken name moves on to the next number; any other error ends the search.
            if (errno == EEXIST)
                continue;
            return 0;
        }
        const bool written = writeBitmap(fd, bitmap);
        // A late write error may show up only at close, so its result counts too. The close also
        // runs after a failed write, so the descriptor is not leaked.
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(candidate.c_str());
            return 0;
        }
        *number = n + 1;
        if (path)
            *path = candidate;
        return 1;
    }
    return 0;
}

int32_t LoadBitmapFile(const std::string& path, VQSnapshotBitmap* bitmap)
{
    if (!bitmap)
        return 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    uint8_t header[kFileHeaderBytes + kInfoHeaderBytes];
    int32_t ok = 0;
    if (std::fread(header, 1, sizeof header, file) == sizeof header && header[0] == 'B' &&
        header[1] == 'M') {
        const uint8_t* info = header + kFileHeaderBytes;
        const int32_t width = static_cast<int32_t>(get32(info + 4));
        const int32_t height = static_cast<int32_t>(get32(info + 8));
        const uint32_t offset = get32(header + 10);
        // A negative height would mean top-down rows and is refused. The limits also bound the
        // buffer: 16384 by 16384 takes 805306368 bytes.
        if (get16(info + 14) == 24 && width > 0 && height > 0 && width <= 16384 &&
            height <= 16384 && std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0) {
            bitmap->width = width;
            bitmap->height = height;
            // Rows are padded to whole 4-byte units: 5 pixels are 120 bits, which round up to 4
            // units or 16 bytes.
            bitmap->stride = (width * 24 + 31) / 32 * 4;
            bitmap->pixels.assign(static_cast<size_t>(bitmap->stride) * height, 0);
            // A file that is cut short gives 0, but by then the bitmap has its new size and the
            // bytes read so far.
            ok = std::fread(bitmap->pixels.data(), 1, bitmap->pixels.size(), file) ==
                 bitmap->pixels.size();
        }
    }
    std::fclose(file);
    return ok;
}
