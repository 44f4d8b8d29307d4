// A System V shared-memory segment attached both here and to the X server
// (MIT-SHM), through which images reach the server without being copied
// through the socket.
#pragma once

#include "x_connection.h"

#include <X11/extensions/XShm.h>

#include <cstddef>

class ShmSegment {
public:
    ShmSegment() = default;
    ~ShmSegment();

    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    // True when the server offers MIT-SHM and shares this machine's byte
    // order, so that images in shared memory need no conversion.
    static bool available(XConnection& connection);

    // Creates a segment of the given size and has the server attach it;
    // false (and nothing held) when either side refuses.
    bool attach(XConnection& connection, size_t bytes);

    bool attached() const { return connection_ != nullptr; }
    XShmSegmentInfo* info() { return &info_; }
    char* memory() const { return info_.shmaddr; }

private:
    XConnection* connection_ = nullptr;
    XShmSegmentInfo info_{};
};
