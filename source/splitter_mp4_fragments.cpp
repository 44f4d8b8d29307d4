// The MP4 splitter's movie fragments: 'trex' defaults, each 'moof' with its
// track fragments and runs, the 'mfra' index of fragments, and their entries.
#include "source/splitter_mp4.h"

#include "source/mp4_box_reading.h"

#include <algorithm>

using namespace vqmp4;

namespace {

constexpr uint32_t kBoxMfra = boxType("mfra");
constexpr uint32_t kBoxTfra = boxType("tfra");
constexpr uint32_t kBoxMfro = boxType("mfro");
constexpr int64_t kMfroSize = 16;

// Track run flags and sample flags of the movie fragments.
constexpr uint32_t kTfhdBaseDataOffset = 0x1;
constexpr uint32_t kTfhdDescriptionIndex = 0x2;
constexpr uint32_t kTfhdDefaultDuration = 0x8;
constexpr uint32_t kTfhdDefaultSize = 0x10;
constexpr uint32_t kTfhdDefaultFlags = 0x20;
constexpr uint32_t kTfhdBaseIsMoof = 0x20000;
constexpr uint32_t kTrunDataOffset = 0x1;
constexpr uint32_t kTrunFirstFlags = 0x4;
constexpr uint32_t kTrunDuration = 0x100;
constexpr uint32_t kTrunSize = 0x200;
constexpr uint32_t kTrunFlags = 0x400;
constexpr uint32_t kTrunCompositionOffset = 0x800;
constexpr uint32_t kSampleNonSync = 0x10000;

} // namespace

VQMp4Track* VQPlayerSplitterMP4::trackById(uint32_t id)
{
    for (const auto& t : tracks) {
        if (t->trackId == id)
            return t.get();
    }
    return nullptr;
}

// 'trex': track_ID, default description index, duration, size and flags.
bool VQPlayerSplitterMP4::readTrackExtends(VQBufferedReader& reader, const Box& box)
{
    BoxFields f(reader, box.end);
    uint32_t versionFlags = 0;
    uint32_t id = 0;
    uint32_t description = 0;
    VQMp4Track scratch;
    if (!f.U32(&versionFlags) || !f.U32(&id))
        return false;
    VQMp4Track* track = trackById(id);
    if (!track)
        track = &scratch;
    return f.U32(&description) && f.U32(&track->defaultDuration) && f.U32(&track->defaultSize) &&
           f.U32(&track->defaultFlags);
}

// 'tfhd': the track and the values its runs take when they give none.
bool VQPlayerSplitterMP4::readTrackFragmentHeader(VQBufferedReader& reader, const Box& box)
{
    BoxFields f(reader, box.end);
    FragmentState& s = fragment_;
    uint32_t id = 0;
    if (!f.U32(&s.flags) || !f.U32(&id))
        return false;
    s.flags &= 0xFFFFFF;
    s.track = trackById(id);
    if (!s.track)
        return true; // a track the movie does not declare: its runs are passed over
    s.defaultDuration = s.track->defaultDuration;
    s.defaultSize = s.track->defaultSize;
    s.defaultFlags = s.track->defaultFlags;
    uint64_t base = 0;
    uint32_t description = 0;
    if ((s.flags & kTfhdBaseDataOffset) && !f.U64(&base))
        return false;
    if ((s.flags & kTfhdDescriptionIndex) && !f.U32(&description))
        return false;
    if ((s.flags & kTfhdDefaultDuration) && !f.U32(&s.defaultDuration))
        return false;
    if ((s.flags & kTfhdDefaultSize) && !f.U32(&s.defaultSize))
        return false;
    if ((s.flags & kTfhdDefaultFlags) && !f.U32(&s.defaultFlags))
        return false;
    // The data of a run without its own offset starts at the base: the
    // declared one, the 'moof' (also for the first track fragment), or where
    // the data of the track fragment before ended.
    if (s.flags & kTfhdBaseDataOffset)
        s.baseOffset = base > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(base);
    else if ((s.flags & kTfhdBaseIsMoof) || s.firstTraf)
        s.baseOffset = s.moofStart;
    else
        s.baseOffset = s.nextDataOffset;
    s.nextDataOffset = s.baseOffset;
    if (s.track->fragmentSamples.empty() && s.track->fragmentDecodeTime == 0) {
        // Fragments continue the movie's own samples.
        unsigned __int128 end = 0;
        for (const VQMp4TimePair& p : s.track->timeToSample)
            end += static_cast<unsigned __int128>(p.count) * p.value;
        s.track->fragmentDecodeTime = static_cast<uint64_t>(clampTime(end));
    }
    return true;
}

