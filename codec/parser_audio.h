// Framed audio cut into whole frames by the frame headers (MPEG audio, AAC in
// ADTS or LOAS/LATM, AC-3, E-AC-3), with the stream description read from
// them and each frame's presentation time: the time of the PES packet it is
// the first frame of, otherwise the frame before's time plus its length.
#pragma once

#include "codec/audio_frame_header.h"
#include "codec/parser_base.h"

class VQPlayerParserAudio : public VQPlayerParserBase {
public:
    VQPlayerParserAudio();

    // The time (ms) of the bytes the next PutData brings, -1 when they carry
    // none: it belongs to the first frame that begins in them.
    void SetNextTime(int64_t ms) { nextTime_ = ms; }
    int32_t PutData(const uint8_t* data, int32_t size) override;
    // A frame of type kVQFrameAudio with its time in timestamp (-1 while no
    // time has been given); its bytes stay valid until the next PutData.
    int32_t GetFrame(VQPacket* packet) override;

protected:
    void inputDropped() override;

private:
    struct TimeMark {
        int64_t offset = 0; // of the first byte, counted from the start of the stream
        int64_t ms = -1;
    };
    static constexpr int32_t kMarks = 16;

    // Where a frame can be cut at pos: its end, 0 while more bytes are
    // needed, -1 when no frame begins there.
    int32_t frameEnd(int32_t pos, VQAudioFrameHeader* header);
    void describe(const VQAudioFrameHeader& header);
    int64_t frameTime(int64_t offset, const VQAudioFrameHeader& header);

    bool synchronised_ = false;
    int64_t received_ = 0; // bytes put since the start
    int64_t nextTime_ = -1;
    TimeMark marks_[kMarks];
    int32_t markCount_ = 0;
    int64_t anchorMs_ = -1; // the last time given to a frame from a mark
    int64_t samplesSinceAnchor_ = 0;
    int32_t rate_ = 0;
    int32_t loasSamples_ = 1024;
};
