// Splitters for files without an index of their own (raw elementary streams,
// and streams cut by a demuxer): a scanner reads the file once on a thread of
// its own and hands out index entries as it goes. Open returns as soon as the
// first pictures are indexed, so a file of any size starts at once; every
// operation works over the part indexed so far, reading forwards waits for
// the scanner at the indexed end, and the duration (0 until then) and the
// extent (a position past any index until then) are final when the scan is.
#pragma once

#include "source/splitter_index.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Reads the bytes of an entry's frame where they are not one run of the file
// (a frame gathered from transport packets). Used on the splitter's
// caller's thread.
class VQEntryReader {
public:
    virtual ~VQEntryReader() = default;
    // The frame's bytes into *out (len set). 0, E_VQ_END when the file ends
    // first, E_VQ_NOMEM.
    virtual int32_t Fetch(VQPlayerFileSourceBase& source, const VQIndexEntry& entry, VQBuffer* out) = 0;
};

// Reads a file from its start on the scanning thread, with a file source of
// its own. Not called from any other thread.
class VQIndexScanner {
public:
    virtual ~VQIndexScanner() = default;
    // Opens what the scanner reads; 0 on success.
    virtual int32_t Begin(const char* name) = 0;
    // Scans the next piece of the file and appends the entries it completed
    // (in the order the splitter hands them out). 1 while more follows, 0
    // at the end of the file, negative on failure (what was appended stays).
    virtual int32_t ScanMore(std::vector<VQIndexEntry>* out) = 0;
    // The stream description and the bytes put in front of key frames, once
    // known (after the first key frame); false before.
    virtual bool Describe(VQMediaFormat* format, VQBuffer* keyPrefix) = 0;
    // Milliseconds one frame lasts (for the duration's last frame).
    virtual int64_t FrameDuration() const = 0;
    // The reader of the entries' bytes, made before the scan starts; null
    // when every entry is size bytes at offset.
    virtual std::unique_ptr<VQEntryReader> MakeReader() { return nullptr; }
};

// The picture spacing in ms of a scanned stream: from its declared rate when
// both parts are set, else from the smallest positive step between the
// pictures' 90 kHz times (in any order), which then becomes the rate
// (90000/step); 0 when neither gives one.
int64_t VQPictureSpacing(std::vector<int64_t> times, int32_t* rateNumerator, int32_t* rateDenominator);

class VQPlayerSplitterScanned : public VQPlayerSplitterIndexAllFrame {
public:
    // The scanner must be set before Open; name is the file it opens again.
    VQPlayerSplitterScanned(std::unique_ptr<VQIndexScanner> scanner, const char* name);
    ~VQPlayerSplitterScanned() override;

    int32_t Open() override;
    int32_t Close() override;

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

    // True once the whole file is indexed.
    bool IndexComplete();
    // Waits until the whole file is indexed (tests, tools that need every
    // frame's time before they start).
    void WaitForIndex();

protected:
    int32_t fetchEntry(const VQIndexEntry& entry) override;

private:
    void scan();
    // Moves what the scanner has found into index; true when entries came.
    bool absorb();
    // At the indexed end while the scan goes on: waits for more entries.
    // True when the cursor's frame now exists.
    bool waitForMore();
    // Waits until the index reaches time or the scan ends.
    void waitForTime(int64_t time);
    void stopScan();

    std::string name_;

    // Lock order: the splitter's callers hold no lock of the engine's that
    // the scanner takes; mutex_ is taken alone.
    std::mutex mutex_;
    std::condition_variable grown_;
    // Guarded by mutex_:
    std::vector<VQIndexEntry> found_;
    bool scanDone_ = false;
    int32_t scanResult_ = 0;
    bool described_ = false;
    VQMediaFormat format_;
    VQBuffer prefix_;
    // Only the scanning thread touches the scanner after Open started it.
    std::unique_ptr<VQIndexScanner> scanner_;
    std::unique_ptr<VQEntryReader> reader_; // caller's thread
    std::atomic<bool> stop_{false};
    std::thread thread_;

    // Caller's thread only:
    bool complete_ = false;
    int64_t lastTimestamp_ = 0;
    int64_t frameDuration_ = 40;
};
