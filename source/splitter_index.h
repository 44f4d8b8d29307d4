// Splitters that serve every operation from a table of all frames of the
// file, built by the container's Open: the table and buffers
// (VQPlayerSplitterIndexBase), the operations on top of it
// (VQPlayerSplitterIndexAllFrame), and the merge of per-stream tables.
#pragma once

#include "source/splitter_base.h"

#include <cstdint>
#include <memory>
#include <vector>

struct VQIndexEntry {
    uint16_t type = 0; // frame type; may be rewritten when the frame is read
    uint16_t stream = 0; // the container's track or stream number
    uint32_t ordinal = 0; // number within its own stream, from 0
    int32_t size = 0; // bytes in the file
    union {
        // MP4: what an edit list cuts from the output (VQPacket::editCut).
        int32_t editCut = 0;
        // Matroska: the samples to drop from the end of the frame's sound
        // (VQPacket::endCut).
        int32_t endCut;
        // Transport streams: bytes of the stream's payload to pass over from
        // offset before the frame begins (frames gathered from packets).
        int32_t skip;
    };
    int64_t offset = 0; // byte offset in the file
    int64_t timestamp = 0; // milliseconds
};
// Every sample of a file has one: the cuts and the skip fit in what was padding.
static_assert(sizeof(VQIndexEntry) == 32);

using VQFrameClassifier = int32_t (*)(const uint8_t* bytes, int32_t length);

class VQPlayerSplitterIndexBase : public VQPlayerSplitterBase {
public:
    // An entry owned by the splitter (not yet in index).
    VQIndexEntry* NewEntry();
    // count entries in one owned block (not yet in index); null on failure.
    VQIndexEntry* NewEntryBlock(int32_t count);
    // Frees every entry and block and empties index.
    void FreeEntries();

    int32_t EntryCount() const { return static_cast<int32_t>(index.size()); }

    // Index of the frame that ReadNextFrame returns next.
    int32_t cursor = 0;
    std::vector<std::unique_ptr<VQIndexEntry[]>> blocks;
    // Every frame of the file, in playing order.
    std::vector<VQIndexEntry*> index;
    // Bytes put in front of every key frame; may stay empty.
    VQBuffer keyPrefix;
    // Bytes the container removed from the front of every frame of the
    // video or the audio stream (Matroska's header stripping); put back when
    // a frame is read.
    VQBuffer videoStrippedHeader;
    VQBuffer audioStrippedHeader;
    // Where a frame is rebuilt when it needs a prefix or start codes.
    VQBuffer assembly;
    // The frame's bytes as stored in the file.
    VQBuffer readBuffer;
    // 0, or 1, 2 or 4: big-endian length in front of each H.264 NAL unit.
    int32_t nalLengthSize = 0;
    VQFrameClassifier classify = nullptr;
    // Whether the entries' editCut is meant (MP4); elsewhere the same bytes
    // hold the entries' skip.
    bool editCuts = false;
    // Whether the entries' endCut is meant (Matroska).
    bool endCuts = false;

private:
    std::vector<std::unique_ptr<VQIndexEntry>> entries_;
};

// Every operation but Open, on the table. The position is cursor.
class VQPlayerSplitterIndexAllFrame : public VQPlayerSplitterIndexBase {
public:
    ~VQPlayerSplitterIndexAllFrame() override;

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
    int32_t Close() override;

    // Appends the entries of two per-stream lists, each in timestamp order,
    // to index: an entry of the first list goes before an entry of the
    // second with the same timestamp, and the first list's first entry opens
    // the index. Either list may be null or empty.
    void MergeStreamIndexes(const std::vector<VQIndexEntry*>* first,
                            const std::vector<VQIndexEntry*>* second);
    void MergeStreamIndexes(VQIndexEntry* first, int32_t firstCount,
                            VQIndexEntry* second, int32_t secondCount);

protected:
    // Reads the bytes of the entry's frame into readBuffer: size bytes at
    // offset. 0, E_VQ_END (past the end of the file) or E_VQ_NOMEM.
    virtual int32_t fetchEntry(const VQIndexEntry& entry);
    // Reads the frame at i into frame (with its bytes).
    int32_t readFrameAt(int32_t i, VQFrame* frame);
    // Describes the frame at i without reading it.
    int32_t describeFrameAt(int32_t i, VQFrame* frame);

private:
    void buildFrame(int32_t i, VQFrame* frame, bool read);
    // Length-prefixed NAL units to start-code form in assembly.
    void convertToStartCodes(VQIndexEntry* entry);
    // keyPrefix in front of a key frame, in assembly.
    void applyKeyPrefix(VQIndexEntry* entry);
    int32_t findKeyForward(int32_t from) const;
    int32_t findKeyBackward(int32_t from) const;
    // Reads the frame at i, or only describes it.
    int32_t frameAt(int32_t i, VQFrame* frame, bool read);
    // Moves the cursor to key and takes the frame there; with no key (-1)
    // the cursor goes to limit and the result is E_VQ_END.
    int32_t landOnKey(int32_t key, int32_t limit, VQFrame* frame, bool read);
    // Moves the cursor back one frame and takes it; at the start the cursor
    // stays at 0 and the error comes back.
    int32_t stepBack(VQFrame* frame, bool read);
};
