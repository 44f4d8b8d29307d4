// Parser of H.264 Annex B byte streams: cuts frames at NAL-unit start codes,
// one access unit (all slices of one picture, both fields of a field-coded
// frame) per frame, keeps every parameter set the stream sends and carries
// them into every key frame so that each one can start a decode, and tells
// each frame's display order from its picture order count.
#pragma once

#include "codec/h264_poc.h"
#include "codec/h264_sps.h"
#include "codec/parser_base.h"

#include <memory>

class VQPlayerParserH264 : public VQPlayerParserBase {
public:
    // Creates the video info with codec 'H264' (left null when memory runs
    // out).
    VQPlayerParserH264();
    ~VQPlayerParserH264() override;

    int32_t DiscardConsumed() override;
    int32_t GetFrame(VQPacket* packet) override;
    const VQFrameOrder* LastFrameOrder() const override { return &lastOrder_; }

    int32_t synchronised = 0;
    VQBuffer output;
    int32_t sliceCount = 0;

protected:
    void inputDropped() override;

private:
    // The parameter sets by id: their bytes (start code included) and fields.
    struct ParameterSets {
        VQBuffer spsBytes[kH264MaxSpsId + 1];
        VQBuffer ppsBytes[kH264MaxPpsId + 1];
        VQSpsInfo sps[kH264MaxSpsId + 1];
        VQPpsInfo pps[kH264MaxPpsId + 1];
        const VQSpsInfo* spsTable[kH264MaxSpsId + 1] = {};
        const VQPpsInfo* ppsTable[kH264MaxPpsId + 1] = {};
    };
    // The first picture of the frame being collected.
    struct Picture {
        bool known = false;
        bool unpairedField = false; // a first field waiting for its second
        VQSliceHeader slice;
        int64_t count = 0;
        int32_t reorderDepth = 0;
    };

    int32_t nalTypeAt(int32_t offset) const { return input.data[offset + 3] & 0x1F; }
    bool frameHasSlice() const;
    // Whether the NAL unit of this type at offset begins a new access unit,
    // once the frame holds a slice.
    bool beginsAccessUnit(int32_t nalType, int32_t offset) const;
    // Whether enough of the slice at offset has arrived to read its header.
    bool sliceHeaderReady(int32_t offset) const;
    bool readSlice(int32_t offset, VQSliceHeader* slice) const;
    // Stores the parameter set whose start code is at start and which ends at end.
    void storeParameterSet(int32_t start, int32_t end);
    // Notes the frame's first slice (its field and order count).
    void noteFirstSlice(int32_t offset);
    // Whether the slice begins the second field of the frame's first one; when
    // it does, the frame takes it.
    bool joinsAsSecondField(int32_t offset);
    // Builds the frame [start, end) into output; 0 when memory ran out.
    int32_t assemble(int32_t start, int32_t end);
    int32_t emit(VQPacket* packet, int32_t start, int32_t end);

    std::unique_ptr<ParameterSets> sets_;
    VQH264Poc poc_;
    Picture picture_;
    VQFrameOrder lastOrder_;
    // A parameter set whose end the scan has not reached yet, or -1.
    int32_t pendingSet_ = -1;
    // Where the frame ends unless the next picture is its second field, or -1.
    int32_t cutCandidate_ = -1;
    int32_t outputType_ = 0;
};

constexpr int32_t kH264NalSlice = 1;
constexpr int32_t kH264NalIdrSlice = 5;
constexpr int32_t kH264NalSpsType = 7;
constexpr int32_t kH264NalPpsType = 8;
