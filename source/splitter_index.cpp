// Indexed splitters: frame assembly, stepping, key-frame search, seeking by
// time and the merge of per-stream tables.
#include "source/splitter_index.h"

#include "codec/stored_frame_filter.h"
#include "foundation/codec_id.h"

#include <cstring>
#include <new>

namespace {

// The merge over any pair of random-access sequences of entry pointers.
template <typename First, typename Second>
void mergeInto(std::vector<VQIndexEntry*>& index, int32_t firstCount, First first,
               int32_t secondCount, Second second)
{
    // The merge below takes first(0) without a test, so a missing list is dealt with here by
    // copying the other one in its own order.
    if (firstCount <= 0 || secondCount <= 0) {
        for (int32_t i = 0; i < firstCount; ++i)
            index.push_back(first(i));
        for (int32_t i = 0; i < secondCount; ++i)
            index.push_back(second(i));
        return;
    }
    index.reserve(index.size() + static_cast<size_t>(firstCount) + static_cast<size_t>(secondCount));
    // Goes in before any comparison. First list 40, 80 and second list 0, 60 give 40, 0, 60, 80,
    // so the index can open with a later time than its second entry has.
    index.push_back(first(0));
    int32_t s = 0;
    for (int32_t f = 1; f < firstCount; ++f) {
        VQIndexEntry* entry = first(f);
        // The strict comparison is what puts the first list's entry ahead on equal timestamps.
        while (s < secondCount && second(s)->timestamp < entry->timestamp)
            index.push_back(second(s++));
        index.push_back(entry);
    }
    while (s < secondCount)
        index.push_back(second(s++));
}

} // namespace

// --- table ---

VQIndexEntry* VQPlayerSplitterIndexBase::NewEntry()
{
    // Each entry has its own allocation, so the pointer handed out stays valid while entries_
    // grows. If push_back throws, the local still owns the entry and frees it.
    std::unique_ptr<VQIndexEntry> entry(new (std::nothrow) VQIndexEntry);
    if (!entry)
        return nullptr;
    try {
        entries_.push_back(std::move(entry));
    } catch (...) {
        return nullptr;
    }
    return entries_.back().get();
}

// Callers may keep pointers into the block: growing blocks moves only the owning pointers, not the
// arrays.
VQIndexEntry* VQPlayerSplitterIndexBase::NewEntryBlock(int32_t count)
{
    if (count <= 0)
        return nullptr;
    std::unique_ptr<VQIndexEntry[]> block(new (std::nothrow) VQIndexEntry[static_cast<size_t>(count)]);
    if (!block)
        return nullptr;
    try {
        blocks.push_back(std::move(block));
    } catch (...) {
        return nullptr;
    }
    return blocks.back().get();
}

void VQPlayerSplitterIndexBase::FreeEntries()
{
    // index only borrows its pointers from the two owners below, so it is emptied first. Pointers
    // kept elsewhere, such as a track's own list, are dead after this call.
    index.clear();
    entries_.clear();
    blocks.clear();
}

// --- frame assembly ---

VQPlayerSplitterIndexAllFrame::~VQPlayerSplitterIndexAllFrame()
{
    VQPlayerSplitterIndexAllFrame::Close();
}

void VQPlayerSplitterIndexAllFrame::applyKeyPrefix(VQIndexEntry* entry)
{
    // The bytes decide over the container: a nonzero answer replaces the type in the table, and
    // later key-frame searches see the new value. A 0 keeps the type the container gave. This has
    // to precede the key test below.
    if (classify) {
        const int32_t type = classify(readBuffer.data, readBuffer.len);
        if (type != 0)
            entry->type = static_cast<uint16_t>(type);
    }
    if (entry->type != kVQFrameKey || keyPrefix.len == 0)
        return;
    PrefixKeyFrame(readBuffer.View(), keyPrefix.View(), &assembly);
}

