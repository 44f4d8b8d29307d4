// The Matroska splitter: EBML walk, track entries, blocks with their lacing,
// track choice and H.264 / MPEG-4 frame handling.
#include "source/splitter_mkv.h"

#include "codec/avc_config.h"
#include "codec/frame_classify.h"
#include "codec/h264_sps.h"
#include "codec/h265_headers.h"
#include "codec/hevc_config.h"
#include "foundation/codec_id.h"
#include "source/ebml_reader.h"
#include "source/splitter_avi.h"

#include <cmath>
#include <cstring>

namespace {

// Ids are written with their length-marker bits kept, the form the Matroska specification uses,
// and are compared directly with what EbmlReadId delivers.
constexpr uint32_t kIdEbml = 0x1A45DFA3;
constexpr uint32_t kIdSegment = 0x18538067;
constexpr uint32_t kIdSeekHead = 0x114D9B74;
constexpr uint32_t kIdInfo = 0x1549A966;
constexpr uint32_t kIdTracks = 0x1654AE6B;
constexpr uint32_t kIdCluster = 0x1F43B675;
constexpr uint32_t kIdCues = 0x1C53BB6B;
constexpr uint32_t kIdChapters = 0x1043A770;
constexpr uint32_t kIdTags = 0x1254C367;
constexpr uint32_t kIdAttachments = 0x1941A469;
constexpr uint32_t kIdTimecodeScale = 0x2AD7B1;
constexpr uint32_t kIdTrackEntry = 0xAE;
constexpr uint32_t kIdTrackNumber = 0xD7;
constexpr uint32_t kIdTrackType = 0x83;
constexpr uint32_t kIdCodecId = 0x86;
constexpr uint32_t kIdCodecPrivate = 0x63A2;
constexpr uint32_t kIdDefaultDuration = 0x23E383;
constexpr uint32_t kIdVideo = 0xE0;
constexpr uint32_t kIdPixelWidth = 0xB0;
constexpr uint32_t kIdPixelHeight = 0xBA;
constexpr uint32_t kIdAudio = 0xE1;
constexpr uint32_t kIdSamplingFrequency = 0xB5;
constexpr uint32_t kIdChannels = 0x9F;
constexpr uint32_t kIdBitDepth = 0x6264;
constexpr uint32_t kIdContentEncodings = 0x6D80;
constexpr uint32_t kIdContentEncoding = 0x6240;
constexpr uint32_t kIdContentCompression = 0x5034;
constexpr uint32_t kIdContentCompAlgo = 0x4254;
constexpr uint32_t kIdContentCompSettings = 0x4255;
constexpr uint32_t kIdTimecode = 0xE7;
constexpr uint32_t kIdSimpleBlock = 0xA3;
constexpr uint32_t kIdBlockGroup = 0xA0;
constexpr uint32_t kIdBlock = 0xA1;
constexpr uint32_t kIdReferenceBlock = 0xFB;
constexpr uint32_t kIdDiscardPadding = 0x75A2;
constexpr uint32_t kIdPosition = 0xA7;
constexpr uint32_t kIdPrevSize = 0xAB;

constexpr uint32_t kTrackVideo = 1;
constexpr uint32_t kTrackAudio = 2;

// Bits of a block's flags byte. The key bit counts for a SimpleBlock only; a Block in a group gets
// its key state from the group.
constexpr uint8_t kBlockKey = 0x80;
constexpr uint8_t kLacingMask = 0x06;
constexpr uint8_t kLacingXiph = 0x02;
constexpr uint8_t kLacingFixed = 0x04;
constexpr uint8_t kLacingEbml = 0x06;
// The lace's count is one byte holding the number of frames less one, so 255 stands for 256, the
// largest lace possible.
constexpr int32_t kMaxLacedFrames = 256;

// The one compression method undone here: the settings hold the bytes cut from the front of each
// frame, and fetchEntry puts them back.
constexpr uint32_t kCompressionHeaderStripping = 3;
constexpr int64_t kNanosecondsPerMillisecond = 1000000;

// Ids are compared whole unless prefix is set, so "A_AAC/MPEG4/LC/SBR" is matched by its beginning
// while plain "A_AAC" needs an exact match.
struct CodecName {
    const char* id;
    uint32_t codec;
    bool prefix = false; // the id starts with this text
};

constexpr CodecName kCodecs[] = {
    {"V_MPEG4/ISO/AVC", kVQCodecH264},
    {"V_MPEGH/ISO/HEVC", kVQCodecH265},
    {"V_MPEG4/ISO/ASP", kVQCodecMPG4},
    {"V_MPEG4/ISO/AP", kVQCodecMPG4},
    {"V_MPEG4/ISO/SP", kVQCodecMPG4},
    {"V_MPEG4/MS/V3", kVQCodecMP43},
    {"V_MJPEG", kVQCodecMJPG},
    {"V_MPEG1", kVQCodecMPG1},
    {"V_MPEG2", kVQCodecMPG2},
    {"V_VP8", kVQCodecVP8},
    {"V_VP9", kVQCodecVP9},
    {"V_AV1", kVQCodecAV1},
    {"A_AAC", kVQCodecAAC},
    // Old writers name the AAC profile in the id and store no configuration.
    {"A_AAC/MPEG2/", kVQCodecAAC, true},
    {"A_AAC/MPEG4/", kVQCodecAAC, true},
    {"A_AC3", kVQCodecAC3},
    {"A_EAC3", kVQCodecEAC3},
    {"A_MPEG/L1", kVQCodecMPA},
    {"A_MPEG/L2", kVQCodecMPA},
    {"A_MPEG/L3", kVQCodecMPA},
    {"A_PCM/INT/LIT", kVQCodecPCM},
    {"A_FLAC", kVQCodecFLAC},
    {"A_OPUS", kVQCodecOpus},
    {"A_VORBIS", kVQCodecVorbis},
};

// Video For Windows and ACM tracks: CodecPrivate holds a BITMAPINFOHEADER
// or a WAVEFORMATEX, whose codec tag names the codec as in AVI.
constexpr const char* kVfwId = "V_MS/VFW/FOURCC";
constexpr const char* kAcmId = "A_MS/ACM";
constexpr int32_t kBitmapInfoSize = 40;
constexpr int32_t kWaveFormatSize = 18;

// The codec of a track. An id without an entry gives the four characters
// after its kind ("V_THEORA" gives 'THEO'), which no decoder takes, so that
// a refusal can name the codec.
uint32_t codecFromId(const std::string& id, const VQBuffer& codecPrivate)
{
    const uint8_t* p = codecPrivate.data;
    if (id == kVfwId && codecPrivate.len >= kBitmapInfoSize) {
        // The compression field of a BITMAPINFOHEADER, at byte 16 and little-endian; the length
        // test above covers the whole header.
        const uint32_t compression = p[16] | (static_cast<uint32_t>(p[17]) << 8) |
                                     (static_cast<uint32_t>(p[18]) << 16) |
                                     (static_cast<uint32_t>(p[19]) << 24);
        return VQAviVideoCodecOf(0, compression);
    }
    if (id == kAcmId && codecPrivate.len >= kWaveFormatSize)
        return VQAviAudioCodecOf(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    for (const CodecName& c : kCodecs) {
        if (c.prefix ? id.rfind(c.id, 0) == 0 : id == c.id)
            return c.codec;
    }
    // At least one character has to follow the kind letter and underscore, or there is nothing to
    // build a code from.
    if (id.size() < 3 || id[1] != '_')
        return kVQCodecNone;
    uint32_t codec = 0;
    // Packs characters 2 to 5 with the first in the top byte. A short id is filled with spaces, so
    // "V_AB" gives 0x41422020, and unprintable characters become '?', which keeps the code fit for
    // a message.
    for (size_t i = 2; i < 6; ++i) {
        const char ch = i < id.size() ? id[i] : ' ';
        codec = (codec << 8) | static_cast<uint8_t>(ch >= 0x20 && ch < 0x7F ? ch : '?');
    }
    return codec;
}

// The AudioSpecificConfig of a legacy AAC id (its profile), for the
// track's rate and channels: object type, frequency index, channel
// configuration; SBR adds the explicit extension at twice the rate.
void legacyAacConfig(const std::string& id, double rate, uint32_t channels, VQBuffer* config)
{
    static constexpr int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                         22050, 16000, 12000, 11025, 8000,  7350};
    // Takes the first rate of the falling table that r reaches within 2 percent: 44000 is below
    // 47040 (98 percent of 48000) but above 43218 (98 percent of 44100), so the index is 4. A rate
    // below all of them ends at 12.
    auto rateIndex = [](double r) {
        int32_t i = 0;
        while (i < 12 && r < kRates[i] * 0.98)
            ++i;
        return i;
    };
    // The AAC object type, with LC (2) for an id that names none of the other three profiles.
    const uint32_t type = id.find("/MAIN") != std::string::npos  ? 1
                          : id.find("/SSR") != std::string::npos ? 3
                          : id.find("/LTP") != std::string::npos ? 4
                                                                 : 2;
    const int32_t index = rateIndex(rate);
    // The field for the channel configuration gets a value from 0 to 7; a larger count is written
    // as 0, which in AAC means the layout is described elsewhere.
    const uint32_t layout = channels > 7 ? 0 : channels;
    // Five bits of type, four of index, four of layout. LC (2) at 44100 (index 4) in stereo gives
    // 0x12, 0x10. With SBR at 22050 (index 7) the first two bytes are 0x13, 0x90, and the last is
    // 0x80 | (4 << 3) = 0xA0 for the doubled rate.
    uint8_t bytes[5] = {static_cast<uint8_t>((type << 3) | (index >> 1)),
                        static_cast<uint8_t>(((index & 1) << 7) | (layout << 3)), 0x56, 0xE5,
                        static_cast<uint8_t>(0x80 | (rateIndex(rate * 2) << 3))};
    const bool sbr = id.find("SBR") != std::string::npos;
    config->Assign(bytes, sbr ? 5 : 2);
}

// How far up the element tree an id belongs: 0 top level, 1 a Segment's
// child, 2 a Cluster's or Tracks' child; -1 for any other id. A master of
// unknown size ends where an element of its own level or above begins.
int32_t elementLevel(uint32_t id)
{
    switch (id) {
    case kIdEbml:
    case kIdSegment:
        return 0;
    case kIdSeekHead:
    case kIdInfo:
    case kIdTracks:
    case kIdCluster:
    case kIdCues:
    case kIdChapters:
    case kIdTags:
    case kIdAttachments:
        return 1;
    case kIdTimecode:
    case kIdSimpleBlock:
    case kIdBlockGroup:
    case kIdPosition:
    case kIdPrevSize:
    case kIdTrackEntry:
        return 2;
    default:
        return -1;
    }
}

} // namespace

