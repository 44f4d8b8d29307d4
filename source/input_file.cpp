// Input files opened without blocking, and their kinds.
#include "source/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens inputs without waiting in open() and tells what kind of file they are. Looking up a name
// and checking an open descriptor share this one mapping from mode to kind, so both give the same
// answer for the same file. The seekable variant builds on the general open and closes what cannot
// be read by position.
VQFileKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return VQFileKind::Regular;
    if (S_ISBLK(mode))
        return VQFileKind::BlockDevice;
    if (S_ISDIR(mode))
        return VQFileKind::Directory;
    if (S_ISFIFO(mode))
        return VQFileKind::Fifo;
    if (S_ISCHR(mode))
        return VQFileKind::CharacterDevice;
    if (S_ISSOCK(mode))
        return VQFileKind::Socket;
    return VQFileKind::Other;
}

} // namespace

VQFileKind VQFileKindOf(const char* name)
{
    // stat follows symbolic links, so a link reports its target's kind.
    struct stat info {};
    if (!name || ::stat(name, &info) != 0)
        return VQFileKind::Missing;
    return kindOfMode(info.st_mode);
}

const char* VQFileKindName(VQFileKind kind)
{
    switch (kind) {
    case VQFileKind::Missing: return "missing";
    case VQFileKind::Regular: return "a regular file";
    case VQFileKind::BlockDevice: return "a block device";
    case VQFileKind::Directory: return "a directory";
    case VQFileKind::Fifo: return "a FIFO";
    case VQFileKind::CharacterDevice: return "a character device";
    case VQFileKind::Socket: return "a socket";
    case VQFileKind::Other: break;
    }
    return "a special file";
}

bool VQFileKindIsSeekable(VQFileKind kind)
{
    return kind == VQFileKind::Regular || kind == VQFileKind::BlockDevice;
}

int VQOpenInputFile(const char* name, VQFileKind* kind)
{
    if (!name || !kind) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        // With O_NONBLOCK a read-only open of a FIFO returns at once even without a writer; a
        // signal arriving meanwhile only repeats the call.
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    // The kind comes from the descriptor, not the name, so it stays right if the name is replaced
    // after the open.
    if (::fstat(fd, &info) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // close may overwrite errno, so the first error is saved and put back.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    *kind = kindOfMode(info.st_mode);
    return fd;
}

int VQOpenSeekableFile(const char* name, VQFileKind* kind)
{
    const int fd = VQOpenInputFile(name, kind);
    if (fd >= 0 && !VQFileKindIsSeekable(*kind)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}
