// The transport-stream demuxer with the parsers it creates: the input fed
// as whole packets or in pieces of sizes taken from its end, frames taken
// after every piece, then the end of the stream.
#include "codec/codec_libraries.h"
#include "fuzz/fuzz_common.h"
#include "source/demuxer_ts.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

void takeFrames(VQPlayerDemuxerTS& demuxer)
{
    VQPacket frame;
    // Every frame uses up input, so the frames of one piece are bounded.
    for (int i = 0; i < 100000; ++i) {
        if (!demuxer.GetFrame(&frame))
            return;
        VQFuzzTouch(frame.payload);
    }
    VQ_FUZZ_CHECK(!"the demuxer kept handing out frames");
}

void touchInfo(VQPlayerDemuxerTS& demuxer)
{
    if (VQVideoFormat* video = demuxer.GetVideoInfo())
        VQFuzzTouch(video->config);
    if (VQAudioFormat* audio = demuxer.GetAudioInfo())
        VQFuzzTouch(audio->config);
    demuxer.GetAudioStreamCount();
    demuxer.GetVideoStreamCount();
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
    if (size > (4 << 20))
        return 0;
    std::unique_ptr<VQPlayerDemuxerTS> demuxer(new (std::nothrow) VQPlayerDemuxerTS());
    if (!demuxer)
        return 0;
    VQFuzzChoices choices(data, size, 16);
    const uint8_t mode = choices.Byte();
    // The followed audio stream's frames too (as the converter and the
    // stream reader take them).
    demuxer->collectAudio = (mode & 4) ? 0 : 1;
    size_t at = 0;
    while (at < size) {
        size_t piece = kVQTSPacketSize;
        if (mode & 1) {
            const uint8_t count = choices.Byte();
            piece = (mode & 2) ? count * size_t{kVQTSPacketSize} : count;
            if (piece == 0)
                piece = kVQTSPacketSize;
        }
        piece = std::min(piece, size - at);
        // Whole packets, or bytes cut anywhere (packet size and grid found
        // from the data).
        if (mode & 8)
            demuxer->PutStream(data + at, static_cast<int32_t>(piece));
        else
            demuxer->PutData(data + at, static_cast<int32_t>(piece));
        at += piece;
        takeFrames(*demuxer);
        if (mode & 4)
            demuxer->DiscardConsumed();
    }
    touchInfo(*demuxer);
    demuxer->Flush();
    takeFrames(*demuxer);
    touchInfo(*demuxer);
    return 0;
}
