// Transport-stream sync-byte test.
#include "source/transport_stream_probe.h"

#include "source/demuxer_ts.h"
#include "source/file_source.h"

namespace {

// Four packets of the largest size, after the time code of a BDAV packet.
constexpr int32_t kTimeCodeBytes = 4;
constexpr int32_t kProbeBytes = kTimeCodeBytes + kVQTSGridPackets * kVQTSMaxPacketSize;

} // namespace

int32_t IsTransportStreamFile(const char* path)
{
    VQPlayerFileSourcePosix file;
    if (!path || !file.Open(path))
        return 0;
    uint8_t bytes[kProbeBytes];
    const int32_t n = file.Read(bytes, kProbeBytes);
    if (n <= 0)
        return n == 0 ? 1 : 0;
    // A shorter file is judged by the packets it holds.
    const bool whole = n < kProbeBytes;
    if (VQTSPacketSizeAt(bytes, n, 0, kVQTSGridPackets, whole) != 0)
        return 1;
    return VQTSPacketSizeAt(bytes, n, kTimeCodeBytes, kVQTSGridPackets, whole) == 192 ? 1 : 0;
}