void VQPlayerSplitterIndexAllFrame::convertToStartCodes(VQIndexEntry* entry)
{
    const auto convert = mediaFormat.video.codec == kVQCodecH265 ? LengthPrefixedH265ToStartCodes
                                                                 : LengthPrefixedToStartCodes;
    // The converter also returns the frame's type, which is stored in the table just as
    // applyKeyPrefix does.
    entry->type = static_cast<uint16_t>(
        convert(readBuffer.View(), nalLengthSize, keyPrefix.View(), entry->type, &assembly));
}

void VQPlayerSplitterIndexAllFrame::buildFrame(int32_t i, VQFrame* frame, bool read)
{
    VQIndexEntry* entry = index[static_cast<size_t>(i)];
    // Emptied for each frame, because a length above 0 is the sign below that the frame was
    // rebuilt and that assembly, not readBuffer, is the payload.
    assembly.len = 0;
    const VQBuffer* payload = &readBuffer;
    if (read && entry->type != kVQFrameAudio) {
        if (nalLengthSize != 0)
            convertToStartCodes(entry);
        else
            applyKeyPrefix(entry);
        if (assembly.len > 0)
            payload = &assembly;
    }
    frame->flags = 0;
    frame->position = i;
    // The size in the file, which differs from the payload's length once a prefix, stripped bytes
    // or start codes are added.
    frame->storedSize = entry->size;
    frame->tag = static_cast<int32_t>(entry->ordinal);
    frame->packet.type = entry->type;
    frame->packet.timestamp = entry->timestamp;
    // editCut, endCut and skip share the same bytes of the entry, so each is passed on only when
    // the splitter has declared that meaning; otherwise a skip would be taken for a cut.
    frame->packet.editCut = editCuts ? entry->editCut : 0;
    frame->packet.endCut = endCuts ? entry->endCut : 0;
    frame->format = entry->type == kVQFrameKey ? &mediaFormat : nullptr;
    // A described frame carries no bytes.
    frame->packet.payload = read ? payload->View() : VQData{};
    frame->raw = read ? readBuffer.View() : VQData{};
    frame->formatBytes = VQData{};
    frame->captureTime.year = 2000;
}

// Restores the stripped header in front of the stored bytes. The bounds test subtracts the size
// from the file's length, since offset + size could overflow: with 1000 bytes in the file, a
// 300-byte frame at 800 fails because 800 > 700.
int32_t VQPlayerSplitterIndexAllFrame::fetchEntry(const VQIndexEntry& entry)
{
    // A size from the file is checked against the file before the buffer
    // grows for it; a frame past the end is a short read.
    if (entry.size > readBuffer.capacity && (entry.offset < 0 || entry.offset > source->GetSize() - entry.size))
        return E_VQ_END;
    source->SeekTo(entry.offset);
    const VQBuffer& stripped = entry.type == kVQFrameAudio ? audioStrippedHeader : videoStrippedHeader;
    // Tested by subtraction, as the sum of the two lengths may not fit 32 bits.
    if (entry.size > INT32_MAX - stripped.len || !readBuffer.Alloc(stripped.len + entry.size))
        return E_VQ_NOMEM;
    if (stripped.len > 0)
        std::memcpy(readBuffer.data, stripped.data, static_cast<size_t>(stripped.len));
    if (entry.size > 0 && source->Read(readBuffer.data + stripped.len, entry.size) < entry.size)
        return E_VQ_END;
    readBuffer.len = stripped.len + entry.size;
    return 0;
}

int32_t VQPlayerSplitterIndexAllFrame::readFrameAt(int32_t i, VQFrame* frame)
{
    // The range test comes first, so running off either end of the table is E_VQ_END even without
    // a source.
    if (i < 0 || i >= EntryCount())
        return E_VQ_END;
    if (!source || !frame)
        return E_VQ_FAIL;
    const VQIndexEntry* entry = index[static_cast<size_t>(i)];
    if (entry->size < 0)
        return E_VQ_END;
    const int32_t fetched = fetchEntry(*entry);
    if (fetched != 0)
        return fetched;
    buildFrame(i, frame, true);
    return 0;
}

