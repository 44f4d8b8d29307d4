// Parser of H.265 Annex B byte streams: cuts frames at NAL-unit start codes,
// one access unit (all slice segments of one picture) per frame, and carries
// the stream's video, sequence and picture parameter sets into every IRAP
// frame so that each one can start a decode.
#pragma once

#include "codec/parser_base.h"

class VQPlayerParserH265 : public VQPlayerParserBase {
public:
    // Creates the video info with codec 'H265' (left null when memory runs
    // out).
    VQPlayerParserH265();
    ~VQPlayerParserH265() override;

    int32_t GetFrame(VQPacket* packet) override;

    int32_t synchronised = 0;
    int32_t sliceCount = 0;
    VQBuffer output;

protected:
    void inputDropped() override;

private:
    static constexpr int32_t kVpsIds = 16;
    static constexpr int32_t kSpsIds = 16;
    static constexpr int32_t kPpsIds = 64;

    int32_t nalTypeAt(int32_t offset) const { return (input.data[offset + 3] >> 1) & 0x3F; }
    bool frameHasSlice() const;
    bool beginsAccessUnit(int32_t nalType, int32_t offset) const;
    // Stores a parameter-set unit under its kind and id (a later unit of the
    // same id replaces it).
    void keepParameterSet(int32_t nalType, const uint8_t* bytes, int32_t length);
    // The kept sets, VPS first, then SPS, then PPS, each by id.
    VQData parameterSets();
    int32_t assemble(int32_t start, int32_t end);
    int32_t emit(VQPacket* packet, int32_t start, int32_t end);

    VQBuffer kept_[kVpsIds + kSpsIds + kPpsIds];
    VQBuffer joined_;
    bool joinedStale_ = false;
};
