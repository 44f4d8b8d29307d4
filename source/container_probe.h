// Telling a file's container or stream kind from its first bytes: each kind
// scores how sure it is (0 not this kind .. 100 certain), the best score wins
// and the file name's extension only breaks ties.
#pragma once

#include <cstdint>

enum class VQContainer : int32_t {
    Unknown = 0,
    VQG,
    AVI,
    MP4, // MP4 and QuickTime (mov, m4v, m4a, 3gp)
    MKV, // Matroska and WebM
    TS,  // MPEG-2 transport stream, 188-, 192- or 204-byte packets
    PS,  // MPEG-1 system or MPEG-2 program stream
    H264, // raw elementary streams from here on
    H265,
    MPEGVideo, // MPEG-1/2 video
    MPEG4Video, // MPEG-4 Part 2 visual
    AVS,
};

// Bytes of the file's head the probes look at.
constexpr int32_t kContainerProbeBytes = 64 * 1024;

struct VQContainerGuess {
    VQContainer container = VQContainer::Unknown;
    int32_t score = 0;
};

// The best guess for a head of size bytes (the file's first bytes; the whole
// file when it is shorter). extension (without the dot, any case, may be
// null) decides between equal scores and gives VQG a place of its own for
// ".vqg" files whose head holds no packet. Unknown with score 0 when no kind
// recognises the data.
VQContainerGuess VQProbeContainer(const uint8_t* head, int32_t size, const char* extension);

// The score of one kind alone for the same head.
int32_t VQProbeContainerScore(VQContainer container, const uint8_t* head, int32_t size);

// Short lower-case name for messages and listings: "vqg", "avi", "mp4",
// "mkv", "ts", "ps", "h264", "h265", "mpegvideo", "m4v", "avs"; "unknown".
const char* VQContainerName(VQContainer container);

// Whether the kind is a raw elementary stream (no container around it).
bool VQContainerIsElementaryStream(VQContainer container);
