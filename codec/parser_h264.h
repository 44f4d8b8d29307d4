// Parser of H.264 Annex B byte streams: cuts frames at NAL-unit start codes,
// one access unit (all slices of one picture) per frame, and carries the
// stream's parameter sets into every key frame so that each one can start a
// decode.
#pragma once

#include "codec/parser_base.h"

class VQPlayerParserH264 : public VQPlayerParserBase {
public:
    // Creates the video info with codec 'H264' (left null when memory runs
    // out).
    VQPlayerParserH264();
    ~VQPlayerParserH264() override;

    int32_t GetFrame(VQPacket* packet) override;

    int32_t synchronised = 0;
    VQBuffer pps;
    VQBuffer sps;
    VQBuffer output;
    int32_t spsSeen = 0;
    int32_t sliceCount = 0;

protected:
    void inputDropped() override;

private:
    int32_t nalTypeAt(int32_t offset) const { return input.data[offset + 3] & 0x1F; }
    bool frameHasSlice() const;
    // Whether the NAL unit of this type at offset begins a new access unit,
    // once the frame holds a slice.
    bool beginsAccessUnit(int32_t nalType, int32_t offset) const;
    // Builds the frame [start, end) into output; 0 when memory ran out.
    int32_t assemble(int32_t start, int32_t end);
    int32_t emit(VQPacket* packet, int32_t start, int32_t end);
};

constexpr int32_t kH264NalSlice = 1;
constexpr int32_t kH264NalIdrSlice = 5;
constexpr int32_t kH264NalSpsType = 7;
constexpr int32_t kH264NalPpsType = 8;
