// Parser of AVS video elementary streams (GB/T 20090.2): cuts access units at
// start codes, one picture per frame, a sequence header always opening a new
// frame.
#pragma once

#include "codec/avs_sequence_header.h"
#include "codec/parser_base.h"

class VQPlayerParserAVS : public VQPlayerParserBase {
public:
    // Creates the video info with codec 'AVS ' (left null when memory runs
    // out).
    VQPlayerParserAVS();
    ~VQPlayerParserAVS() override;

    int32_t DiscardConsumed() override;
    int32_t GetFrame(VQPacket* packet) override;

    int32_t pictureHeader[2] = {-1, -1};
    int32_t pictureCount = 0;
    int32_t synchronised = 0;
    VQAvsSequenceHeader sequenceHeader;

protected:
    void inputDropped() override;

private:
    void emit(VQPacket* packet, int32_t start, int32_t end);
    void startNextFrame(int32_t start);
    int32_t frameType(const uint8_t* bytes, int32_t size);
};

constexpr uint32_t kAvsSequenceHeaderCode = 0x1B0;
constexpr uint32_t kAvsIPictureCode = 0x1B3;
constexpr uint32_t kAvsPbPictureCode = 0x1B6;
// The slice at vertical position 0: the first slice of a picture.
constexpr uint32_t kAvsFirstSliceCode = 0x100;
