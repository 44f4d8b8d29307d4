// Picture order counts of H.264 access units.
#include "codec/h264_picture_order.h"

#include "codec/nal_units.h"

#include <new>

namespace {

// Finds the first coded slice of an access unit and turns its header into a picture order count,
// storing the parameter sets met on the way because a slice header cannot be parsed without them.
// Those sets and the running count state persist between calls, so access units have to come in
// decoding order.
constexpr int32_t kNalSliceNonIdr = 1;
constexpr int32_t kNalSliceIdr = 5;
constexpr int32_t kNalSps = 7;
constexpr int32_t kNalPps = 8;

} // namespace

// A table entry stays null until a set with that id has been read, then points into the array
// beside it, so a resent set replaces the values in place.
struct VQH264PictureOrder::ParameterSets {
    VQSpsInfo sps[kH264MaxSpsId + 1];
    VQPpsInfo pps[kH264MaxPpsId + 1];
    const VQSpsInfo* spsTable[kH264MaxSpsId + 1] = {};
    const VQPpsInfo* ppsTable[kH264MaxPpsId + 1] = {};
};

VQH264PictureOrder::VQH264PictureOrder() : sets_(new (std::nothrow) ParameterSets) {}

VQH264PictureOrder::~VQH264PictureOrder() = default;

int32_t VQH264PictureOrder::Next(const uint8_t* bytes, int32_t length, int64_t* count, bool* idr)
{
    if (!sets_ || !bytes || !count || !idr)
        return 0;
    ParameterSets& sets = *sets_;
    int32_t pos = 0;
    VQNalUnit unit;
    while (NextNalUnit(bytes, length, &pos, &unit)) {
        if (unit.header >= unit.end)
            continue;
        const uint8_t* at = bytes + unit.at;
        const int32_t size = unit.end - unit.at;
        const int32_t type = bytes[unit.header] & 0x1F;
        if (type == kNalSps) {
            VQSpsInfo info;
            if (ReadH264Sps(at, size, &info)) {
                sets.sps[info.id] = info;
                sets.spsTable[info.id] = &sets.sps[info.id];
            }
        } else if (type == kNalPps) {
            VQPpsInfo info;
            if (ReadH264Pps(at, size, &info)) {
                sets.pps[info.id] = info;
                sets.ppsTable[info.id] = &sets.pps[info.id];
            }
        } else if (type == kNalSliceNonIdr || type == kNalSliceIdr) {
            VQSliceHeader slice;
            // Returns before poc_ advances, so its state still describes the last picture that was
            // counted.
            if (!ReadH264SliceHeader(at, size, sets.ppsTable, sets.spsTable, &slice) || slice.fieldPic)
                return 0;
            const VQSpsInfo& sps = *sets.spsTable[sets.ppsTable[slice.ppsId]->spsId];
            *count = poc_.Next(sps, slice);
            // The depth only rises: a later set that declares less leaves it as it is.
            if (sps.maxNumReorderFrames > declaredDepth_)
                declaredDepth_ = sps.maxNumReorderFrames;
            *idr = type == kNalSliceIdr;
            return 1;
        }
    }
    return 0;
}
