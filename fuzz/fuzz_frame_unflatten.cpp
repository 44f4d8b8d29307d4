// Ring records: VQFrameUnflatten on any block, the description it carries
// decoded, and a restored frame flattened again must restore the same way.
#include "fuzz/fuzz_common.h"
#include "source/frame_flat.h"
#include "source/vqg_format.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    // The block in a buffer of its own size, so that reads past it are seen.
    std::vector<uint8_t> block(data, data + size);
    VQFrame frame;
    VQFramePrepare(&frame);
    const int32_t whole = VQFrameUnflatten(static_cast<int32_t>(size), &frame, block.data());
    VQFuzzTouch(frame);
    if (!whole)
        return 0;
    VQMediaFormat format;
    if (frame.formatBytes.len > 0)
        VQGReadMediaFormat(frame.formatBytes.data, frame.formatBytes.len, &format);

    // Without a description the frame's own parts flatten again as they are.
    if (frame.formatBytes.len == 0) {
        const int32_t flatSize = VQFrameFlatSize(frame);
        VQ_FUZZ_CHECK(flatSize > 0);
        std::vector<uint8_t> again(static_cast<size_t>(flatSize));
        VQ_FUZZ_CHECK(VQFrameFlatten(frame, again.data(), flatSize) == 1);
        VQFrame restored;
        VQFramePrepare(&restored);
        VQ_FUZZ_CHECK(VQFrameUnflatten(flatSize, &restored, again.data()) == 1);
        VQ_FUZZ_CHECK(restored.packet.payload.len == frame.packet.payload.len);
        VQ_FUZZ_CHECK(restored.raw.len == frame.raw.len);
        VQ_FUZZ_CHECK(restored.packet.payload.len == 0 ||
                      std::memcmp(restored.packet.payload.data, frame.packet.payload.data,
                                  static_cast<size_t>(frame.packet.payload.len)) == 0);
    }
    return 0;
}
