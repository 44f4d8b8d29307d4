// Framing of MPEG video through FFmpeg's parser. The parser is always advanced
// past every byte it consumed: giving consumed bytes to it again would make it
// see them twice and cut corrupted frames.
#include "codec/parser_ffmpeg.h"

#include "codec/ffmpeg_codec_id.h"
#include "codec/ffmpeg_decoding.h"
#include "codec/ffmpeg_libs.h"
#include "foundation/codec_id.h"

#include <cstring>
#include <new>

namespace {

// Feeds buffered MPEG video to FFmpeg's parser and turns its output into packets. Each GetFrame
// first calls takeInput, which moves new bytes from input to the pending buffer, then repeats
// parseOnce until it yields a frame or stops making progress. The VQFFParser state carries the
// consumed position, the running totals behind the frame spans and the last packet. At the end of
// the input an empty parse call brings out what FFmpeg still holds. A returned payload lasts until
// the next GetFrame.
constexpr int32_t kPadding = AV_INPUT_BUFFER_PADDING_SIZE;

int32_t frameTypeFromPicture(int pictureType)
{
    if (pictureType == AV_PICTURE_TYPE_I)
        return kVQFrameKey;
    if (pictureType == AV_PICTURE_TYPE_B)
        return kVQFrameBidir;
    // P pictures and the remaining picture types all count as predicted.
    return kVQFramePredicted;
}

} // namespace

// Also cleans up a half-built state when VQFFParserCreate gives up, so either pointer may still be
// null.
VQFFParser::~VQFFParser()
{
    FreeCodecContext(&context);
    if (parser && gAvcodec.av_parser_close)
        gAvcodec.av_parser_close(parser);
}

VQFFParser* VQFFParserCreate(uint32_t codec)
{
    const int32_t id = VideoCodecToFFmpeg(codec);
    // The library is loaded at run time, so each entry point used here may be null and is tested
    // before the first call.
    if (id == 0 || !gAvcodec.av_parser_init || !gAvcodec.av_parser_parse2 ||
        !gAvcodec.avcodec_find_decoder || !gAvcodec.avcodec_alloc_context3)
        return nullptr;
    std::unique_ptr<VQFFParser> state(new (std::nothrow) VQFFParser());
    if (!state)
        return nullptr;
    state->codec = codec;
    state->parser = gAvcodec.av_parser_init(id);
    if (!state->parser)
        return nullptr;
    const AVCodec* decoder = gAvcodec.avcodec_find_decoder(static_cast<AVCodecID>(id));
    if (!decoder)
        return nullptr;
    state->context = gAvcodec.avcodec_alloc_context3(decoder);
    if (!state->context)
        return nullptr;
    if (!OpenCodecLocked(state->context, decoder))
        return nullptr;
    return state.release();
}

VQPlayerParserFFMpeg::VQPlayerParserFFMpeg(uint32_t codec)
{
    videoInfo.reset(new (std::nothrow) VQVideoFormat());
    if (videoInfo)
        videoInfo->codec = codec;
    // May stay null; GetFrame tests for that and then gives no frames.
    ffParser.reset(VQFFParserCreate(codec));
}

VQPlayerParserFFMpeg::~VQPlayerParserFFMpeg() = default;

void VQPlayerParserFFMpeg::takeInput()
{
    VQBuffer& pending = ffParser->pending;
    // Drop what the parser consumed; the last frame handed out may point
    // into these bytes, and it is valid only until this call.
    if (pending.offset > 0) {
        const int32_t keep = pending.len - pending.offset;
        if (keep > 0)
            std::memmove(pending.data, pending.data + pending.offset, static_cast<size_t>(keep));
        pending.len = keep > 0 ? keep : 0;
        pending.offset = 0;
    }
    ffParser->handedOut = 0;

    if (input.len > 0) {
        // Computed in 64 bits, with room for the padding that must follow the data.
        const int64_t needed = static_cast<int64_t>(pending.len) + input.len + kPadding;
        bool room = needed <= pending.capacity && pending.data;
        if (!room && needed <= kVQParserMaxInput) {
            // Doubling saves repeated reallocation: with capacity 1000, a need of 1500 gives 2000
            // and a need of 2500 gives 2500. Where doubling would pass the limit, the exact need
            // is taken.
            int64_t grown = static_cast<int64_t>(pending.capacity) * 2;
            if (grown < needed)
                grown = needed;
            if (grown > kVQParserMaxInput)
                grown = needed;
            room = pending.Reserve(static_cast<int32_t>(grown)) != 0;
        }
        if (room) {
            std::memcpy(pending.data + pending.len, input.data, static_cast<size_t>(input.len));
            pending.len += input.len;
        }
        // Without room those bytes are lost; the parser resynchronises.
        input.len = 0;
        input.offset = 0;
    }
    // FFmpeg requires zeroed padding behind the data, and moving the data forward can leave old
    // bytes there. It is renewed on every call because the end may have moved.
    if (pending.data && pending.capacity - pending.len >= kPadding)
        std::memset(pending.data + pending.len, 0, kPadding);
}

