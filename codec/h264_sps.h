// H.264 parameter sets and slice headers, read as far as the parser needs
// them: the picture size, the fields that tell pictures and fields apart
// and give their display order, and the reorder depth the stream declares.
#pragma once

#include "foundation/vq_data.h"

#include <cstdint>

constexpr int32_t kH264MaxSpsId = 31;
constexpr int32_t kH264MaxPpsId = 255;
constexpr int32_t kH264MaxPocCycle = 255;

struct VQSpsInfo {
    int32_t width = 0; // after cropping
    int32_t height = 0;
    int32_t cropLeft = 0; // in pixels
    int32_t cropTop = 0;

    int32_t id = 0;
    int32_t profile = 0;
    int32_t constraints = 0; // constraint_set flags, set0 in bit 7
    int32_t level = 0;
    int32_t separatePlanes = 0;
    int32_t log2MaxFrameNum = 4;
    int32_t pocType = 0;
    int32_t log2MaxPocLsb = 4;
    int32_t deltaPicOrderAlwaysZero = 0;
    int32_t offsetForNonRefPic = 0;
    int32_t offsetForTopToBottomField = 0;
    int32_t pocCycleLength = 0;
    int32_t offsetForRefFrame[kH264MaxPocCycle] = {};
    int32_t maxNumRefFrames = 0;
    int32_t frameMbsOnly = 1;
    int32_t widthMbs = 0;
    int32_t heightMapUnits = 0;
    // From the VUI's bitstream restriction; -1 when the stream does not say.
    int32_t maxNumReorderFrames = -1;
    int32_t maxDecFrameBuffering = -1;
    // VUI timing; 0 when absent.
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
    // The frame rate of the VUI timing (time_scale / (2 x num_units_in_tick)),
    // 0/0 when the SPS gives none.
    int64_t rateNumerator = 0;
    int64_t rateDenominator = 0;
};

// Reads an SPS NAL unit given with a 3-byte start code in front (00 00 01 and
// a header of type 7), as stored: emulation-prevention bytes are removed
// before the fields are read.
// Returns 1 and fills info (the rate only when the VUI timing is read whole);
// 0 when the bytes are not an SPS, end before the cropping fields, hold values outside the syntax's ranges, or give a coded
// size above 65536 or a cropped size below 1. On failure info is unchanged.
// The VUI is read when it is whole; otherwise the reorder fields stay -1.
int32_t ReadH264Sps(const uint8_t* bytes, int32_t length, VQSpsInfo* info);

// Stores the bytes in buffer (Assign), then reads them as ReadH264Sps does.
int32_t KeepH264Sps(VQBuffer* buffer, const uint8_t* bytes, int32_t length, VQSpsInfo* info);

// The most frames a decoder of this SPS may hold back for display order:
// max_num_reorder_frames when the VUI gives it, else max_dec_frame_buffering,
// else 0 for the profiles without B slices and the level's DPB size in frames
// (at most 16) for the others.
int32_t H264ReorderDepth(const VQSpsInfo& sps);

struct VQPpsInfo {
    int32_t id = 0;
    int32_t spsId = 0;
    int32_t bottomFieldPicOrderInFramePresent = 0;
};

// Reads the ids and the picture-order flag of a PPS NAL unit given with a
// 3-byte start code in front; 1 and fills info, 0 when the bytes are not a
// PPS or hold ids out of range.
int32_t ReadH264Pps(const uint8_t* bytes, int32_t length, VQPpsInfo* info);

// The slice-header fields up to the picture order count.
struct VQSliceHeader {
    int32_t nalType = 0;
    int32_t nalRefIdc = 0;
    uint32_t firstMb = 0;
    uint32_t sliceType = 0;
    int32_t ppsId = 0;
    uint32_t frameNum = 0;
    int32_t fieldPic = 0;
    int32_t bottomField = 0;
    uint32_t idrPicId = 0;
    uint32_t pocLsb = 0;
    int32_t deltaPocBottom = 0;
    int32_t deltaPoc[2] = {0, 0};
};

// Reads the header of a slice NAL unit (type 1 or 5) given with a 3-byte
// start code in front, with the PPS and SPS it refers to looked up in the
// tables (indexed by id; null entries are sets not seen). 1 and fills
// header; 0 when the bytes are not a slice, end early or name a parameter
// set that is missing.
int32_t ReadH264SliceHeader(const uint8_t* bytes, int32_t length,
                            const VQPpsInfo* const* ppsTable, const VQSpsInfo* const* spsTable,
                            VQSliceHeader* header);
