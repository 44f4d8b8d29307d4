// The AVS engine on whole streams: the input cut into access units, each
// decoded, a reset or a loop-filter change now and then (from the input's
// last bytes), and the drain call at the end.
#include "fuzz/avs_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4 << 20))
        return 0;
    AvsDecContext* ctx = nullptr;
    if (AvsDecCreate(&ctx) != kAvsOk)
        return 0;
    VQFuzzChoices choices(data, size, 8);
    AvsDecSetLoopFilterSkip(ctx, choices.Byte() % 5);
    const uint8_t resetAt = choices.Byte();
    int unit = 0;
    for (const VQFuzzUnit& u : VQFuzzAvsUnits(data, size)) {
        VQFuzzAvsDecode(ctx, data + u.offset, u.length);
        if (resetAt && ++unit == resetAt)
            AvsDecReset(ctx);
    }
    VQFuzzAvsDecode(ctx, nullptr, 0);
    VQFuzzAvsDecode(ctx, nullptr, 0);
    AvsDecDestroy(ctx);
    return 0;
}
