// The elementary-stream parsers: the first byte chooses the codec (H.264 and
// H.265 have targets of their own, so that its corpus stays apart), the rest is fed in
// pieces whose sizes come from the input's end; frames are taken in stream
// and in presentation order.
#include "codec/codec_libraries.h"
#include "codec/parser_base.h"
#include "foundation/codec_id.h"
#include "fuzz/fuzz_common.h"

#include <algorithm>
#include <memory>

#ifndef VQ_FUZZ_PARSER_CODEC
#define VQ_FUZZ_PARSER_CODEC 0
#endif

namespace {

// The first six are chosen by the first byte; H.264 stays the last.
const uint32_t kCodecs[] = {kVQCodec711A, kVQCodecAVS, kVQCodecMPG1, kVQCodecMPG2, kVQCodecMPG4,
                            kVQCodecAAC, kVQCodecH264};

void takeFrames(VQPlayerParserBase& parser, bool ordered)
{
    VQPacket packet;
    for (int i = 0; i < 1000000; ++i) {
        const int32_t got = ordered ? GetOrderedFrame(&parser, &packet) : parser.GetFrame(&packet);
        if (!got)
            return;
        VQFuzzTouch(packet.payload);
    }
    VQ_FUZZ_CHECK(!"the parser kept handing out frames");
}

} // namespace

// The MPEG video parsers work through FFmpeg's, which the engine loads at
// start.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LoadCodecLibraries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (4 << 20))
        return 0;
    uint32_t codec = VQ_FUZZ_PARSER_CODEC;
    if (codec == 0) {
        codec = kCodecs[data[0] % 6];
        ++data;
        --size;
    }
    std::unique_ptr<VQPlayerParserBase> parser(VQPlayerParserCreate(codec));
    if (!parser)
        return 0;
    VQFuzzChoices choices(data, size, 16);
    const uint8_t mode = choices.Byte();
    const bool ordered = (mode & 1) && VQParserAttachOrderQueue(parser.get());
    size_t at = 0;
    while (at < size) {
        size_t piece = choices.Byte();
        if (piece == 0)
            piece = 4096;
        piece = std::min(piece, size - at);
        parser->PutData(data + at, static_cast<int32_t>(piece));
        at += piece;
        takeFrames(*parser, ordered);
        if (mode & 2)
            parser->DiscardConsumed();
    }
    parser->Flush();
    takeFrames(*parser, ordered);
    if (VQVideoFormat* video = parser->GetVideoInfo())
        VQFuzzTouch(video->config);
    if (VQAudioFormat* audio = parser->GetAudioInfo())
        VQFuzzTouch(audio->config);
    return 0;
}
