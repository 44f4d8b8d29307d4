// The Matroska splitter: one pass over the whole file in Open reads the track
// entries and turns every frame of every block into an index entry; the first
// video and the first audio track are merged into the frame table.
#pragma once

#include "source/splitter_index.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VQBufferedReader;

struct VQMkvTrack {
    int32_t index = 0; // position in the track list; the entries' stream
    uint32_t number = 0; // TrackNumber
    uint32_t type = 0; // TrackType: 1 video, 2 audio
    std::string codecId; // CodecID; empty when absent
    VQBuffer codecPrivate;
    uint32_t width = 0; // PixelWidth
    uint32_t height = 0; // PixelHeight
    double samplingFrequency = 8000.0;
    uint32_t channels = 1;
    uint32_t bitDepth = 0;
    uint64_t defaultDuration = 0; // nanoseconds per frame; 0 when absent
    // ContentCompression: its algorithm (-1 without one; 3 is header
    // stripping) and settings (for 3, the bytes stripped from every frame).
    int32_t compressionAlgo = -1;
    VQBuffer compressionSettings;
    std::vector<VQIndexEntry*> entries; // this track's frames in file order

    VQMkvTrack() = default;
    VQMkvTrack(const VQMkvTrack&) = delete;
    VQMkvTrack& operator=(const VQMkvTrack&) = delete;
};

class VQPlayerSplitterMKV : public VQPlayerSplitterIndexAllFrame {
public:
    VQPlayerSplitterMKV() = default;
    ~VQPlayerSplitterMKV() override;

    int32_t Open() override;
    int32_t Close() override;

    // Timecode of the cluster being read, in timecode units.
    uint64_t clusterTime = 0;
    // Nanoseconds per timecode unit (Info's TimecodeScale).
    uint64_t timecodeScale = 1000000;
    std::vector<std::unique_ptr<VQMkvTrack>> tracks;

private:
    enum class Master {
        File,
        Segment,
        Info,
        Tracks,
        TrackEntry,
        Video,
        Audio,
        ContentEncodings,
        ContentEncoding,
        ContentCompression,
        Cluster,
        BlockGroup
    };
    struct Element;
    struct PendingBlock;

    // The level of the master's own id in the element tree.
    static int32_t masterLevel(Master master);

    // Walks the children of a master from the reader's position to end.
    // stoppedAt gets where the walk ended: end, or the start of an element
    // that ends a master of unknown size.
    bool walk(VQBufferedReader& reader, Master master, int64_t end, bool endUnknown,
              int64_t* stoppedAt);
    bool handle(VQBufferedReader& reader, Master master, const Element& element, int64_t* next);
    bool handleTrackEntry(VQBufferedReader& reader, const Element& element);
    bool handleVideo(VQBufferedReader& reader, const Element& element);
    bool handleAudio(VQBufferedReader& reader, const Element& element);
    bool handleCompression(VQBufferedReader& reader, const Element& element);
    bool readBlockHeader(VQBufferedReader& reader, const Element& element, PendingBlock* block);
    bool addBlock(VQBufferedReader& reader, const PendingBlock& block, bool key);
    VQMkvTrack* findTrack(uint64_t number);
    bool addIndexEntry(VQMkvTrack& track, bool key, int64_t offset, int64_t size, int64_t timestamp);
    // Gives the track's last frame the sound a block group's DiscardPadding cuts.
    static void cutEnd(const VQMkvTrack& track, int64_t nanoseconds);
    void chooseTracks();

    std::vector<PendingBlock>* groupBlocks_ = nullptr;
    bool groupHasReference_ = false;
    int64_t groupDiscardPadding_ = 0; // nanoseconds
};
