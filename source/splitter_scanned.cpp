// The index that grows while the file is scanned on a thread of its own.
#include "source/splitter_scanned.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace {

// Open waits for this many entries (or the end of the scan, or the time
// below) before it returns, so the player starts with pictures to show.
constexpr size_t kOpenEntries = 32;
constexpr auto kOpenWait = std::chrono::milliseconds(300);

} // namespace

VQPlayerSplitterScanned::VQPlayerSplitterScanned(std::unique_ptr<VQIndexScanner> scanner, const char* name)
    : name_(name ? name : ""), scanner_(std::move(scanner))
{
}

VQPlayerSplitterScanned::~VQPlayerSplitterScanned()
{
    stopScan();
}

void VQPlayerSplitterScanned::stopScan()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void VQPlayerSplitterScanned::scan()
{
    std::vector<VQIndexEntry> piece;
    int64_t latest = 0;
    while (!stop_) {
        piece.clear();
        const int32_t result = scanner_->ScanMore(&piece);
        for (const VQIndexEntry& entry : piece)
            latest = std::max(latest, entry.timestamp);
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            found_.insert(found_.end(), piece.begin(), piece.end());
        } catch (...) {
            scanDone_ = true;
            scanResult_ = E_VQ_NOMEM;
            grown_.notify_all();
            return;
        }
        if (!described_ && scanner_->Describe(&format_, &prefix_))
            described_ = true;
        if (result <= 0) {
            scanDone_ = true;
            scanResult_ = result;
            // Known at once to a player's duration queries from other
            // threads, whether or not the splitter's user reads on.
            duration = latest;
        }
        grown_.notify_all();
        if (result <= 0)
            return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    scanDone_ = true;
    grown_.notify_all();
}

int32_t VQPlayerSplitterScanned::Open()
{
    if (!scanner_ || !source || !source->IsOpen())
        return E_VQ_NOTOPEN;
    if (scanner_->Begin(name_.c_str()) != 0)
        return E_VQ_FAIL;
    frameDuration_ = scanner_->FrameDuration();
    reader_ = scanner_->MakeReader();
    try {
        thread_ = std::thread([this] { scan(); });
    } catch (...) {
        return E_VQ_FAIL;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        grown_.wait(lock, [this] { return described_ || scanDone_; });
        grown_.wait_for(lock, kOpenWait, [this] { return scanDone_ || found_.size() >= kOpenEntries; });
        if (!described_) {
            lock.unlock();
            stopScan();
            return E_VQ_FAIL;
        }
        CopyFormat(&mediaFormat, format_);
        if (prefix_.len > 0 && !keyPrefix.Assign(prefix_.data, prefix_.len)) {
            lock.unlock();
            stopScan();
            return E_VQ_NOMEM;
        }
    }
    frameDuration_ = scanner_->FrameDuration();
    absorb();
    if (EntryCount() == 0) {
        stopScan();
        return E_VQ_FAIL;
    }
    cursor = 0;
    opened = 1;
    return 0;
}

int32_t VQPlayerSplitterScanned::fetchEntry(const VQIndexEntry& entry)
{
    if (!reader_)
        return VQPlayerSplitterIndexAllFrame::fetchEntry(entry);
    return reader_->Fetch(*source, entry, &readBuffer);
}

int32_t VQPlayerSplitterScanned::Close()
{
    stopScan();
    opened = 0;
    return VQPlayerSplitterIndexAllFrame::Close();
}

bool VQPlayerSplitterScanned::absorb()
{
    if (complete_)
        return false;
    std::vector<VQIndexEntry> taken;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(found_);
        done = scanDone_;
    }
    if (!taken.empty()) {
        VQIndexEntry* block = NewEntryBlock(static_cast<int32_t>(taken.size()));
        if (!block)
            return false;
        try {
            index.reserve(index.size() + taken.size());
        } catch (...) {
            return false;
        }
        for (size_t i = 0; i < taken.size(); ++i) {
            block[i] = taken[i];
            index.push_back(&block[i]);
            if (taken[i].timestamp > lastTimestamp_)
                lastTimestamp_ = taken[i].timestamp;
        }
    }
    complete_ = done;
    // Until the end is known, the extent stands for it: SetPosition(extent)
    // goes to the end of the whole file.
    extent = complete_ ? EntryCount() : kVQExtentWhileIndexing;
    // The player takes a known duration for the end of the file (0 until
    // then, as the scanning thread leaves it).
    if (complete_)
        duration = lastTimestamp_;
    return !taken.empty();
}

bool VQPlayerSplitterScanned::waitForMore()
{
    const int32_t before = EntryCount();
    while (!complete_ && EntryCount() == before) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            grown_.wait(lock, [this] { return !found_.empty() || scanDone_; });
        }
        absorb();
    }
    return EntryCount() > before;
}

void VQPlayerSplitterScanned::waitForTime(int64_t time)
{
    absorb();
    while (!complete_ && lastTimestamp_ < time)
        waitForMore();
}

