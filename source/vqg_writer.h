// Turning a sequence of compressed frames into VQG packets: key packets carry
// the stream description, a frame number and a capture time.
#pragma once

#include "foundation/vq_time.h"
#include "source/vqg_packet.h"

#include <cstdint>

// How key packets get their capture time.
enum VQGTimeMode : int32_t {
    kVqgTimeWallClock = 0, // the wall clock when the packet is written
    kVqgTimeFromFirst = 1, // the wall clock at the first packet + stream time
    kVqgTimeFromCaller = 2, // as 1, from startTime/startTimestamp set by the caller
};

// One writer per recording or conversion; never reset.
struct VQGWriter {
    VQGWriter(); // startTime = now, timeMode 1

    int32_t videoCount = 0; // frames of type 16 or 17 accepted
    int32_t frameNumber = 0; // video frames (16, 17, 18) accepted
    int32_t audioCount = 0; // audio frames accepted
    // When set, the first audio packet carries the audio description (always
    // so when the template describes no video).
    int32_t describeFirstAudio = 0;
    VQGPacket templatePacket; // only its mediaFormat is used
    VQGPacket audioPacket; // built for every audio frame, no records
    VQGPacket videoPacket; // built for every video frame
    int64_t startTimestamp = -1;
    VQTime startTime;
    int32_t timeMode = kVqgTimeFromFirst;
};

// Builds the packet for one frame: in videoPacket.bytes for types 16-18, in
// audioPacket.bytes for 32. Without a video description in the template,
// audio frames are taken from the first. The payload is borrowed, not copied. 1 when a
// packet was built; 0 for frames refused (before the first key frame, without
// a stream description, of another type) or a failed build.
int32_t VQGWriterPut(VQGWriter* writer, const uint8_t* bytes, int32_t length, int32_t type,
                     int64_t timestamp);
