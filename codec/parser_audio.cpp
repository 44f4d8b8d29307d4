// Audio frame cutting and timing.
#include "codec/parser_audio.h"

#include "foundation/codec_id.h"

#include <new>

// Cuts buffered audio into whole frames by following the chain of headers, and dates the frames.
// PutData notes the stream offset where a given time applies, then appends the bytes. GetFrame
// asks frameEnd for a cut at the scan position, lets describe fill the format and frameTime work
// out the time. synchronised_ ties these together: while it is false, frameEnd wants a matching
// header after the frame before it accepts one. SetNextTime must come before the PutData whose
// bytes it dates.
VQPlayerParserAudio::VQPlayerParserAudio()
{
    audioInfo.reset(new (std::nothrow) VQAudioFormat());
    frameStart = 0;
}

void VQPlayerParserAudio::inputDropped()
{
    synchronised_ = false;
    frameStart = 0;
    markCount_ = 0;
}

int32_t VQPlayerParserAudio::PutData(const uint8_t* data, int32_t size)
{
    if (!data || size <= 0)
        return 1;
    DiscardConsumed();
    if (nextTime_ >= 0) {
        if (markCount_ == kMarks) {
            for (int32_t i = 1; i < kMarks; ++i)
                marks_[i - 1] = marks_[i];
            --markCount_;
        }
        // Made before the append, while received_ is still the offset of the first new byte.
        marks_[markCount_++] = TimeMark{received_, nextTime_};
        nextTime_ = -1;
    }
    const int32_t result = appendInput(data, size);
    if (result)
        received_ += size;
    return result;
}

int32_t VQPlayerParserAudio::frameEnd(int32_t pos, VQAudioFrameHeader* header)
{
    const int32_t left = input.len - pos;
    if (left < kVQAudioHeaderBytes)
        return 0;
    if (!VQReadAudioFrameHeader(input.data + pos, left, header))
        return -1;
    int32_t end = pos + header->size;
    // A frame is cut once the header after it has arrived (or the stream
    // ended): it confirms the synchronisation, and an E-AC-3 frame takes the
    // dependent substreams that follow it.
    for (;;) {
        if (end > input.len)
            return endOfInput ? -1 : 0;
        if (input.len - end < kVQAudioHeaderBytes)
            return endOfInput && synchronised_ ? end : 0;
        VQAudioFrameHeader next;
        const bool valid = VQReadAudioFrameHeader(input.data + end, input.len - end, &next);
        // When synchronised, a bad or foreign header here still leaves this frame whole, so it is
        // cut. Otherwise the first header counts as a chance match and GetFrame moves on one byte.
        if (!valid || next.kind != header->kind)
            return synchronised_ ? end : -1;
        if (next.kind != VQAudioFrameKind::Eac3 || !next.dependent)
            return end;
        end += next.size;
    }
}

void VQPlayerParserAudio::describe(const VQAudioFrameHeader& header)
{
    // Remembered because frameTime counts LOAS frames by this value, also when a header brings no
    // sample rate.
    if (header.kind == VQAudioFrameKind::Loas && header.sampleRate > 0)
        loasSamples_ = header.samples;
    if (!audioInfo || header.sampleRate <= 0)
        return;
    VQAudioFormat& info = *audioInfo;
    info.codec = VQAudioFrameCodec(header);
    info.sampleRate = header.sampleRate;
    info.sampleFormat = 1;
    info.channelLayout = header.channels == 1 ? 4 : (header.channels == 2 ? 3 : 0);
    audioInfoValid = 1;
}

int64_t VQPlayerParserAudio::frameTime(int64_t offset, const VQAudioFrameHeader& header)
{
    // The newest mark at or before the frame's first byte, unless a frame
    // took its time already.
    int32_t found = -1;
    for (int32_t i = 0; i < markCount_; ++i) {
        if (marks_[i].offset <= offset)
            found = i;
    }
    int64_t time = -1;
    // A mark dates one frame only; later frames are counted from it. With anchor 1000 ms and
    // 1024-sample frames at 48000 Hz they get 1021, 1042 and 1064; dividing the running total
    // keeps rounding errors from adding up.
    if (found >= 0 && marks_[found].ms >= 0) {
        anchorMs_ = marks_[found].ms;
        samplesSinceAnchor_ = 0;
        marks_[found].ms = -1;
        time = anchorMs_;
    } else if (anchorMs_ >= 0 && rate_ > 0) {
        time = anchorMs_ + samplesSinceAnchor_ * 1000 / rate_;
    }
    if (found > 0) {
        for (int32_t i = found; i < markCount_; ++i)
            marks_[i - found] = marks_[i];
        markCount_ -= found;
    }
    const int32_t rate = header.sampleRate > 0 ? header.sampleRate : rate_;
    // Samples counted at the old rate must not be divided by the new one, so counting restarts
    // from this frame's time.
    if (rate != rate_ && time >= 0) {
        anchorMs_ = time;
        samplesSinceAnchor_ = 0;
    }
    rate_ = rate;
    samplesSinceAnchor_ += header.kind == VQAudioFrameKind::Loas ? loasSamples_ : header.samples;
    return time;
}

int32_t VQPlayerParserAudio::GetFrame(VQPacket* packet)
{
    if (!packet)
        return 0;
    int32_t pos = input.offset;
    for (;;) {
        VQAudioFrameHeader header;
        const int32_t end = frameEnd(pos, &header);
        if (end == 0)
            break;
        if (end < 0) {
            // No frame here: search on byte by byte.
            synchronised_ = false;
            ++pos;
            continue;
        }
        synchronised_ = true;
        describe(header);
        packet->timestamp = frameTime(received_ - input.len + pos, header);
        packet->payload = VQData{input.data + pos, end - pos};
        packet->type = kVQFrameAudio;
        markFrameSpan(pos, end);
        // The bytes are only marked as consumed, since the payload points into them; the next
        // PutData discards them.
        input.offset = end;
        frameStart = end;
        return 1;
    }
    input.offset = pos;
    // Bytes searched through without a frame are not kept.
    if (!synchronised_ && pos > 0)
        frameStart = pos;
    return 0;
}
