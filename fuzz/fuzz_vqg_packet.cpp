// VQG packets: checking, parsing (copying and in place), the frame view of a
// parsed packet, building it again, and the media-format record alone.
#include "fuzz/fuzz_common.h"
#include "source/vqg_format.h"
#include "source/vqg_packet.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT32_MAX)
        return 0;
    const int32_t n = static_cast<int32_t>(size);
    VQGCheckPacket(data, n);

    VQGPacket packet;
    if (VQGParsePacket(&packet, data, n)) {
        VQFrame frame;
        VQFramePrepare(&frame);
        VQGPacketToFrame(&frame, &packet, 0, n, 0);
        VQFuzzTouch(frame);
        VQFuzzTouch(packet.scrambleKey.bytes);
        VQFuzzTouch(packet.digest.bytes);
        VQFuzzTouch(packet.aux.bytes);
        // What was parsed can be stored again, and the stored form parses.
        if (VQGBuildPacket(&packet) && packet.bytes.len > 0) {
            VQGPacket again;
            VQ_FUZZ_CHECK(VQGParsePacket(&again, packet.bytes.data, packet.bytes.len) == 1);
            VQ_FUZZ_CHECK(again.payload.len == packet.payload.len);
        }
    }

    std::vector<uint8_t> copy(data, data + size);
    VQGPacket inPlace;
    if (VQGParsePacketInPlace(&inPlace, copy.data(), n))
        VQFuzzTouch(inPlace.payload);

    VQMediaFormat format;
    if (VQGReadMediaFormat(data, n, &format))
        VQFuzzTouch(format);
    return 0;
}