// Needs no source, and reports the type as the table holds it at that moment; only a real read can
// correct it.
int32_t VQPlayerSplitterIndexAllFrame::describeFrameAt(int32_t i, VQFrame* frame)
{
    if (i < 0 || i >= EntryCount())
        return E_VQ_END;
    if (!frame)
        return E_VQ_FAIL;
    buildFrame(i, frame, false);
    return 0;
}

// --- stepping ---

int32_t VQPlayerSplitterIndexAllFrame::findKeyForward(int32_t from) const
{
    for (int32_t i = from < 0 ? 0 : from; i < EntryCount(); ++i) {
        if (index[static_cast<size_t>(i)]->type == kVQFrameKey)
            return i;
    }
    return -1;
}

int32_t VQPlayerSplitterIndexAllFrame::findKeyBackward(int32_t from) const
{
    for (int32_t i = from >= EntryCount() ? EntryCount() - 1 : from; i >= 0; --i) {
        if (index[static_cast<size_t>(i)]->type == kVQFrameKey)
            return i;
    }
    return -1;
}

int32_t VQPlayerSplitterIndexAllFrame::ReadNextFrame(VQFrame* frame)
{
    const int32_t result = readFrameAt(cursor, frame);
    if (result != 0) {
        // A failed read also ends the forward pass: the cursor goes behind the last frame, and
        // further calls give E_VQ_END until something moves it.
        cursor = EntryCount();
        return result;
    }
    ++cursor;
    return 0;
}

// Moves the cursor on and reads the bytes exactly as ReadNextFrame does; a caller that wants the
// frame again has to step back.
int32_t VQPlayerSplitterIndexAllFrame::PeekNextFrame(VQFrame* frame)
{
    return ReadNextFrame(frame);
}

int32_t VQPlayerSplitterIndexAllFrame::frameAt(int32_t i, VQFrame* frame, bool read)
{
    return read ? readFrameAt(i, frame) : describeFrameAt(i, frame);
}

int32_t VQPlayerSplitterIndexAllFrame::landOnKey(int32_t key, int32_t limit, VQFrame* frame,
                                                 bool read)
{
    if (key < 0) {
        cursor = limit;
        return E_VQ_END;
    }
    // The cursor rests on the key frame, not behind it, so ReadNextFrame returns this frame next
    // and a forward key search from here finds it again.
    cursor = key;
    return frameAt(key, frame, read);
}

// The frame taken becomes the next one to read: from cursor 3 it gives frame 2 and leaves the
// cursor at 2. Any failure, a failed read in mid-file included, sends the cursor to 0.
int32_t VQPlayerSplitterIndexAllFrame::stepBack(VQFrame* frame, bool read)
{
    --cursor;
    const int32_t result = frameAt(cursor, frame, read);
    if (result != 0)
        cursor = 0;
    return result;
}

int32_t VQPlayerSplitterIndexAllFrame::ReadNextKeyFrame(VQFrame* frame)
{
    return landOnKey(findKeyForward(cursor), EntryCount(), frame, true);
}

int32_t VQPlayerSplitterIndexAllFrame::FindNextKeyFrame(VQFrame* frame)
{
    return landOnKey(findKeyForward(cursor), EntryCount(), frame, false);
}

int32_t VQPlayerSplitterIndexAllFrame::ReadPrevFrame(VQFrame* frame)
{
    return stepBack(frame, true);
}

int32_t VQPlayerSplitterIndexAllFrame::PeekPrevFrame(VQFrame* frame)
{
    return stepBack(frame, false);
}

int32_t VQPlayerSplitterIndexAllFrame::ReadPrevKeyFrame(VQFrame* frame)
{
    // Starting one before the cursor leaves out the key frame the cursor rests on, so repeated
    // calls walk towards the start.
    return landOnKey(findKeyBackward(cursor - 1), 0, frame, true);
}

