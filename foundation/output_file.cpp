// Output files renamed into place when complete, and the registry of live
// temporaries a signal handler removes.
#include "foundation/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The live temporaries, in fixed storage so that a signal handler can walk
// them: a slot is free (0), being filled (1) or holds a live name (2).
constexpr int32_t kSlots = 32;
constexpr size_t kSlotPathBytes = 4096;
struct Slot {
    std::atomic<int32_t> state{0};
    char path[kSlotPathBytes];
};
Slot g_slots[kSlots];
std::atomic<uint32_t> g_counter{0};

int32_t registerTemporary(const std::string& path)
{
    if (path.size() >= kSlotPathBytes)
        return -1;
    for (int32_t i = 0; i < kSlots; ++i) {
        int32_t expected = 0;
        if (!g_slots[i].state.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].state.store(2);
        return i;
    }
    return -1;
}

void unregisterTemporary(int32_t slot)
{
    if (slot >= 0)
        g_slots[slot].state.store(0);
}

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renames without replacing: the kernel's no-replace rename, or where the
// file system lacks it a hard link and an unlink.
bool renameNoReplace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from, to) != 0)
        return false;
    ::unlink(from);
    return true;
}

} // namespace

VQOutputFile::~VQOutputFile()
{
    Abandon();
}

int32_t VQOutputFile::Open(const std::string& path, bool replace)
{
    Abandon();
    if (path.empty())
        return kVQOutputCannotCreate;
    path_ = path;
    replace_ = replace;
    failed_ = false;
    written_ = 0;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !replace)
        return kVQOutputExists;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be replaced by a rename.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0)
            return kVQOutputCannotCreate;
        inPlace_ = true;
        temporary_ = path;
        return kVQOutputOk;
    }
    // A symbolic link keeps pointing at the file it names: the file is
    // replaced beside its real name.
    std::string target = path;
    if (char* real = exists ? ::realpath(path.c_str(), nullptr) : nullptr) {
        target = real;
        std::free(real);
    }
    path_ = target;
    inPlace_ = false;
    const std::string prefix = directoryOf(target) + "/." + baseOf(target) + "." +
                               std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = prefix + std::to_string(g_counter++) + ".tmp";
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        temporary_.clear();
        return kVQOutputCannotCreate;
    }
    slot_ = registerTemporary(temporary_);
    if (exists)
        ::fchmod(fd_, st.st_mode & 07777); // a replaced file keeps its permissions
    return kVQOutputOk;
}

bool VQOutputFile::writeAll(const uint8_t* bytes, size_t size, int64_t offset)
{
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(fd_, bytes, size) : ::pwrite(fd_, bytes, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}

bool VQOutputFile::Write(const void* bytes, size_t size)
{
    if (fd_ < 0 || failed_)
        return false;
    if (!writeAll(static_cast<const uint8_t*>(bytes), size, -1)) {
        failed_ = true;
        return false;
    }
    written_ += static_cast<int64_t>(size);
    return true;
}

bool VQOutputFile::WriteAt(int64_t offset, const void* bytes, size_t size)
{
    if (fd_ < 0 || failed_ || offset < 0)
        return false;
    if (!writeAll(static_cast<const uint8_t*>(bytes), size, offset)) {
        failed_ = true;
        return false;
    }
    return true;
}

void VQOutputFile::closeFile()
{
    if (fd_ >= 0 && ::close(fd_) != 0)
        failed_ = true;
    fd_ = -1;
}

int32_t VQOutputFile::Commit()
{
    if (fd_ < 0)
        return kVQOutputWriteFailed;
    if (inPlace_) {
        closeFile();
        inPlace_ = false;
        temporary_.clear();
        return failed_ ? kVQOutputWriteFailed : kVQOutputOk;
    }
    if (!failed_ && ::fdatasync(fd_) != 0)
        failed_ = true;
    closeFile();
    bool renamed = false;
    if (!failed_)
        renamed = replace_ ? ::rename(temporary_.c_str(), path_.c_str()) == 0
                           : renameNoReplace(temporary_.c_str(), path_.c_str());
    const bool existed = !renamed && !failed_ && errno == EEXIST;
    if (!renamed)
        ::unlink(temporary_.c_str());
    unregisterTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    if (existed)
        return kVQOutputExists;
    return renamed ? kVQOutputOk : kVQOutputWriteFailed;
}

void VQOutputFile::Abandon()
{
    // Only a temporary of our own is removed, never an output written in
    // place.
    const bool ownTemporary = !inPlace_ && !temporary_.empty() && temporary_ != path_;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    inPlace_ = false;
    if (ownTemporary)
        ::unlink(temporary_.c_str());
    unregisterTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
}

void VQOutputFileRemoveTemporaries()
{
    for (Slot& slot : g_slots) {
        if (slot.state.load() == 2)
            ::unlink(slot.path);
    }
}
