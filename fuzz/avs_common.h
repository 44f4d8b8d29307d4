// Shared by the AVS engine targets: cutting a stream into access units the
// way the engine's callers do, and decoding units with every returned
// picture read in full.
#pragma once

#include "avsdec/avsdec.h"
#include "fuzz/fuzz_common.h"

#include <vector>

struct VQFuzzUnit {
    size_t offset;
    size_t length;
};

// A unit begins with a sequence or picture header and ends before the next
// picture or sequence header that follows a picture header.
inline std::vector<VQFuzzUnit> VQFuzzAvsUnits(const uint8_t* s, size_t size)
{
    std::vector<size_t> cuts;
    bool open = false;
    bool hasPicture = false;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        const uint8_t code = s[i + 3];
        const bool picture = code == 0xB3 || code == 0xB6;
        if (!open || (hasPicture && (picture || code == 0xB0))) {
            cuts.push_back(open ? i : 0);
            open = true;
            hasPicture = false;
        }
        if (picture)
            hasPicture = true;
        i += 3;
    }
    std::vector<VQFuzzUnit> units;
    for (size_t k = 0; k < cuts.size(); ++k) {
        const size_t end = k + 1 < cuts.size() ? cuts[k + 1] : size;
        units.push_back({cuts[k], end - cuts[k]});
    }
    if (units.empty() && size)
        units.push_back({0, size});
    return units;
}

inline void VQFuzzTouch(const AvsDecPicture& picture)
{
    VQ_FUZZ_CHECK(picture.width > 0 && picture.height > 0);
    VQ_FUZZ_CHECK(picture.stride_y >= picture.width);
    const int cw = (picture.width + 1) / 2;
    const int ch = (picture.height + 1) / 2;
    VQ_FUZZ_CHECK(picture.stride_cb >= cw && picture.stride_cr >= cw);
    for (int y = 0; y < picture.height; ++y)
        VQFuzzTouch(picture.plane_y + static_cast<ptrdiff_t>(y) * picture.stride_y, picture.width);
    for (int y = 0; y < ch; ++y) {
        VQFuzzTouch(picture.plane_cb + static_cast<ptrdiff_t>(y) * picture.stride_cb, cw);
        VQFuzzTouch(picture.plane_cr + static_cast<ptrdiff_t>(y) * picture.stride_cr, cw);
    }
}

// Decodes one buffer (null for the drain call) and reads what comes out.
inline void VQFuzzAvsDecode(AvsDecContext* ctx, const uint8_t* data, size_t length)
{
    AvsDecPicture picture;
    int got = 0;
    AvsDecDecode(ctx, data, length, &got, &picture);
    if (got)
        VQFuzzTouch(picture);
}