int32_t VQPlayerParserFFMpeg::parseOnce(bool* progressed)
{
    VQFFParser& ff = *ffParser;
    VQBuffer& pending = ff.pending;
    *progressed = false;
    const int32_t remaining = pending.len - pending.offset;
    // Without pending bytes a call makes sense only at the end of the input, and only until it has
    // once come back empty.
    if (remaining <= 0 && (!endOfInput || ff.drained))
        return 0;
    // The parser reads up to kPadding bytes past its input.
    if (remaining > 0 && pending.capacity - pending.len < kPadding)
        return 0;

    static const uint8_t kEmpty[kPadding] = {};
    const uint8_t* in = remaining > 0 ? pending.data + pending.offset : kEmpty;
    uint8_t* out = nullptr;
    int outSize = 0;
    const int consumed = gAvcodec.av_parser_parse2(ff.parser, ff.context, &out, &outSize, in,
                                                   remaining > 0 ? remaining : 0, 0, 0, 0);
    if (consumed > 0) {
        // The step is limited to the bytes offered, so pending.offset cannot pass pending.len.
        const int32_t step = consumed < remaining ? consumed : remaining;
        pending.offset += step;
        ff.lastConsumed = step;
        ff.consumedTotal += step;
        *progressed = true;
    }
    if (remaining <= 0 && (!out || outSize <= 0))
        ff.drained = 1;
    if (!out || outSize <= 0)
        return 0;
    const int64_t spanStart = ff.lastFrameEnd;
    // Moved on even when the frame is dropped just below, so the next span does not take in its
    // bytes. With a last end of 3000 and 5000 bytes consumed, the span is [3000, 5000).
    ff.lastFrameEnd = ff.consumedTotal;
    if (ff.parser->pict_type == 0)
        return 0;
    *progressed = true;
    frameSpanStart = spanStart;
    frameSpanEnd = ff.consumedTotal;

    ff.last = VQPacket{};
    ff.last.payload = VQData{out, outSize};
    ff.last.type = frameTypeFromPicture(ff.parser->pict_type);
    ff.last.timestamp = 0;
    ff.last.index = 0;
    ff.handedOut = 1;
    ++ff.frameCount;
    return 1;
}

void VQPlayerParserFFMpeg::updateVideoInfo()
{
    // The first size found is kept; later frames do not change it.
    if (videoInfoValid || !videoInfo)
        return;
    int width = ffParser->context->width;
    int height = ffParser->context->height;
    // The codec context may not know the size yet, so the parser's own values are tried next. With
    // neither, the info stays invalid and the next frame tries again.
    if (width <= 0 || height <= 0) {
        width = ffParser->parser->width;
        height = ffParser->parser->height;
    }
    if (width <= 0 || height <= 0)
        return;
    videoInfo->width = width;
    videoInfo->height = height;
    videoInfo->codec = ffParser->codec;
    videoInfoValid = 1;
}

int32_t VQPlayerParserFFMpeg::GetFrame(VQPacket* packet)
{
    if (!ffParser || !packet || !gAvcodec.av_parser_parse2)
        return 0;
    takeInput();
    for (;;) {
        bool progressed = false;
        if (parseOnce(&progressed)) {
            updateVideoInfo();
            *packet = ffParser->last;
            return 1;
        }
        // Consuming bytes without completing a frame is normal and calls for another round;
        // without progress the loop would never end.
        if (!progressed)
            return 0;
    }
}
