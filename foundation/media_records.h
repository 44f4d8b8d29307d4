// The records that carry media through the engine: compressed frames as
// sources deliver them, decoded pictures and audio blocks, and the header
// every decoded record begins with.
#pragma once

#include "foundation/image.h"
#include "foundation/vq_data.h"
#include "foundation/vq_time.h"

#include <cstdint>

// Frame types carried in VQPacket.type and VQFrameHeader.type.
enum VQFrameType : int32_t {
    kVQFrameUnclassified = 0,
    kVQFrameKeyAlt = 8, // accepted like a key frame where a stream must start with one
    kVQFrameKey = 16,
    kVQFramePredicted = 17,
    kVQFrameBidir = 18,
    kVQFrameAudio = 32,
};

inline bool VQIsVideoFrameType(int32_t type)
{
    return type >= kVQFrameKey && type <= kVQFrameBidir;
}
inline bool VQIsKeyFrameType(int32_t type)
{
    return type == kVQFrameKey || type == kVQFrameKeyAlt;
}

struct VQMediaFormat;

// One compressed frame as parsers cut it and decoders read it.
struct VQPacket {
    VQData payload;
    int32_t reserved = 0;
    int32_t type = 0;
    int64_t timestamp = -1;
    int32_t index = 0;
    // What an edit list cuts from this packet's output. Sound: the decoded
    // samples (per channel) to drop from its start, the encoder's priming.
    // Video: nonzero when the picture is decoded (as a reference) but not
    // shown, since it lies before the edit's start.
    int32_t editCut = 0;
    // Sound: the decoded samples (per channel) to drop from the end of this
    // packet's output, the encoder's padding (Matroska's DiscardPadding).
    int32_t endCut = 0;
};

// One compressed frame as a splitter, demuxer or parser delivers it. It never
// owns its bytes.
struct VQFrame {
    uint32_t flags = 0;
    int64_t position = 0;
    int32_t storedSize = 0;
    int32_t tag = 0;
    VQTime captureTime;
    VQPacket packet;
    VQData raw;
    VQData formatBytes;
    VQMediaFormat* format = nullptr;
};

// Resets a frame to the state the player prepares before asking a source for
// the next frame (capture time = now).
void VQFramePrepare(VQFrame* frame);

constexpr uint32_t kVQHeaderEndOfStream = 2;
// Frames were lost just before this one (a stream player dropped them), so
// its distance from the frame before says nothing of the frame spacing.
constexpr uint32_t kVQHeaderAfterGap = 4;

struct VQFrameHeader {
    uint32_t flags = 0;
    int64_t position = 0;
    int32_t storedSize = 0;
    int32_t tag = 0;
    VQTime captureTime;
    int32_t type = 0;
    int64_t timestamp = -1;
};

// Copies flags, position, storedSize, tag, captureTime, type and timestamp.
void VQCopyFrameHeader(VQFrameHeader* header, const VQFrame& frame);

struct VQPicture {
    VQFrameHeader header;
    VQImage image;
    VQBuffer extra;
    VQBuffer compressed;

    VQPicture() = default;
    ~VQPicture();
    VQPicture(const VQPicture&) = delete;
    VQPicture& operator=(const VQPicture&) = delete;
};

struct VQAudioBlock {
    VQFrameHeader header;
    VQBuffer pcm;
};
