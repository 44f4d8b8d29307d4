// Parser of MPEG-1, MPEG-2 and MPEG-4 Part 2 video, cut into frames by
// FFmpeg's parser (loaded at run time; without it no frame is produced).
#pragma once

#include "codec/parser_base.h"

struct AVCodecParserContext;
struct AVCodecContext;

// FFmpeg's parser state. The pending buffer's offset marks the bytes the
// parser has already consumed.
struct VQFFParser {
    VQFFParser() = default;
    ~VQFFParser();
    VQFFParser(const VQFFParser&) = delete;
    VQFFParser& operator=(const VQFFParser&) = delete;

    VQBuffer pending;
    AVCodecParserContext* parser = nullptr;
    AVCodecContext* context = nullptr;
    VQPacket last;
    int32_t frameCount = 0;
    int32_t lastConsumed = 0;
    // Input bytes the parser has consumed in all, and where the last frame
    // it gave (kept or not) ended: its frames are the input cut in pieces.
    int64_t consumedTotal = 0;
    int64_t lastFrameEnd = 0;
    int32_t handedOut = 0;
    uint32_t codec = 0;
    // Set once the parser has been called with empty input at the end of the
    // stream and had nothing more.
    int32_t drained = 0;
};

// A parser state for the codec identifier, or null when the codec is unknown
// or an FFmpeg call (or its entry point) failed.
VQFFParser* VQFFParserCreate(uint32_t codec);

class VQPlayerParserFFMpeg : public VQPlayerParserBase {
public:
    // Creates the video info with the codec identifier and the VQFFParser;
    // the parser exists (and never produces a frame) when the latter fails.
    explicit VQPlayerParserFFMpeg(uint32_t codec);
    ~VQPlayerParserFFMpeg() override;

    int32_t GetFrame(VQPacket* packet) override;

    std::unique_ptr<VQFFParser> ffParser;

private:
    void takeInput();
    // One parse call over the pending bytes (an empty one at the end of the
    // input); 1 with a frame in ffParser->last.
    int32_t parseOnce(bool* progressed);
    void updateVideoInfo();
};
