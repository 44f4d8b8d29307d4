// Transport-stream sync-byte test.
#include "source/transport_stream_probe.h"

#include "source/file_source.h"

namespace {

// Reads the start of a file once and rejects it at the first packet boundary lacking the sync
// byte.
constexpr int32_t kPacketSize = 188;
constexpr int32_t kProbeBytes = 4 * kPacketSize;
constexpr uint8_t kSyncByte = 0x47;

} // namespace

int32_t IsTransportStreamFile(const char* path)
{
    VQPlayerFileSourcePosix file;
    if (!path || !file.Open(path))
        return 0;
    uint8_t bytes[kProbeBytes];
    const int32_t n = file.Read(bytes, kProbeBytes);
    // Bounding by n keeps unfilled buffer bytes out: 400 bytes read test offsets 0, 188 and 376.
    for (int32_t at = 0; at < n; at += kPacketSize) {
        if (bytes[at] != kSyncByte)
            return 0;
    }
    return 1;
}
