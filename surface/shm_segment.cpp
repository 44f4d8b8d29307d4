// Shared-memory segments for the server's image requests.
#include "shm_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Looks at the first byte in memory of the 16-bit value 1: it is 1 on a little-endian host and 0
// on a big-endian one. The result uses Xlib's own constants, so it compares directly with
// ImageByteOrder.
int hostByteOrder()
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1 ? LSBFirst : MSBFirst;
}

} // namespace

bool ShmSegment::available(XConnection& connection)
{
    return XShmQueryExtension(connection.display()) &&
           ImageByteOrder(connection.display()) == hostByteOrder();
}

bool ShmSegment::attach(XConnection& connection, size_t bytes)
{
    if (bytes == 0)
        return false;
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    info_.shmid = id;
    info_.shmaddr = static_cast<char*>(memory);
    info_.readOnly = True;
    // XShmAttach only queues the request, and a refusal comes back later as an X error, so the
    // sync is what reveals it. The sync also ensures the server has attached before the segment is
    // marked for removal.
    bool attachedThere = XShmAttach(connection.display(), &info_) && connection.syncWithoutErrors();
    // Marked for removal now, the segment goes away with the last detach
    // even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!attachedThere) {
        shmdt(memory);
        info_ = XShmSegmentInfo{};
        return false;
    }
    // Set only on full success, since attached() and the destructor take a non-null connection to
    // mean that both sides are attached.
    connection_ = &connection;
    return true;
}

ShmSegment::~ShmSegment()
{
    if (!connection_)
        return;
    XShmDetach(connection_->display(), &info_);
    XSync(connection_->display(), False);
    shmdt(info_.shmaddr);
}