int32_t VQPlayerSplitterIndexAllFrame::FindPrevKeyFrame(VQFrame* frame)
{
    return landOnKey(findKeyBackward(cursor - 1), 0, frame, false);
}

int32_t VQPlayerSplitterIndexAllFrame::SkipFrame(VQFrame*)
{
    const int32_t n = EntryCount();
    // Stepping over the last frame already counts as the end: with 5 frames, cursor 3 goes to 4
    // with result 0, and cursor 4 goes to 5 with E_VQ_END.
    if (cursor >= n - 1) {
        cursor = n;
        return E_VQ_END;
    }
    ++cursor;
    return 0;
}

int32_t VQPlayerSplitterIndexAllFrame::SetPosition(int64_t position)
{
    const int32_t n = EntryCount();
    // Compared in 64 bits before the narrowing below, so a huge position lands at the end instead
    // of wrapping.
    if (position >= extent || position >= n)
        cursor = n;
    else
        cursor = position < 0 ? 0 : static_cast<int32_t>(position);
    return 0;
}

// --- seeking ---

int32_t VQPlayerSplitterIndexAllFrame::SeekTime(int64_t time)
{
    const int32_t n = EntryCount();
    if (n == 0)
        return 0;
    if (time <= index.front()->timestamp) {
        cursor = 0;
        return 0;
    }
    if (time >= index.back()->timestamp) {
        cursor = n;
        return 0;
    }
    int32_t hi = n - 1;
    int32_t lo = 0;
    int32_t mid = hi / 2;
    // Bisection over timestamps, which relies on the index being in time order. A gap of 3 or more
    // between lo and hi puts mid strictly between them, so each turn narrows the range. With
    // frames every 40 ms from 0 to 360 and time 130, mid goes 4 (160), then 2 (80), and the loop
    // stops with lo 2 and hi 4.
    while (index[static_cast<size_t>(mid)]->timestamp != time) {
        if (index[static_cast<size_t>(mid)]->timestamp > time)
            hi = mid;
        else
            lo = mid;
        if (hi - lo < 3)
            break;
        mid = (hi + lo) / 2;
    }
    cursor = mid;
    VQFrame scratch;
    VQFramePrepare(&scratch);
    // Moves the cursor itself, searching back from the entry before mid; scratch only receives a
    // description, so no frame is read while seeking.
    if (FindPrevKeyFrame(&scratch) != 0)
        cursor = 0;
    return 0;
}

// --- table lifetime ---

int32_t VQPlayerSplitterIndexAllFrame::Close()
{
    FreeEntries();
    // fetchEntry puts these bytes in front of each frame, so they must not carry over to another
    // file.
    videoStrippedHeader.len = 0;
    audioStrippedHeader.len = 0;
    return 0;
}

void VQPlayerSplitterIndexAllFrame::MergeStreamIndexes(const std::vector<VQIndexEntry*>* first,
                                                       const std::vector<VQIndexEntry*>* second)
{
    const int32_t firstCount = first ? static_cast<int32_t>(first->size()) : 0;
    const int32_t secondCount = second ? static_cast<int32_t>(second->size()) : 0;
    try {
        mergeInto(index, firstCount, [&](int32_t i) { return (*first)[static_cast<size_t>(i)]; },
                  secondCount, [&](int32_t i) { return (*second)[static_cast<size_t>(i)]; });
    } catch (...) {
        // Out of memory: the index keeps what was appended.
    }
}

void VQPlayerSplitterIndexAllFrame::MergeStreamIndexes(VQIndexEntry* first, int32_t firstCount,
                                                       VQIndexEntry* second, int32_t secondCount)
{
    if (!first)
        firstCount = 0;
    if (!second)
        secondCount = 0;
    try {
        // The index keeps the addresses of the array elements, so both arrays have to outlive it,
        // as those from NewEntryBlock do until FreeEntries.
        mergeInto(index, firstCount, [&](int32_t i) { return first + i; },
                  secondCount, [&](int32_t i) { return second + i; });
    } catch (...) {
    }
}
