// Transport-stream demuxer (ISO/IEC 13818-1): 188-byte packets (alone, or
// inside the 192-byte units of BDAV/AVCHD files and the 204-byte ones with
// Reed-Solomon bytes), the program association and program map sections,
// and the collection of the first video stream's PES packets, which the
// systems layer cuts and parses. When the program changes (concatenated
// recordings), the new one is followed.
#pragma once

#include "foundation/input_accumulator.h"
#include "source/demuxer_13818.h"

struct VQTSProgram {
    int32_t pmtPid = 0;
    int32_t programNumber = 0;
    // Point at the streams owned by the demuxer's lists.
    std::vector<VQTSStream*> audioStreams;
    std::vector<VQTSStream*> videoStreams;
};

constexpr int32_t kVQTSPacketSize = 188;
constexpr uint8_t kVQTSSyncByte = 0x47;
constexpr int32_t kVQTSPatPid = 0;
// The packet sizes found in files: plain, with a 4-byte time code before
// each packet (BDAV), with 16 Reed-Solomon bytes after it.
constexpr int32_t kVQTSPacketSizes[] = {188, 192, 204};
constexpr int32_t kVQTSMaxPacketSize = 204;
// Sync bytes in a row, a packet size apart, that fix the packet grid.
constexpr int32_t kVQTSGridPackets = 4;
// The packet size (188, 192 or 204) for which the bytes at at and the next
// packets - count of them, or as many as the size bytes hold when atEnd -
// are sync bytes; 0 for none. Sizes are tried in that order.
int32_t VQTSPacketSizeAt(const uint8_t* data, int32_t size, int32_t at, int32_t count, bool atEnd);
// Bytes the demuxer reserves for collected PES data when it is constructed.
constexpr int32_t kVQTSInputReserve = 0x200000;
// Bytes of packets kept while no PMT has named a video stream yet.
constexpr int32_t kVQTSEarlyPacketBytes = 8 << 20;

class VQPlayerDemuxerTS : public VQPlayerDemuxer13818 {
public:
    VQPlayerDemuxerTS();
    ~VQPlayerDemuxerTS() override;

    // Cuts the collected bytes into PES packets and drives the parsers.
    int32_t GetFrame(VQPacket* frame) override;
    // Takes whole transport packets: refused (0) when the piece does not
    // begin with the sync byte or is not a whole number of packets.
    int32_t PutData(const uint8_t* data, int32_t size) override;
    // Takes the bytes of a transport stream cut anywhere: the packet size
    // and grid are found from the sync bytes, bytes off the grid are passed
    // over (and counted as skipped), a packet cut off waits for the next
    // piece. 0 only when the bytes could not be kept.
    int32_t PutStream(const uint8_t* data, int32_t size);
    // Marks the end of the stream: the packet PutStream still holds is read.
    void Flush() override;
    // Reads the program tables a 188-byte packet (of the PAT or a PMT)
    // completes, at once, for readers that collect the streams themselves:
    // `programs` is up to date afterwards.
    void TakeTablePacket(const uint8_t* packet);
    // Counts size bytes the caller dropped off the packet grid (no sync
    // byte where a packet should begin) towards the no-frame limit.
    void SkipData(int64_t size);
    // True once more than noFrameLimit bytes came in (put or skipped)
    // without a frame coming out: the input holds no stream to read on.
    bool NoFrameLimitPassed() const { return bytesWithoutFrame > noFrameLimit; }

    // Bytes put or skipped since GetFrame last handed out a frame.
    int64_t bytesWithoutFrame = 0;
    int64_t noFrameLimit = kVQNoFrameLimit;

    std::vector<std::unique_ptr<VQTSProgram>> programs;
    VQBuffer patSection;
    VQBuffer pmtSection;
    int32_t pmtSectionPid = -1;
    // PMT PIDs of the programs whose video and audio streams are followed;
    // -1 while none (or after the PAT dropped the program).
    int32_t videoProgramPid = -1;
    int32_t audioProgramPid = -1;
    // A change of video stream waits until the frames of the old one are out:
    // the stream to follow, and the packets taken in meanwhile, which GetFrame
    // reads once the old stream is drained. heldSectionsRead: the first held
    // packet's sections were read already.
    int32_t switchPending = 0;
    VQTSStream pendingVideo;
    VQBuffer heldPackets;
    int32_t heldSectionsRead = 0;
    // Packets that came before the PMT named a video stream (a group of
    // pictures sent ahead of the first PAT and PMT): the newest
    // kVQTSEarlyPacketBytes of them, read again once the stream is followed.
    VQBuffer earlyPackets;

    // The packet size PutStream found, 0 while none; bytes of a packet cut
    // off at the end of the last piece.
    int32_t packetSize = 0;
    VQBuffer gridTail;

    // Which audio stream of the program is followed: the N-th, from 0; none
    // when negative or when the program has fewer.
    int32_t audioChoice = 0;

private:
    // Reads the packets of the grid in the size bytes; the number of bytes
    // used, the rest wait for more (all are used when atEnd).
    int32_t takeGrid(const uint8_t* data, int32_t size, bool atEnd);
    void putPacket(const uint8_t* packet);
    void holdEarlyPacket(const uint8_t* packet, int32_t pid);
    void takeEarlyPackets();
    void takePacket(const uint8_t* packet, bool sectionsRead);
    void takeSections(int32_t pid, const uint8_t* payload, int32_t size);
    void holdPackets(const uint8_t* packets, int32_t size, bool sectionsRead);
    void takeHeldPackets();
    // The next frame of the followed video stream, switching to a new one
    // once the old one has handed out what it holds.
    int32_t nextFrame(VQPacket* frame);
    VQTSProgram* findProgram(int32_t pmtPid);
    void parsePat();
    // A whole, current PAT (checked by its CRC): programs it no longer lists
    // are dropped.
    void dropUnlistedPrograms(const uint8_t* entries, int32_t count);
    void parsePmt();
    // Lists the PMT's streams in the program; a checked PMT replaces the
    // program's lists and may give a stream another type.
    void readPmtStreams(VQTSProgram* program, const uint8_t* entries, int32_t size, bool checked);
    // Follows the program's first video and audio streams: at the first PMT
    // that has them, and when a checked PMT of the followed program (or of a
    // new one, once the PAT dropped it) names other ones.
    void followProgram(const VQTSProgram& program, bool checked);
};
