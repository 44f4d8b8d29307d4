// VQGWriter: which frames become packets, the records on key packets, and
// the capture time in its three modes.
#include "source/vqg_writer.h"

#include "vqg_test_stream.h"

#include <gtest/gtest.h>

namespace {

using namespace vqgtest;

// The time in milliseconds that the tests' clock reports. Tests change it between frames to let
// wall time pass without waiting.
int64_t g_now = 0;
int64_t fixedClock()
{
    return g_now;
}

// Sets the time before installing the clock, so the first call already sees it. The destructor
// removes the clock even when a failed ASSERT leaves the test early, so later tests do not inherit
// it.
struct ClockGuard {
    explicit ClockGuard(int64_t now)
    {
        g_now = now;
        SetClockSource(fixedClock);
    }
    ~ClockGuard() { SetClockSource(nullptr); }
};

// Returns 1 when a packet was built and 0 when the frame was refused.
int32_t put(VQGWriter& writer, int32_t type, int64_t timestamp, const Bytes& payload = {1, 2, 3})
{
    return VQGWriterPut(&writer, payload.data(), static_cast<int32_t>(payload.size()), type, timestamp);
}

// The packet parsed last; valid until the next call.
const VQGPacket& parsed(const VQBuffer& bytes)
{
    // One static packet serves all calls, so every reference returned earlier shows the newest
    // parse.
    static VQGPacket packet;
    EXPECT_EQ(VQGParsePacket(&packet, bytes.data, bytes.len), 1);
    return packet;
}

int64_t captureMs(const VQGPacket& packet)
{
    return MillisecondsFromTime(packet.captureTime);
}

TEST(VqgWriter, RefusesUntilAKeyFrameWithADescription)
{
    VQGWriter writer;
    EXPECT_EQ(put(writer, kVQFrameKey, 0), 0); // no codec in the template
    describeStream(&writer.templatePacket.mediaFormat, true);
    // The description is set by now, so the missing key frame is what holds back the predicted,
    // bi-predicted and audio frames.
    const int32_t refusedFirst[] = {kVQFramePredicted, kVQFrameBidir, kVQFrameAudio, kVQFrameKeyAlt, 0, 99};
    for (int32_t type : refusedFirst)
        EXPECT_EQ(put(writer, type, 0), 0) << type;
    EXPECT_EQ(writer.videoCount, 0);
    EXPECT_EQ(put(writer, kVQFrameKey, 0), 1);
    // kVQFrameKeyAlt and the unknown type 5 stay refused even after a key frame.
    const struct {
        int32_t type;
        int32_t built;
    } later[] = {{kVQFramePredicted, 1}, {kVQFrameBidir, 1}, {kVQFrameAudio, 1}, {kVQFrameKeyAlt, 0}, {5, 0}};
    for (const auto& c : later)
        EXPECT_EQ(put(writer, c.type, 40), c.built) << c.type;
    EXPECT_EQ(writer.videoCount, 2);
    // The key, predicted and bi-predicted frames make three; audio and refused frames are not
    // counted.
    EXPECT_EQ(writer.frameNumber, 3);

    VQGWriter fromCaller;
    describeStream(&fromCaller.templatePacket.mediaFormat, false);
    fromCaller.timeMode = kVqgTimeFromCaller;
    // In this mode the caller has to supply startTimestamp first. Setting it to 0 is enough, so 0
    // counts as a real start and not as unset.
    EXPECT_EQ(put(fromCaller, kVQFrameKey, 0), 0);
    fromCaller.startTimestamp = 0;
    EXPECT_EQ(put(fromCaller, kVQFrameKey, 0), 1);
}

TEST(VqgWriter, KeyPacketsCarryDescriptionNumberAndTime)
{
    VQGWriter writer;
    describeStream(&writer.templatePacket.mediaFormat, true);
    // Only the parts the template's flags announce are copied.
    writer.templatePacket.mediaFormat.flags &= ~kVQFormatHasAudio;
    const Bytes payload = {0, 0, 1, 0x65, 0, 0, 1, 0xFA};
    ASSERT_EQ(put(writer, kVQFrameKey, 1000, payload), 1);
    // The payload points into the caller's memory, so it is good only as long as that lives. The
    // tests parse the packet's bytes instead.
    EXPECT_EQ(writer.videoPacket.payload.own, 0); // borrowed, not copied
    const VQGPacket& key = parsed(writer.videoPacket.bytes);
    EXPECT_EQ(key.flags, kVqgFlagMediaFormat | kVqgFlagFrameNumber | kVqgFlagCaptureTime);
    EXPECT_EQ(key.ordinal, 0);
    EXPECT_EQ(key.timestamp, 1000);
    EXPECT_EQ(Bytes(key.payload.data, key.payload.data + key.payload.len), payload);
    EXPECT_EQ(key.mediaFormat.flags, 1u | kVQFormatHasVideo);
    EXPECT_EQ(key.mediaFormat.video.codec, kCodecH264);
    // describeStream did fill in the audio codec, but with its flag cleared it must not reach the
    // packet.
    EXPECT_EQ(key.mediaFormat.audio.codec, 0u);

    ASSERT_EQ(put(writer, kVQFramePredicted, 1040), 1);
    EXPECT_EQ(parsed(writer.videoPacket.bytes).flags, 0);
    ASSERT_EQ(put(writer, kVQFrameAudio, 1050), 1);
    EXPECT_EQ(parsed(writer.audioPacket.bytes).flags, 0);
    ASSERT_EQ(put(writer, kVQFrameBidir, 1080), 1);
    ASSERT_EQ(put(writer, kVQFrameKey, 1120), 1);
    // Called to refill the static packet, which key still refers to, so the checks below see the
    // second key packet.
    parsed(writer.videoPacket.bytes);
    // The key, predicted and bi-predicted frames took numbers 0, 1 and 2; the audio frame between
    // them took none.
    EXPECT_EQ(key.ordinal, 3);
    EXPECT_EQ(key.flags & kVqgFlagFrameNumber, kVqgFlagFrameNumber);
}

TEST(VqgWriter, CaptureTimeModes)
{
    // The odd 250 ms would expose a mode that rounds capture times to whole seconds.
    const int64_t start = int64_t{1368786030} * 1000 + 250;
    ClockGuard clock(start);
    for (int32_t mode : {kVqgTimeWallClock, kVqgTimeFromFirst, kVqgTimeFromCaller}) {
        VQGWriter writer;
        describeStream(&writer.templatePacket.mediaFormat, false);
        writer.timeMode = mode;
        if (mode == kVqgTimeFromCaller) {
            // Capture time is startTime plus the distance from startTimestamp: timestamp 1000 lies
            // 800 ms after 200, and 1040 lies 840 ms after it.
            TimeFromMilliseconds(&writer.startTime, start - 5000, 0);
            writer.startTimestamp = 200;
        }
        // The previous mode left the clock 777 ms ahead.
        g_now = start;
        ASSERT_EQ(put(writer, kVQFrameKey, 1000), 1);
        // Taken out as a number at once, because the next parse overwrites the packet.
        const int64_t first = captureMs(parsed(writer.videoPacket.bytes));
        g_now = start + 777; // the wall clock moves on
        ASSERT_EQ(put(writer, kVQFramePredicted, 1020), 1);
        ASSERT_EQ(put(writer, kVQFrameKey, 1040), 1);
        const int64_t second = captureMs(parsed(writer.videoPacket.bytes));
        switch (mode) {
        case kVqgTimeWallClock:
            EXPECT_EQ(first, start);
            EXPECT_EQ(second, start + 777);
            break;
        case kVqgTimeFromFirst:
            // Key frames 40 ms apart in the stream are 40 ms apart in time.
            EXPECT_EQ(first, start);
            EXPECT_EQ(second, start + 40);
            break;
        default:
            EXPECT_EQ(first, start - 5000 + 800);
            EXPECT_EQ(second, start - 5000 + 840);
            break;
        }
        // A key frame before the start time is stamped with the start time.
        ASSERT_EQ(put(writer, kVQFrameKey, -300), 1);
        // Wall clock mode has no start time to hold to. In the others, -300 lies before the start,
        // by 1300 ms or 500 ms, and the time must not go back by that much.
        if (mode != kVqgTimeWallClock) {
            EXPECT_EQ(captureMs(parsed(writer.videoPacket.bytes)),
                      mode == kVqgTimeFromFirst ? start : start - 5000);
        }
    }
}

} // namespace