bool VQPlayerSplitterScanned::IndexComplete()
{
    absorb();
    return complete_;
}

void VQPlayerSplitterScanned::WaitForIndex()
{
    absorb();
    while (!complete_)
        waitForMore();
}

// Reading forwards at the indexed end waits for the scanner rather than
// ending early; the other operations act on what is indexed.

int32_t VQPlayerSplitterScanned::ReadNextFrame(VQFrame* frame)
{
    absorb();
    if (cursor >= EntryCount() && !complete_)
        waitForMore();
    return VQPlayerSplitterIndexAllFrame::ReadNextFrame(frame);
}

int32_t VQPlayerSplitterScanned::PeekNextFrame(VQFrame* frame)
{
    return ReadNextFrame(frame);
}

int32_t VQPlayerSplitterScanned::ReadNextKeyFrame(VQFrame* frame)
{
    absorb();
    const int32_t from = cursor;
    for (;;) {
        const int32_t result = VQPlayerSplitterIndexAllFrame::ReadNextKeyFrame(frame);
        if (result != E_VQ_END || complete_)
            return result;
        cursor = from;
        waitForMore();
    }
}

int32_t VQPlayerSplitterScanned::FindNextKeyFrame(VQFrame* frame)
{
    absorb();
    const int32_t from = cursor;
    for (;;) {
        const int32_t result = VQPlayerSplitterIndexAllFrame::FindNextKeyFrame(frame);
        if (result != E_VQ_END || complete_)
            return result;
        cursor = from;
        waitForMore();
    }
}

int32_t VQPlayerSplitterScanned::ReadPrevFrame(VQFrame* frame)
{
    absorb();
    return VQPlayerSplitterIndexAllFrame::ReadPrevFrame(frame);
}

int32_t VQPlayerSplitterScanned::PeekPrevFrame(VQFrame* frame)
{
    absorb();
    return VQPlayerSplitterIndexAllFrame::PeekPrevFrame(frame);
}

int32_t VQPlayerSplitterScanned::ReadPrevKeyFrame(VQFrame* frame)
{
    absorb();
    return VQPlayerSplitterIndexAllFrame::ReadPrevKeyFrame(frame);
}

int32_t VQPlayerSplitterScanned::FindPrevKeyFrame(VQFrame* frame)
{
    absorb();
    return VQPlayerSplitterIndexAllFrame::FindPrevKeyFrame(frame);
}

// The index is in the file's order, where the sound may lie well after or
// before the pictures of its time and pictures come in decoding order: the
// seek lands on the last key frame (without pictures, the last sound frame)
// at or before the time, found in index order, where their times rise.
int32_t VQPlayerSplitterScanned::SeekTime(int64_t time)
{
    waitForTime(time);
    const int32_t n = EntryCount();
    // Past the end only once the end is known: while the scan goes on the
    // last entry indexed may be sound from before the time.
    if (n == 0 || time <= index.front()->timestamp || (complete_ && time >= index.back()->timestamp))
        return VQPlayerSplitterIndexAllFrame::SeekTime(time);
    const bool pictures = (mediaFormat.flags & kVQFormatHasVideo) != 0;
    int32_t found = 0;
    for (int32_t i = 0; i < n; ++i) {
        const VQIndexEntry& entry = *index[static_cast<size_t>(i)];
        if (entry.type != (pictures ? kVQFrameKey : kVQFrameAudio))
            continue;
        if (entry.timestamp > time)
            break;
        found = i;
    }
    cursor = found;
    return 0;
}

int32_t VQPlayerSplitterScanned::SetPosition(int64_t position)
{
    absorb();
    // The end (or past the part indexed so far) is the end of the file: it is
    // known once the scan is.
    if (position >= EntryCount())
        WaitForIndex();
    return VQPlayerSplitterIndexAllFrame::SetPosition(position);
}

int32_t VQPlayerSplitterScanned::SkipFrame(VQFrame* frame)
{
    absorb();
    if (cursor >= EntryCount() - 1 && !complete_)
        waitForMore();
    return VQPlayerSplitterIndexAllFrame::SkipFrame(frame);
}

int64_t VQPictureSpacing(std::vector<int64_t> times, int32_t* rateNumerator, int32_t* rateDenominator)
{
    if (*rateNumerator > 0 && *rateDenominator > 0)
        return (1000 * int64_t{*rateDenominator} + *rateNumerator / 2) / *rateNumerator;
    std::sort(times.begin(), times.end());
    int64_t smallest = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t step = times[i] - times[i - 1];
        if (step > 0 && (smallest == 0 || step < smallest))
            smallest = step;
    }
    if (smallest <= 0 || smallest > INT32_MAX)
        return 0;
    *rateNumerator = 90000;
    *rateDenominator = static_cast<int32_t>(smallest);
    return (smallest + 45) / 90;
}
