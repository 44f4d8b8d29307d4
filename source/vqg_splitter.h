// The splitter of VQG files: packets read straight from the file, forwards
// by header and length, backwards by trailer, resynchronising on start codes
// over damaged bytes.
#pragma once

#include "source/splitter_base.h"
#include "source/vqg_packet.h"
#include "source/vqg_scanner.h"

#include <cstdint>
#include <memory>

// The position is the source's file position. Frame positions are file
// offsets; timestamps are relative to the first key packet. A key frame's
// format points at the packet last parsed and is valid until the next call.
class VQPlayerSplitterVQG : public VQPlayerSplitterBase {
public:
    VQPlayerSplitterVQG();
    ~VQPlayerSplitterVQG() override;

    int32_t ReadNextFrame(VQFrame* frame) override;
    int32_t PeekNextFrame(VQFrame* frame) override;
    int32_t ReadNextKeyFrame(VQFrame* frame) override;
    int32_t FindNextKeyFrame(VQFrame* frame) override;
    int32_t ReadPrevFrame(VQFrame* frame) override;
    int32_t PeekPrevFrame(VQFrame* frame) override;
    int32_t ReadPrevKeyFrame(VQFrame* frame) override;
    int32_t FindPrevKeyFrame(VQFrame* frame) override;
    int32_t SeekTime(int64_t time) override;
    int32_t SetPosition(int64_t position) override;
    int32_t SkipFrame(VQFrame* frame) override;
    int32_t Open() override;
    int32_t Close() override;

    // Timestamp and file offset of the first key packet.
    int64_t firstTimestamp = 0;
    int64_t firstOffset = 0;
    // The packet last parsed.
    VQGPacket packet;
    std::unique_ptr<VQGScanner> scanner;

private:
    bool ready() const;
    // Reads one 64 KiB chunk (or less) at the source position into chunk_.
    int32_t readChunk(int32_t want);
    // Open's steps: the first key packet with a description, then the
    // duration from the end of the file.
    int32_t findFirstKeyPacket();
    // Offers one packet of the start of the file; true once it is taken.
    bool offerOpeningPacket(const uint8_t* bytes, int32_t size, int64_t position);
    int32_t scanDuration();
    // Reads the L bytes after a 14-byte header already in packetBytes_ and
    // parses the packet at position.
    bool readPacketBody(int64_t position, uint32_t length);
    // Makes packetBytes_ hold at least size bytes, keeping its first 14.
    bool growPacketBuffer(int64_t size);
    int32_t resyncForward(int64_t from, VQFrame* frame);
    int32_t resyncBackward(int64_t end, VQFrame* frame);
    // Peeks of the packet before the position: describe (fill only the
    // header fields) or read it.
    int32_t stepBack(VQFrame* frame, bool read);
    void describe(VQFrame* frame, int64_t position, const uint8_t* header);
    // SeekTime's probing search and refinement.
    int32_t probeKeyFrame(VQFrame* frame);
    void refine(int64_t time, int64_t found, VQFrame* frame);

    VQBuffer chunk_;
    VQBuffer packetBytes_;
};