// Levels on the same scale as elementLevel, for the comparison in walk. A Cluster of unknown size
// (1) ends at the next Cluster or Cues (1) but not at a SimpleBlock (2). File is -1, below what
// any id can have. Masters of level 3 and deeper end at any id that elementLevel knows.
int32_t VQPlayerSplitterMKV::masterLevel(Master master)
{
    switch (master) {
    case Master::File:
        return -1;
    case Master::Segment:
        return 0;
    case Master::Info:
    case Master::Tracks:
    case Master::Cluster:
        return 1;
    case Master::TrackEntry:
    case Master::BlockGroup:
        return 2;
    case Master::Video:
    case Master::Audio:
    case Master::ContentEncodings:
        return 3;
    case Master::ContentEncoding:
        return 4;
    case Master::ContentCompression:
        return 5;
    }
    return 3;
}

namespace {

// Times are never negative in the index and saturate at the top instead of wrapping.
int64_t clampToInt64(__int128 value)
{
    if (value < 0)
        return 0;
    return value > static_cast<__int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

} // namespace

// One element header as read. size is what the file declares, while end is the limit the walk
// settled on; walk also sets unknown for a Segment or Cluster that the file cuts short.
struct VQPlayerSplitterMKV::Element {
    uint32_t id = 0;
    uint64_t size = 0;
    bool unknown = false;
    int64_t bodyStart = 0;
    int64_t end = 0; // the body's end; the parent's end for an unknown size
};

// A block whose header is read but whose frames are not indexed yet. Blocks of a group wait in
// this form because a ReferenceBlock, which decides the key state, may come after the Block.
struct VQPlayerSplitterMKV::PendingBlock {
    VQMkvTrack* track = nullptr;
    int16_t relativeTime = 0;
    uint8_t flags = 0;
    int64_t dataStart = 0; // after the block header
    int64_t dataEnd = 0;
};

VQPlayerSplitterMKV::~VQPlayerSplitterMKV()
{
    VQPlayerSplitterMKV::Close();
}

int32_t VQPlayerSplitterMKV::Open()
{
    if (!source || !source->IsOpen())
        return E_VQ_FAIL;
    // Tells buildFrame to pass the entries' shared bytes on as endCut.
    endCuts = true;
    try {
        VQBufferedReader reader(source.get());
        reader.SeekTo(source->GetPosition());
        uint32_t id = 0;
        uint64_t size = 0;
        bool unknown = false;
        // The file has to begin with a whole EBML header of known size; its content is skipped
        // unread.
        if (!EbmlReadId(reader, &id) || id != kIdEbml || !EbmlReadSize(reader, &size, &unknown) ||
            unknown || size > static_cast<uint64_t>(reader.Remaining()))
            return E_VQ_FAIL;
        reader.Skip(static_cast<int64_t>(size));
        int64_t stoppedAt = 0;
        // One pass over the file fills tracks, and each track's own list of entries. The index
        // stays empty until chooseTracks merges the chosen lists, which needs all blocks to have
        // been seen.
        if (!walk(reader, Master::File, reader.Size(), false, &stoppedAt))
            return E_VQ_FAIL;
        chooseTracks();
    } catch (...) {
        // Out of memory while building the records.
        return E_VQ_FAIL;
    }
    // A file without frames in a chosen track is refused, which also makes back() below valid.
    if (index.empty())
        return E_VQ_FAIL;
    // The time of the last entry in milliseconds; the length of that last frame is not added.
    duration = index.back()->timestamp;
    extent = EntryCount();
    opened = 1;
    return 0;
}

// Walks the children of one master from the reader's position and passes each to handle, which
// calls walk again for nested masters. False aborts the whole Open; true means the master ended,
// by its size, by an element that belongs further up, or by one that does not fit. stoppedAt then
// tells the caller where to go on.
bool VQPlayerSplitterMKV::walk(VQBufferedReader& reader, Master master, int64_t end,
                               bool endUnknown, int64_t* stoppedAt)
{
    int64_t at = reader.Position();
    for (;;) {
        *stoppedAt = at;
        if (at >= end)
            return true;
        // handle may leave the reader anywhere inside the element or past its header, so each turn
        // seeks to the computed start.
        reader.SeekTo(at);
        Element e;
        if (!EbmlReadId(reader, &e.id) || !EbmlReadSize(reader, &e.size, &e.unknown)) {
            // A recording cut short inside an element header ends the walk of
            // a master that runs to the end of the file.
            return endUnknown && reader.Position() >= reader.Size();
        }
        // Only a master without a size of its own ends this way. stoppedAt still points at the
        // header just read, so the parent reads that element again as its own child. An id of
        // level -1 is taken as a child and does not end the master.
        if (endUnknown && master != Master::File) {
            const int32_t level = elementLevel(e.id);
            if (level >= 0 && level <= masterLevel(master))
                return true;
        }
        e.bodyStart = reader.Position();
        // Settles where the body ends. A size that fits is used as it is, and an unknown one
        // borrows the parent's end until the child's own walk finds the real place.
        if (e.unknown) {
            e.end = end;
        } else if (e.size <= static_cast<uint64_t>(end - e.bodyStart)) {
            e.end = e.bodyStart + static_cast<int64_t>(e.size);
        } else if (master == Master::File && e.id == kIdSegment) {
            // A recording cut short after its Segment's size was written:
            // read what the file holds, as of a Segment of unknown size.
            e.end = end;
            e.unknown = true;
        } else if (endUnknown && master == Master::Segment && e.id == kIdCluster) {
            // The last Cluster of a recording cut short: read what the file
            // holds of it.
            e.end = end;
            e.unknown = true;
        } else {
            // An element that runs past its parent ends this master without an error, so the
            // frames indexed up to here are kept.
            return true;
        }
        // The next sibling normally starts at the body's end; handle replaces this for a master of
        // unknown size.
        int64_t next = e.end;
        if (!handle(reader, master, e, &next))
            return false;
        at = next;
    }
}

// Dispatches on the parent and the id. An id without a case returns true, and walk then steps over
// its body; false comes from a failed read, an unusable block or lack of memory.
bool VQPlayerSplitterMKV::handle(VQBufferedReader& reader, Master master, const Element& e,
                                 int64_t* next)
{
    uint64_t value = 0;
    // A master of unknown size continues its parent where its own walk ended.
    auto walkInto = [&](Master child) {
        reader.SeekTo(e.bodyStart);
        int64_t stoppedAt = 0;
        if (!walk(reader, child, e.end, e.unknown, &stoppedAt))
            return false;
        // e.end was only the parent's end here. Without this the walk would jump there and miss
        // the siblings that follow, such as the next Cluster.
        if (e.unknown)
            *next = stoppedAt;
        return true;
    };
    switch (master) {
    case Master::File:
        return e.id == kIdSegment ? walkInto(Master::Segment) : true;
    case Master::Segment:
        if (e.id == kIdTracks)
            return walkInto(Master::Tracks);
        if (e.id == kIdCluster)
            return walkInto(Master::Cluster);
        if (e.id == kIdInfo)
            return walkInto(Master::Info);
        return true;
    case Master::Info:
        if (e.id == kIdTimecodeScale) {
            if (!EbmlReadUnsigned(reader, e.size, &value))
                return false;
            // A zero scale would bring all block times down to nothing, so the value held before
            // stays.
            if (value != 0)
                timecodeScale = value;
        }
        return true;
    case Master::Tracks:
        if (e.id != kIdTrackEntry)
            return true;
        {
            // The record joins the list before its children are walked, because the handlers for
            // the nested masters write to tracks.back(). Its index is its place in the list, which
            // becomes the entries' stream number.
            auto track = std::make_unique<VQMkvTrack>();
            track->index = static_cast<int32_t>(tracks.size());
            tracks.push_back(std::move(track));
        }
        return walkInto(Master::TrackEntry);
    case Master::TrackEntry:
        if (e.id == kIdVideo)
            return walkInto(Master::Video);
        if (e.id == kIdAudio)
            return walkInto(Master::Audio);
        if (e.id == kIdContentEncodings)
            return walkInto(Master::ContentEncodings);
        return handleTrackEntry(reader, e);
    case Master::ContentEncodings:
        return e.id == kIdContentEncoding ? walkInto(Master::ContentEncoding) : true;
    case Master::ContentEncoding:
        if (e.id != kIdContentCompression)
            return true;
        // The algorithm defaults to 0 (zlib) when the element is absent.
        tracks.back()->compressionAlgo = 0;
        return walkInto(Master::ContentCompression);
    case Master::ContentCompression:
        return handleCompression(reader, e);
    case Master::Video:
        return handleVideo(reader, e);
    case Master::Audio:
        return handleAudio(reader, e);
    case Master::Cluster:
        // Holds for all blocks read until the next Timecode, so a block gets the right time only
        // when its Cluster's Timecode comes before it.
        if (e.id == kIdTimecode)
            return EbmlReadUnsigned(reader, e.size, &clusterTime);
        if (e.id == kIdSimpleBlock) {
            PendingBlock block;
            // A SimpleBlock carries its own key flag and needs no neighbours, so it is indexed at
            // once.
            return readBlockHeader(reader, e, &block) && addBlock(reader, block, block.flags & kBlockKey);
        }
        if (e.id == kIdBlockGroup) {
            // A Block is a key frame when its group references no other block.
            std::vector<PendingBlock> blocks;
            // The nested walk reaches handle again with BlockGroup as the parent and collects
            // through this pointer. It refers to a local vector, so it is cleared as soon as the
            // walk returns.
            groupBlocks_ = &blocks;
            // Both values describe one group only; left standing, a reference in one group would
            // take the key state from the blocks of the next.
            groupHasReference_ = false;
            groupDiscardPadding_ = 0;
            const bool walked = walkInto(Master::BlockGroup);
            groupBlocks_ = nullptr;
            if (!walked)
                return false;
            // Runs after the whole group is walked, since only then is it certain that no
            // ReferenceBlock follows.
            for (const PendingBlock& block : blocks) {
                if (!addBlock(reader, block, !groupHasReference_))
                    return false;
            }
            // Comes after addBlock, because the cut is written into the entry that was added last
            // for this track.
            if (!blocks.empty())
                cutEnd(*blocks.back().track, groupDiscardPadding_);
        }
        return true;
    case Master::BlockGroup:
        if (e.id == kIdReferenceBlock)
            groupHasReference_ = true;
        if (e.id == kIdDiscardPadding) {
            // A signed integer of up to 8 bytes, in nanoseconds.
            if (e.size == 0 || e.size > 8)
                return true;
            uint64_t value = 0;
            if (!EbmlReadUnsigned(reader, e.size, &value))
                return false;
            // Extends the sign from the width stored: for one byte the shift is 56, so 0xFF
            // becomes -1 and 0x7F stays 127. cutEnd ignores a negative result.
            const int32_t unused = 64 - 8 * static_cast<int32_t>(e.size);
            groupDiscardPadding_ = static_cast<int64_t>(value << unused) >> unused;
        }
        if (e.id == kIdBlock && groupBlocks_) {
            PendingBlock block;
            if (!readBlockHeader(reader, e, &block))
                return false;
            groupBlocks_->push_back(block);
        }
        return true;
    }
    return true;
}

bool VQPlayerSplitterMKV::handleTrackEntry(VQBufferedReader& reader, const Element& e)
{
    // The record that handle added on entering this TrackEntry; fields arrive in file order, so
    // none of them may rely on another being set.
    VQMkvTrack& track = *tracks.back();
    uint64_t value = 0;
    switch (e.id) {
    case kIdTrackNumber:
        if (!EbmlReadUnsigned(reader, e.size, &value))
            return false;
        track.number = static_cast<uint32_t>(value);
        return true;
    case kIdTrackType:
        if (!EbmlReadUnsigned(reader, e.size, &value))
            return false;
        track.type = static_cast<uint32_t>(value);
        return true;
    case kIdDefaultDuration:
        if (!EbmlReadUnsigned(reader, e.size, &value))
            return false;
        track.defaultDuration = value;
        return true;
    case kIdCodecId:
        return EbmlReadString(reader, e.size, &track.codecId);
    case kIdCodecPrivate:
        // Checked before the allocation, so a damaged size cannot ask for more memory than the
        // parent element spans, and the casts below stay within 32 bits.
        if (e.size > static_cast<uint64_t>(e.end - e.bodyStart) || e.size > 0x7FFFFFFF)
            return false;
        if (!track.codecPrivate.Alloc(static_cast<int32_t>(e.size)) ||
            !reader.ReadExact(track.codecPrivate.data, static_cast<int32_t>(e.size)))
            return false;
        // Set only after the whole body is read, so len covers bytes that really came from the
        // file.
        track.codecPrivate.len = static_cast<int32_t>(e.size);
        return true;
    default:
        return true;
    }
}

// These sizes are the container's word; for H.264 and H.265 chooseTracks replaces them when it can
// read a sequence parameter set.
bool VQPlayerSplitterMKV::handleVideo(VQBufferedReader& reader, const Element& e)
{
    VQMkvTrack& track = *tracks.back();
    uint64_t value = 0;
    if (e.id != kIdPixelWidth && e.id != kIdPixelHeight)
        return true;
    if (!EbmlReadUnsigned(reader, e.size, &value))
        return false;
    (e.id == kIdPixelWidth ? track.width : track.height) = static_cast<uint32_t>(value);
    return true;
}

bool VQPlayerSplitterMKV::handleAudio(VQBufferedReader& reader, const Element& e)
{
    VQMkvTrack& track = *tracks.back();
    uint64_t value = 0;
    switch (e.id) {
    case kIdSamplingFrequency:
        // Kept as a floating-point number: cutEnd computes with the exact rate, while chooseTracks
        // narrows it to whole hertz for the format.
        return EbmlReadFloat(reader, e.size, &track.samplingFrequency);
    case kIdChannels:
        if (!EbmlReadUnsigned(reader, e.size, &value))
            return false;
        track.channels = static_cast<uint32_t>(value);
        return true;
    case kIdBitDepth:
        if (!EbmlReadUnsigned(reader, e.size, &value))
            return false;
        track.bitDepth = static_cast<uint32_t>(value);
        return true;
    default:
        return true;
    }
}

bool VQPlayerSplitterMKV::handleCompression(VQBufferedReader& reader, const Element& e)
{
    VQMkvTrack& track = *tracks.back();
    uint64_t value = 0;
    if (e.id == kIdContentCompAlgo) {
        if (!EbmlReadUnsigned(reader, e.size, &value))
            return false;
        // Clamped before narrowing, since a wide value could otherwise turn into a method that is
        // acted on: 0x100000003 cut to 32 bits would read as 3, header stripping.
        track.compressionAlgo = value > 0xFF ? 0xFF : static_cast<int32_t>(value);
        return true;
    }
    if (e.id == kIdContentCompSettings) {
        // Stripped headers are a few bytes; anything large is damage.
        if (e.size > 0xFFFF)
            return true;
        const int32_t size = static_cast<int32_t>(e.size);
        // The settings are stored whatever the algorithm is, as the two elements may come in
        // either order; chooseTracks looks at both at the end.
        if (!track.compressionSettings.Alloc(size) ||
            !reader.ReadExact(track.compressionSettings.data, size))
            return false;
        track.compressionSettings.len = size;
    }
    return true;
}

VQMkvTrack* VQPlayerSplitterMKV::findTrack(uint64_t number)
{
    // Tracks are commonly numbered from 1 in file order, so number 2 is tried at tracks[1] first.
    // The test for at least 1 keeps number - 1 from wrapping. Other numberings fall through to the
    // search, and an unlisted number gives null.
    if (number >= 1 && number <= tracks.size() && tracks[number - 1]->number == number)
        return tracks[number - 1].get();
    for (const auto& track : tracks) {
        if (track->number == number)
            return track.get();
    }
    return nullptr;
}

bool VQPlayerSplitterMKV::readBlockHeader(VQBufferedReader& reader, const Element& e,
                                          PendingBlock* block)
{
    uint64_t number = 0;
    uint16_t relative = 0;
    // Block header: the track number as a variable-length integer, a 16-bit time and the flags
    // byte. The position test refuses a header that runs past its own element.
    reader.SeekTo(e.bodyStart);
    if (!EbmlReadVint(reader, &number, nullptr) || !reader.ReadBE16(&relative) ||
        !reader.ReadU8(&block->flags) || reader.Position() > e.end)
        return false;
    // The track has to be known already, so Tracks must come before the first Cluster. A block of
    // an unlisted track returns false, which ends Open with a failure.
    block->track = findTrack(number);
    if (!block->track)
        return false;
    // The time is signed: 0xFFFF is -1, one unit before the Cluster's time.
    block->relativeTime = static_cast<int16_t>(relative);
    block->dataStart = reader.Position();
    block->dataEnd = e.end;
    return true;
}

// The frames of a block: one for an unlaced block, one per laced frame
// otherwise. Laced frames after the first follow at the track's default
// duration when it has one, else share the block's time. A lace whose sizes
// do not fit the block is taken as one frame.
bool VQPlayerSplitterMKV::addBlock(VQBufferedReader& reader, const PendingBlock& block, bool key)
{
    // A cluster time and a scale may each be as large as 64 bits hold: the
    // start saturates at the largest time, so the sums below cannot overflow.
    constexpr __int128 kLongest = static_cast<__int128>(INT64_MAX) * kNanosecondsPerMillisecond;
    // Cluster time 1000 with relative time -20 and a scale of 1000000 gives 980 units, which is
    // 980 ms in the index.
    const __int128 units = static_cast<__int128>(clusterTime) + block.relativeTime;
    const __int128 scale = timecodeScale != 0 ? timecodeScale : 1;
    // Dividing the limit by the scale tests for overflow without forming the product. A block
    // placed before time zero starts at 0.
    const __int128 start = units <= 0 ? 0 : units > kLongest / scale ? kLongest : units * scale;
    // Multiplies in nanoseconds and divides last, so rounding does not add up over a lace: from 0
    // with a duration of 21333333, frame 4 is at 85 ms, where adding 21 ms each time would give
    // 84.
    auto timeOf = [&](int32_t frame) {
        return clampToInt64((start + static_cast<__int128>(block.track->defaultDuration) * frame) /
                            kNanosecondsPerMillisecond);
    };
    const int64_t total = block.dataEnd - block.dataStart;
    const uint8_t lacing = block.flags & kLacingMask;
    int64_t sizes[kMaxLacedFrames];
    int32_t count = 0;
    int64_t dataStart = block.dataStart;
    if (lacing != 0) {
        reader.SeekTo(block.dataStart);
        uint8_t frames = 0;
        // Turns false at the first size that cannot be read or does not fit. That ends the loop
        // and leads to the one-frame fallback below.
        bool sound = reader.ReadU8(&frames);
        count = frames + 1;
        int64_t sum = 0;
        // Reads a size for each frame but the last, whose size is not stored and follows from what
        // is left of the block.
        for (int32_t i = 0; sound && i + 1 < count; ++i) {
            int64_t size = 0;
            if (lacing == kLacingXiph) {
                // A size is the sum of its bytes up to and including the first that is not 255:
                // 255, 255, 10 is 520, and a size of exactly 255 is written 255, 0.
                uint8_t b = 255;
                while (sound && b == 255) {
                    sound = reader.ReadU8(&b) && reader.Position() <= block.dataEnd;
                    size += b;
                }
            } else if (lacing == kLacingEbml && i == 0) {
                uint64_t first = 0;
                sound = EbmlReadVint(reader, &first, nullptr) && first <= static_cast<uint64_t>(total);
                size = static_cast<int64_t>(first);
            } else if (lacing == kLacingEbml) {
                // After the first, each size is stored as a signed difference from the one before:
                // 800 followed by -300 gives 500. The check below refuses a result under 0.
                int64_t difference = 0;
                sound = EbmlReadSignedVint(reader, &difference);
                size = sizes[i - 1] + difference;
            } else {
                // The 1 taken off is the count byte: a block of 301 bytes with 3 frames gives 100
                // each.
                size = total > 0 ? (total - 1) / count : 0;
            }
            sound = sound && size >= 0 && size <= total;
            sizes[i] = size;
            sum += size;
        }
        dataStart = reader.Position();
        // What remains once the lace header and the stored sizes are taken off. It is negative
        // when the sizes claim more than the block holds.
        const int64_t last = block.dataEnd - dataStart - sum;
        if (lacing == kLacingFixed)
            sound = sound && last == (count > 1 ? sizes[0] : last);
        if (sound && last >= 0 && dataStart <= block.dataEnd) {
            sizes[count - 1] = last;
        } else {
            // Back to the start of the block, so the single frame made below includes the bytes
            // that were read as a lace header.
            count = 0;
            dataStart = block.dataStart;
        }
    }
    // Reached by an unlaced block and by a lace that was refused; both give one entry over the
    // whole data.
    if (count == 0)
        return addIndexEntry(*block.track, key, dataStart, total, timeOf(0));
    int64_t offset = dataStart;
    for (int32_t i = 0; i < count; ++i) {
        // An empty frame gets no entry but still takes its place in the lace, so the frames after
        // it keep their times. All frames of a lace share the block's key state.
        if (sizes[i] > 0 && !addIndexEntry(*block.track, key, offset, sizes[i], timeOf(i)))
            return false;
        offset += sizes[i];
    }
    return true;
}

void VQPlayerSplitterMKV::cutEnd(const VQMkvTrack& track, int64_t nanoseconds)
{
    // The padding is the end of the group's last frame, in samples at the
    // track's rate (rounded to the nearest, as ffmpeg converts it).
    const double rate = track.samplingFrequency;
    // Written as !(rate > 0) so that a rate that is not a number is refused too. Only sound can be
    // cut, and only at the end.
    if (track.type != kTrackAudio || track.entries.empty() || nanoseconds <= 0 || !(rate > 0) || rate > 1e7)
        return;
    // For example, 6500000 ns at 48000 Hz is 312 samples. The cast below is limited to INT32_MAX,
    // as a larger double does not fit the field.
    const double samples = std::floor(static_cast<double>(nanoseconds) * rate / 1e9 + 0.5);
    track.entries.back()->endCut = samples >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(samples);
}

// Puts the entry in its track's list, not in index, so tracks that are not chosen never reach
// playback. The splitter owns the entry and the track only points to it.
bool VQPlayerSplitterMKV::addIndexEntry(VQMkvTrack& track, bool key, int64_t offset, int64_t size,
                                        int64_t timestamp)
{
    if (size < 0 || size > INT32_MAX)
        return false;
    VQIndexEntry* e = NewEntry();
    if (!e)
        return false;
    // The key state matters for video alone; audio entries always carry kVQFrameAudio, which also
    // selects the audio stripped header when the frame is read.
    e->type = track.type == kTrackVideo   ? (key ? kVQFrameKey : kVQFramePredicted)
              : track.type == kTrackAudio ? kVQFrameAudio
                                          : kVQFrameUnclassified;
    e->stream = static_cast<uint16_t>(track.index);
    // Taken before the entry is added, so numbering starts at 0 within the track.
    e->ordinal = static_cast<uint32_t>(track.entries.size());
    e->offset = offset;
    e->size = static_cast<int32_t>(size);
    e->timestamp = timestamp;
    track.entries.push_back(e);
    return true;
}

// Takes the first video and the first audio track in file order, fills mediaFormat and the
// frame-rebuilding fields from their records, and merges their entries. It runs after the walk,
// when codec id, private data and compression are all known whatever their order was.
void VQPlayerSplitterMKV::chooseTracks()
{
    VQMkvTrack* video = nullptr;
    VQMkvTrack* audio = nullptr;
    for (const auto& track : tracks) {
        if (!video && track->type == kTrackVideo) {
            video = track.get();
            VQVideoFormat& v = mediaFormat.video;
            v.codec = codecFromId(video->codecId, video->codecPrivate);
            v.width = static_cast<int32_t>(video->width);
            v.height = static_cast<int32_t>(video->height);
            mediaFormat.flags |= kVQFormatHasVideo;
            // Other methods are not undone here; their settings are no frame bytes and must not be
            // put in front of the frames.
            if (video->compressionAlgo == static_cast<int32_t>(kCompressionHeaderStripping))
                videoStrippedHeader.Assign(video->compressionSettings.View());
            if (v.codec == kVQCodecH264) {
                // The length size used when no configuration can be read. Being nonzero, it sends
                // each frame through convertToStartCodes instead of applyKeyPrefix.
                nalLengthSize = 4;
                VQAvcConfig config;
                if (video->codecPrivate.len > 0 &&
                    ReadAvcConfig(video->codecPrivate.data, video->codecPrivate.len, &config)) {
                    // Sequence sets go before picture sets, because a picture set refers to a
                    // sequence set that the decoder must already have.
                    keyPrefix.len = 0;
                    keyPrefix.Append(config.sps.data, config.sps.len);
                    keyPrefix.Append(config.pps.data, config.pps.len);
                    nalLengthSize = config.nalLengthSize;
                    VQSpsInfo sps;
                    // The size coded in the stream wins over the container's, which stays when the
                    // set cannot be read.
                    if (config.sps.len > 0 && ReadH264Sps(config.sps.data, config.sps.len, &sps)) {
                        v.width = sps.width;
                        v.height = sps.height;
                    }
                }
                classify = ClassifyH264Frame;
            } else if (v.codec == kVQCodecH265) {
                nalLengthSize = 4;
                VQHevcConfig config;
                if (ReadHevcConfig(video->codecPrivate.data, video->codecPrivate.len, &config)) {
                    // The parameter sets are taken as one run here, while the separate sps serves
                    // only to read the picture size.
                    keyPrefix.Assign(config.parameterSets.View());
                    nalLengthSize = config.nalLengthSize;
                    VQSpsInfo sps;
                    if (ReadH265Sps(config.sps.data, config.sps.len, &sps)) {
                        v.width = sps.width;
                        v.height = sps.height;
                    }
                }
                classify = ClassifyH265Frame;
            } else if (v.codec == kVQCodecAV1) {
                // AV1CodecConfigurationRecord: four bytes, then the
                // sequence header OBU the key frames need (Matroska's frames
                // leave it out).
                constexpr int32_t kAv1ConfigHeader = 4;
                const VQBuffer& p = video->codecPrivate;
                keyPrefix.len = 0;
                if (p.len > kAv1ConfigHeader && p.data[0] == 0x81)
                    keyPrefix.Assign(p.data + kAv1ConfigHeader, p.len - kAv1ConfigHeader);
            } else if (video->codecId == kVfwId) {
                // The header's extra bytes (after its 40) are the codec's
                // configuration.
                const VQBuffer& p = video->codecPrivate;
                // A private block of 52 bytes leaves 12 for the prefix; one of exactly 40 has no
                // extra bytes, and the prefix is left alone.
                if (p.len > kBitmapInfoSize)
                    keyPrefix.Assign(p.data + kBitmapInfoSize, p.len - kBitmapInfoSize);
                if (v.codec == kVQCodecMPG4)
                    classify = ClassifyMpeg4Frame;
            } else {
                // For the remaining codecs the private data goes in front of the key frames as it
                // stands. MPEG-4 frames are classified from their bytes, so the type may be
                // corrected on reading.
                keyPrefix.Assign(video->codecPrivate.View());
                if (v.codec == kVQCodecMPG4)
                    classify = ClassifyMpeg4Frame;
            }
        } else if (!audio && track->type == kTrackAudio) {
            audio = track.get();
            VQAudioFormat& a = mediaFormat.audio;
            a.sampleFormat = audio->bitDepth == 8 ? 0 : 1;
            a.channelLayout = VQChannelLayoutOfCount(audio->channels);
            const double rate = audio->samplingFrequency;
            // The range is tested first because converting a double that is not a number or does
            // not fit to an integer is undefined; such a rate becomes 0.
            a.sampleRate = std::isfinite(rate) && rate >= 0 && rate < 2147483647.0 ? static_cast<int32_t>(rate) : 0;
            a.codec = codecFromId(audio->codecId, audio->codecPrivate);
            // The decoder needs the codec's configuration (AudioSpecificConfig
            // for AAC) when the frames do not carry it.
            a.config.Assign(audio->codecPrivate.View());
            if (audio->codecId == kAcmId) {
                // The codec's configuration follows the WAVEFORMATEX.
                const VQBuffer& p = audio->codecPrivate;
                // Undoes the assignment above, so a private block with nothing after the header
                // leaves an empty configuration instead of the header itself.
                a.config.len = 0;
                if (p.len > kWaveFormatSize)
                    a.config.Assign(p.data + kWaveFormatSize, p.len - kWaveFormatSize);
            }
            // The length test lets the long legacy ids through and leaves plain "A_AAC" with an
            // empty configuration. It follows the steps above because it depends on config still
            // being empty.
            if (a.codec == kVQCodecAAC && a.config.len == 0 && audio->codecId.size() > 6)
                legacyAacConfig(audio->codecId, rate, audio->channels, &a.config);
            if (audio->compressionAlgo == static_cast<int32_t>(kCompressionHeaderStripping))
                audioStrippedHeader.Assign(audio->compressionSettings.View());
            mediaFormat.flags |= kVQFormatHasAudio;
        }
        if (video && audio)
            break;
    }
    // Video is the first list, so on equal times its frame precedes the sound, and the index opens
    // with the first video frame when there is one.
    MergeStreamIndexes(video ? &video->entries : nullptr, audio ? &audio->entries : nullptr);
}

int32_t VQPlayerSplitterMKV::Close()
{
    // The tracks go before the base class frees the entries their lists point to.
    tracks.clear();
    clusterTime = 0;
    // The scale that holds when a file states none: 1000000 ns, so one time unit is a millisecond.
    timecodeScale = 1000000;
    return VQPlayerSplitterIndexAllFrame::Close();
}