bool VQPlayerSplitterMP4::readDecodeTime(VQBufferedReader& reader, const Box& box)
{
    BoxFields f(reader, box.end);
    uint32_t versionFlags = 0;
    if (!f.U32(&versionFlags) || !f.Time(static_cast<uint8_t>(versionFlags >> 24), &fragment_.decodeTime))
        return false;
    fragment_.haveDecodeTime = true;
    return true;
}

// 'trun': sample count, data offset, first sample's flags, then per sample
// the duration, size, flags and composition offset the run's flags name.
bool VQPlayerSplitterMP4::readTrackRun(VQBufferedReader& reader, const Box& box)
{
    FragmentState& s = fragment_;
    if (!s.track)
        return true;
    VQMp4Track& track = *s.track;
    BoxFields f(reader, box.end);
    uint32_t versionFlags = 0;
    uint32_t count = 0;
    if (!f.U32(&versionFlags) || !f.U32(&count))
        return false;
    const uint32_t flags = versionFlags & 0xFFFFFF;
    uint32_t dataOffset = 0;
    uint32_t firstFlags = 0;
    if ((flags & kTrunDataOffset) && !f.U32(&dataOffset))
        return false;
    if ((flags & kTrunFirstFlags) && !f.U32(&firstFlags))
        return false;
    int64_t at = (flags & kTrunDataOffset)
                     ? s.baseOffset + static_cast<int64_t>(static_cast<int32_t>(dataOffset))
                     : s.nextDataOffset;
    const int64_t rowBytes = 4 * (((flags & kTrunDuration) != 0) + ((flags & kTrunSize) != 0) +
                                  ((flags & kTrunFlags) != 0) + ((flags & kTrunCompositionOffset) != 0));
    if (static_cast<int64_t>(count) * rowBytes > f.Left())
        return false;
    // Without per-sample values the count alone could claim billions of
    // samples: they must fit in the file.
    if (rowBytes == 0 && static_cast<int64_t>(count) * std::max<uint32_t>(s.defaultSize, 1) > reader.Size())
        return false;
    // Runs may share their data: all fragments' samples together are held to
    // one per two bytes of the file, far more than real files have.
    fragmentSampleTotal_ += count;
    if (fragmentSampleTotal_ > static_cast<uint64_t>(reader.Size() / 2) + 1024 ||
        track.fragmentSamples.size() + count > static_cast<uint64_t>(INT32_MAX))
        return false;
    if (s.haveDecodeTime) {
        track.fragmentDecodeTime = s.decodeTime;
        s.haveDecodeTime = false;
    }
    track.fragmentSamples.reserve(track.fragmentSamples.size() + count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t duration = s.defaultDuration;
        uint32_t size = s.defaultSize;
        uint32_t sampleFlags = i == 0 && (flags & kTrunFirstFlags) ? firstFlags : s.defaultFlags;
        uint32_t offset = 0;
        if ((flags & kTrunDuration) && !f.U32(&duration))
            return false;
        if ((flags & kTrunSize) && !f.U32(&size))
            return false;
        if ((flags & kTrunFlags) && !f.U32(&sampleFlags))
            return false;
        if ((flags & kTrunCompositionOffset) && !f.U32(&offset))
            return false;
        VQMp4FragmentSample sample;
        sample.offset = at;
        sample.size = size;
        sample.decodeTime = track.fragmentDecodeTime;
        sample.compositionOffset = compositionOffset(offset);
        sample.sync = (sampleFlags & kSampleNonSync) == 0;
        track.fragmentSamples.push_back(sample);
        at = at > INT64_MAX - size ? INT64_MAX : at + size;
        track.fragmentDecodeTime += duration;
    }
    s.nextDataOffset = at;
    return true;
}

