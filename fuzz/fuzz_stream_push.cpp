// The stream player's PushBytes: fuzzed bytes pushed in pieces whose sizes
// come from the input's end into a real-time player (which never makes its
// feeder wait), the records it queues taken out of its ring as its worker
// would take them, and the end of the stream.
#include "fuzz/fuzz_common.h"
#include "player/player_stream.h"
#include "source/vqg_format.h"

#include <algorithm>
#include <mutex>

namespace {

// A player whose worker is this target: pushes are not refused as stopping,
// and the ring is emptied between pushes.
class FuzzStreamPlayer : public VQPlayerStreamRealTime {
public:
    int32_t IsStopping() override { return 0; }

    void TakeQueued()
    {
        const auto guard = LockRing();
        VQFrame frame;
        while (ring.Take(&frame)) {
            VQFuzzTouch(frame);
            if (frame.formatBytes.len > 0) {
                VQMediaFormat description;
                if (VQGReadMediaFormat(frame.formatBytes.data, frame.formatBytes.len, &description))
                    VQFuzzTouch(description);
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    FuzzStreamPlayer player;
    VQFuzzChoices choices(data, size, 32);
    const uint8_t mode = choices.Byte();
    size_t at = 0;
    while (at < size) {
        size_t piece = mode & 1 ? size - at : choices.Byte() * 8 + 1;
        piece = std::min(piece, size - at);
        player.PushBytes(VQData{const_cast<uint8_t*>(data + at), static_cast<int32_t>(piece)});
        at += piece;
        player.TakeQueued();
        if ((mode & 2) && choices.Byte() == 0)
            player.ResetStream();
    }
    player.TakeQueued();
    VQ_FUZZ_CHECK(player.FinishStream() == 1);
    player.TakeQueued();
    return 0;
}
