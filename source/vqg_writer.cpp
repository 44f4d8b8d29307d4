// VQG writer: frames to packets, with the stream description and capture
// time stamped on key packets.
#include "source/vqg_writer.h"

namespace {

void copyDescription(VQMediaFormat* to, const VQMediaFormat& from)
{
    // A part whose flag is missing in the source is not copied, so a reused packet keeps its old
    // bytes there and the flags alone tell which parts count.
    to->flags = from.flags;
    if (from.flags & kVQFormatHasVideo)
        CopyVideoPart(&to->video, from.video);
    else
        to->flags &= ~kVQFormatHasVideo;
    if (from.flags & kVQFormatHasAudio)
        CopyAudioPart(&to->audio, from.audio);
    else
        to->flags &= ~kVQFormatHasAudio;
    // If the user data cannot be stored, the description goes out without it and the packet is
    // still built.
    if (!to->userData.Assign(from.userData.View()))
        to->userData.len = 0;
}

void stampCaptureTime(VQGWriter* writer, int64_t timestamp, VQTime* out)
{
    if (writer->timeMode == kVqgTimeWallClock) {
        GetLocalTime(&writer->startTime);
        // The base moves with each key packet in this mode, so startTime and startTimestamp keep
        // describing the same moment.
        writer->startTimestamp = timestamp;
        *out = writer->startTime;
        return;
    }
    int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(timestamp - writer->startTimestamp));
    // A key frame stamped earlier than the base gets the base time itself: with startTimestamp
    // 1000, a timestamp of 900 gives -100, taken as 0, while 1500 gives startTime plus 500 ms.
    if (elapsed < 0)
        elapsed = 0;
    TimeFromMilliseconds(out, MillisecondsFromTime(writer->startTime), elapsed);
}

} // namespace

VQGWriter::VQGWriter()
{
    // Stands only until the first frame is accepted, unless the caller supplies the time base.
    GetLocalTime(&startTime);
}

int32_t VQGWriterPut(VQGWriter* writer, const uint8_t* bytes, int32_t length, int32_t type,
                     int64_t timestamp)
{
    if (!writer || length < 0 || (length > 0 && !bytes))
        return 0;
    const VQMediaFormat& described = writer->templatePacket.mediaFormat;
    // A stream of sound alone starts with its first frame.
    const bool soundAlone = type == kVQFrameAudio && !(described.flags & kVQFormatHasVideo) &&
                            (described.flags & kVQFormatHasAudio) && described.audio.codec != 0;
    // This gate applies until a key frame has passed and raised videoCount. For sound alone it
    // applies only to the first audio frame, so the time base is set once and not again for every
    // later one.
    if (writer->videoCount == 0 && !(soundAlone && writer->audioCount > 0)) {
        const VQMediaFormat& format = described;
        if ((!VQIsKeyFrameType(type) && !soundAlone) || (format.video.codec == 0 && format.audio.codec == 0))
            return 0;
        if (writer->timeMode != kVqgTimeFromCaller) {
            GetLocalTime(&writer->startTime);
            writer->startTimestamp = timestamp;
        } else if (writer->startTimestamp == -1) {
            // -1 marks a base the caller has not set, so nothing can be stamped yet.
            return 0;
        }
    }
    if (type == kVQFrameKey || type == kVQFramePredicted)
        ++writer->videoCount;

    VQGPacket* packet;
    if (type == kVQFrameAudio) {
        packet = &writer->audioPacket;
        // The packet object is reused, so clearing the flags keeps the description off every audio
        // packet after the first.
        packet->flags = 0;
        // The first audio packet describes the sound (its part alone), so
        // that a file without video can be opened.
        if (writer->audioCount++ == 0 && (described.flags & kVQFormatHasAudio) &&
            (writer->describeFirstAudio || soundAlone)) {
            packet->mediaFormat.flags = kVQFormatHasAudio;
            CopyAudioPart(&packet->mediaFormat.audio, described.audio);
            packet->mediaFormat.userData.len = 0;
            packet->flags = kVqgFlagMediaFormat;
        }
    } else if (VQIsVideoFrameType(type)) {
        packet = &writer->videoPacket;
        if (type == kVQFrameKey) {
            stampCaptureTime(writer, timestamp, &packet->captureTime);
            copyDescription(&packet->mediaFormat, writer->templatePacket.mediaFormat);
            packet->flags |= kVqgFlagCaptureTime | kVqgFlagMediaFormat | kVqgFlagFrameNumber;
        } else {
            packet->flags &= ~(kVqgFlagCaptureTime | kVqgFlagMediaFormat | kVqgFlagFrameNumber);
        }
        // Every video frame takes a number, though only key packets flag it: key, predicted,
        // predicted, key get 0, 1, 2, 3, and the flagged ones are 0 and 3.
        packet->ordinal = writer->frameNumber++;
    } else {
        return 0;
    }
    packet->timestamp = timestamp;
    packet->type = type;
    packet->payload.Attach(VQData{const_cast<uint8_t*>(bytes), length});
    return VQGBuildPacket(packet);
}