// The fragments the walk did not reach (it stops at a damaged box) are found
// through the movie fragment random access box at the end of the file: its
// 'mfro' gives the 'mfra' size, each 'tfra' entry a 'moof' offset.
bool VQPlayerSplitterMP4::readFragmentRandomAccess(VQBufferedReader& reader)
{
    if (lastMoof_ < 0 || reader.Size() < kMfroSize)
        return true;
    reader.SeekTo(reader.Size() - kMfroSize);
    uint32_t size = 0;
    uint32_t type = 0;
    uint32_t versionFlags = 0;
    uint32_t mfraSize = 0;
    if (!reader.ReadBE32(&size) || !reader.ReadBE32(&type) || !reader.ReadBE32(&versionFlags) ||
        !reader.ReadBE32(&mfraSize) || size != kMfroSize || type != kBoxMfro || mfraSize > reader.Size())
        return true;
    reader.SeekTo(reader.Size() - mfraSize);
    Box mfra;
    if (!readBoxHeader(reader, &mfra) || mfra.type != kBoxMfra || mfra.end != reader.Size())
        return true;
    std::vector<int64_t> moofs;
    scanEntryBoxes(reader, mfra.end, [&](uint32_t childType, int64_t bodyStart, int64_t end) {
        if (childType != kBoxTfra)
            return true;
        reader.SeekTo(bodyStart);
        BoxFields f(reader, end);
        uint32_t vf = 0;
        uint32_t id = 0;
        uint32_t lengths = 0;
        uint32_t count = 0;
        if (!f.U32(&vf) || !f.U32(&id) || !f.U32(&lengths) || !f.U32(&count))
            return true;
        const uint8_t version = static_cast<uint8_t>(vf >> 24);
        const int64_t numbers = ((lengths >> 4) & 3) + 1 + ((lengths >> 2) & 3) + 1 + (lengths & 3) + 1;
        const int64_t row = (version == 1 ? 16 : 8) + numbers;
        if (static_cast<int64_t>(count) * row > f.Left())
            return true;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t time = 0;
            uint64_t offset = 0;
            if (!f.Time(version, &time) || !f.Time(version, &offset) || !f.Skip(numbers))
                return true;
            if (offset > static_cast<uint64_t>(lastMoof_) && offset < static_cast<uint64_t>(mfra.start))
                moofs.push_back(static_cast<int64_t>(offset));
        }
        return true;
    });
    std::sort(moofs.begin(), moofs.end());
    moofs.erase(std::unique(moofs.begin(), moofs.end()), moofs.end());
    for (int64_t at : moofs) {
        reader.SeekTo(at);
        Box moof;
        if (!readBoxHeader(reader, &moof) || moof.type != kBoxMoof || moof.end < moof.bodyStart ||
            moof.end > reader.Size())
            continue;
        if (!handle(reader, Container::File, moof))
            return false;
    }
    return true;
}

// Entries of the movie fragments' samples, after those of the sample tables.
void VQPlayerSplitterMP4::fillFragmentEntries(VQMp4Track& t, VQIndexEntry* e)
{
    const int64_t scale = t.timescale != 0 ? t.timescale : 1000;
    for (const VQMp4FragmentSample& sample : t.fragmentSamples) {
        e->offset = sample.offset;
        e->size = sample.size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sample.size);
        const __int128 time =
            (static_cast<__int128>(sample.decodeTime) + sample.compositionOffset) * 1000 / scale;
        e->timestamp = time < 0 ? 0 : clampTime(static_cast<unsigned __int128>(time));
        e->type = t.handlerType == kHandlerSound   ? kVQFrameAudio
                  : t.handlerType != kHandlerVideo ? 0
                  : sample.sync                    ? kVQFrameKey
                                                   : kVQFramePredicted;
        ++e;
    }
}
