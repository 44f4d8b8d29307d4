// The MP4 splitter: box walk, sample tables and descriptions, the one-block
// index, track choice and merge (movie fragments and edit lists have files
// of their own).
#include "source/splitter_mp4.h"

#include "codec/frame_classify.h"
#include "codec/h264_sps.h"
#include "codec/h265_headers.h"
#include "foundation/codec_id.h"
#include "source/buffered_reader.h"
#include "source/mp4_box_reading.h"
#include "source/object_type.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace vqmp4;

namespace {

// Box types are compared as whole 32-bit numbers with the type from a box header, so a match is
// exact and case matters.
constexpr uint32_t kBoxFtyp = boxType("ftyp");
constexpr uint32_t kBoxMoov = boxType("moov");
constexpr uint32_t kBoxMvhd = boxType("mvhd");
constexpr uint32_t kBoxTrak = boxType("trak");
constexpr uint32_t kBoxTkhd = boxType("tkhd");
constexpr uint32_t kBoxMdia = boxType("mdia");
constexpr uint32_t kBoxMdhd = boxType("mdhd");
constexpr uint32_t kBoxHdlr = boxType("hdlr");
constexpr uint32_t kBoxMinf = boxType("minf");
constexpr uint32_t kBoxStbl = boxType("stbl");
constexpr uint32_t kBoxStsd = boxType("stsd");
constexpr uint32_t kBoxStts = boxType("stts");
constexpr uint32_t kBoxCtts = boxType("ctts");
constexpr uint32_t kBoxStsc = boxType("stsc");
constexpr uint32_t kBoxStsz = boxType("stsz");
constexpr uint32_t kBoxStz2 = boxType("stz2");
constexpr uint32_t kBoxStco = boxType("stco");
constexpr uint32_t kBoxCo64 = boxType("co64");
constexpr uint32_t kBoxStss = boxType("stss");
constexpr uint32_t kBoxEsds = boxType("esds");
constexpr uint32_t kBoxAvcC = boxType("avcC");
constexpr uint32_t kBoxHvcC = boxType("hvcC");
constexpr uint32_t kBoxWave = boxType("wave");
constexpr uint32_t kBoxEnda = boxType("enda");
constexpr uint32_t kBoxDops = boxType("dOps");
constexpr uint32_t kBoxEdts = boxType("edts");
constexpr uint32_t kBoxElst = boxType("elst");
constexpr uint32_t kBoxMvex = boxType("mvex");
constexpr uint32_t kBoxTrex = boxType("trex");
constexpr uint32_t kBoxTraf = boxType("traf");
constexpr uint32_t kBoxTfhd = boxType("tfhd");
constexpr uint32_t kBoxTfdt = boxType("tfdt");
constexpr uint32_t kBoxTrun = boxType("trun");


// chooseTracks writes these layouts: mono for a channel count of 1, stereo for 2 and also for a
// count of 0.
constexpr int32_t kLayoutMono = 4;
constexpr int32_t kLayoutStereo = 3;
// Counted from the start of the box: 8 bytes of header, 4 of major brand, 4 of minor version. A
// box of exactly 16 bytes passes and has an empty list of compatible brands.
constexpr int32_t kMinFileTypeSize = 16;
// The sum is 8 + 4 + 4 + 4 + 12; readHandler takes whatever lies beyond it as the handler's name.
constexpr int64_t kHandlerFixedSize = 32; // header, version, pre_defined, type, reserved
constexpr int32_t kCompressorNameSize = 32;

// Sample entries whose codec is not their type made upper case. pcmBytes:
// raw sound, bytes of one sample of one channel (0: coded sound, and for
// 'lpcm' taken from the entry).
struct EntryCodec {
    uint32_t entryType;
    uint32_t codec;
    // A value other than 0 also makes a sound track eligible for one index entry per chunk, see
    // buildIndex.
    uint32_t pcmBytes;
};

// Consulted when the 'esds' object type did not settle the codec. 'avc1' needs no row: its avcC
// box makes chooseTracks set H.264.
constexpr EntryCodec kVideoEntryCodecs[] = {
    {boxType("jpeg"), kVQCodecMJPG, 0},
    {boxType("AVDJ"), kVQCodecMJPG, 0},
    {boxType("vp09"), kVQCodecVP9, 0},
};

// The wide integer and float types are big-endian here; an 'enda' box in the entry makes
// chooseTracks swap them for their little-endian codecs.
constexpr EntryCodec kAudioEntryCodecs[] = {
    {boxType("alaw"), kVQCodecALawG711, 1},     {boxType("ulaw"), kVQCodecPCMU, 1},
    {boxType(".mp3"), kVQCodecMP3, 0},      {boxType("raw "), kVQCodecPCMU8, 1},
    {boxType("twos"), kVQCodecPCMS16BE, 2}, {boxType("sowt"), kVQCodecPCM, 2},
    {boxType("in24"), kVQCodecPCMS24BE, 3}, {boxType("in32"), kVQCodecPCMS32BE, 4},
    {boxType("fl32"), kVQCodecPCMF32BE, 4}, {boxType("fl64"), kVQCodecPCMF64BE, 8},
    {boxType("lpcm"), kVQCodecPCM, 0},
    {boxType("ac-3"), kVQCodecAC3, 0},      {boxType("ec-3"), kVQCodecEAC3, 0},
};
// The codec in this type's table row is replaced by lpcmCodec's answer, or by the upper-case type
// when there is none. The row still matters, because it makes the entry a known one in
// chooseTracks.
constexpr uint32_t kEntryLpcm = boxType("lpcm");

// Gives a pointer into the constant table, or null for a type that is not listed; the caller then
// falls back to upperCodec or to 0 bytes per sample.
template <size_t N>
const EntryCodec* findEntryCodec(const EntryCodec (&table)[N], uint32_t type)
{
    for (const EntryCodec& e : table) {
        if (e.entryType == type)
            return &e;
    }
    return nullptr;
}

// 'lpcm' flags of the version-2 sound description.
constexpr uint32_t kLpcmFloat = 1;
constexpr uint32_t kLpcmBigEndian = 2;

// Works from the highest byte to the lowest and rebuilds the number in the same order, so 'mp4a'
// (0x6D703461) becomes 'MP4A' (0x4D503441). Digits, spaces and dots stay as they are.
uint32_t upperCodec(uint32_t type)
{
    uint32_t codec = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint32_t c = (type >> shift) & 0xFF;
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        codec = (codec << 8) | c;
    }
    return codec;
}

} // namespace

// Virtual calls in a destructor no longer reach derived classes; the qualified name makes it plain
// that this class's Close runs.
VQPlayerSplitterMP4::~VQPlayerSplitterMP4()
{
    VQPlayerSplitterMP4::Close();
}

// Runs in two phases: the walk only collects tables and fragment samples into the tracks, then
// buildIndex turns them into entries. Tracks are appended, not replaced, so Close must come before
// the same object is opened again.
int32_t VQPlayerSplitterMP4::Open()
{
    if (!source || !source->IsOpen())
        return E_VQ_FAIL;
    editCuts = true;
    try {
        VQBufferedReader reader(source.get());
        // The boxes are read from where the source stands now, which need not be the start of the
        // file.
        reader.SeekTo(source->GetPosition());
        if (!walk(reader, Container::File, reader.Size()) || !readFragmentRandomAccess(reader))
            return E_VQ_FAIL;
        return buildIndex();
    } catch (...) {
        // Out of memory while reading the tables.
        return E_VQ_FAIL;
    }
}

// Goes through the sibling boxes of one container and recurses through handle. False means that a
// handler refused a box or that a header inside a box could not be read, and it travels up through
// the outer walks to Open.
bool VQPlayerSplitterMP4::walk(VQBufferedReader& reader, Container container, int64_t end)
{
    for (;;) {
        // 8 bytes are the smallest header, so a shorter remainder is passed over as padding: with
        // end at 100 and the reader at 94, the walk is done.
        if (reader.Position() + 8 > end)
            return true;
        Box box;
        // Inside a box, the header its size promises must be readable: a
        // read error there would drop the rest of the box unnoticed (an
        // edit list, and with it every time of the track).
        if (!readBoxHeader(reader, &box))
            return container == Container::File;
        // A size of 0 (to the end of the file) ends the walk; so does a size
        // smaller than the header or running past the container.
        if (box.size == 0 || box.end < box.bodyStart || box.end > end)
            return true;
        if (!handle(reader, container, box))
            return false;
        // Handlers may stop anywhere in a box, and unknown boxes are not read at all, so the
        // position is set here. As box.end is not before bodyStart, the walk moves forward with
        // each round.
        reader.SeekTo(box.end);
    }
}

// Decides by container and type together, so a box standing in the wrong container is skipped like
// an unknown one. Skipping returns true; false ends the whole walk.
bool VQPlayerSplitterMP4::handle(VQBufferedReader& reader, Container container, const Box& box)
{
    // The inner walk starts where reading the header left the reader and may not pass the end of
    // this box.
    auto walkInto = [&](Container inner) { return walk(reader, inner, box.end); };
    switch (container) {
    case Container::File:
        if (box.type == kBoxFtyp)
            return readFileType(reader, box);
        if (box.type == kBoxMoof) {
            // Replaced whole before a 'traf' is read, so that nothing from the previous movie
            // fragment carries over into this one.
            fragment_ = FragmentState{};
            fragment_.moofStart = box.start;
            lastMoof_ = box.start;
            return walkInto(Container::Fragment);
        }
        return box.type == kBoxMoov ? walkInto(Container::Movie) : true;
    case Container::Movie:
        if (box.type == kBoxMvhd)
            return readMovieHeader(reader, box);
        // The track must exist before its children are walked, since their handlers write to
        // tracks.back(). The order of the 'trak' boxes also becomes the stream number in
        // buildIndex.
        if (box.type == kBoxTrak) {
            tracks.push_back(std::make_unique<VQMp4Track>());
            return walkInto(Container::Track);
        }
        return box.type == kBoxMvex ? walkInto(Container::MovieExtends) : true;
    case Container::MovieExtends:
        return box.type == kBoxTrex ? readTrackExtends(reader, box) : true;
    case Container::Fragment:
        if (box.type != kBoxTraf)
            return true;
        // These two belong to a single 'traf' and are cleared for the next one; the rest of
        // fragment_ lives on through the whole 'moof'.
        fragment_.track = nullptr;
        fragment_.haveDecodeTime = false;
        if (!walkInto(Container::TrackFragment))
            return false;
        // Changed only after the inner walk, so that everything inside the first 'traf' still sees
        // the flag set.
        fragment_.firstTraf = false;
        return true;
    case Container::TrackFragment:
        if (box.type == kBoxTfhd)
            return readTrackFragmentHeader(reader, box);
        if (box.type == kBoxTfdt)
            return readDecodeTime(reader, box);
        return box.type == kBoxTrun ? readTrackRun(reader, box) : true;
    case Container::Track:
        if (box.type == kBoxTkhd)
            return readTrackHeader(reader, box);
        if (box.type == kBoxEdts)
            return walkInto(Container::Edits);
        return box.type == kBoxMdia ? walkInto(Container::Media) : true;
    case Container::Edits:
        return box.type == kBoxElst ? readEditList(reader, box) : true;
    case Container::Media:
        if (box.type == kBoxMdhd)
            return readMediaHeader(reader, box);
        // This has to come before 'minf' in the file: readSampleDescriptions needs the handler
        // type to know which kind of entry to read.
        if (box.type == kBoxHdlr)
            return readHandler(reader, box);
        return box.type == kBoxMinf ? walkInto(Container::MediaInformation) : true;
    case Container::MediaInformation:
        return box.type == kBoxStbl ? walkInto(Container::SampleTable) : true;
    case Container::SampleTable:
        return readSampleTable(reader, box);
    }
    return true;
}

bool VQPlayerSplitterMP4::readFileType(VQBufferedReader& reader, const Box& box)
{
    if (box.end - box.start < kMinFileTypeSize)
        return false;
    BoxFields f(reader, box.end);
    if (!f.U32(&majorBrand) || !f.U32(&minorVersion))
        return false;
    // The rest of the box is the brand list, kept as raw bytes and not split into codes of four.
    compatibleBrands.resize(static_cast<size_t>(f.Left()));
    return f.Bytes(compatibleBrands.data(), f.Left());
}

bool VQPlayerSplitterMP4::readMovieHeader(VQBufferedReader& reader, const Box& box)
{
    BoxFields f(reader, box.end);
    uint32_t versionFlags = 0;
    if (!f.U32(&versionFlags))
        return false;
    // The top byte of the first word is the version and the lower 24 bits are flags: 0x01000000 is
    // version 1. The version decides how wide the time fields are, and so where the later fields
    // stand.
    const uint8_t version = static_cast<uint8_t>(versionFlags >> 24);
    // The chain below reads in file order and stops at the first field that does not fit. The 76
    // bytes from rate to pre_defined are skipped in one go to reach the next track ID.
    VQMp4MovieHeader& h = movieHeader;
    // creation and modification times, timescale, duration; then rate,
    // volume, reserved, matrix and pre_defined values
    return f.Time(version, &h.creationTime) && f.Time(version, &h.modificationTime) &&
           f.U32(&h.timescale) && f.Time(version, &h.duration) && f.Skip(4 + 2 + 2 + 8 + 36 + 24) &&
           f.U32(&h.nextTrackId);
}

// Keeps the track ID and the rotation. The other fields go into scratch variables just to move on;
// the picture size comes from the sample entry or the SPS in chooseTracks.
bool VQPlayerSplitterMP4::readTrackHeader(VQBufferedReader& reader, const Box& box)
{
    BoxFields f(reader, box.end);
    uint32_t versionFlags = 0;
    uint64_t time = 0;
    uint32_t value = 0;
    // Holds a, b, c and d in this order; the other matrix values are skipped.
    uint32_t matrix[4] = {};
    if (!f.U32(&versionFlags))
        return false;
    const uint8_t version = static_cast<uint8_t>(versionFlags >> 24);
    // The track that handle appended for the 'trak' being walked.
    VQMp4Track& track = *tracks.back();
    // times, track_ID, reserved, duration; reserved, layer, alternate_group,
    // volume, reserved, matrix (a, b, u, c, d, v, x, y, w), width, height
    if (!(f.Time(version, &time) && f.Time(version, &time) && f.U32(&track.trackId) && f.U32(&value) &&
          f.Time(version, &time) && f.Skip(8 + 2 + 2 + 2 + 2) && f.U32(&matrix[0]) && f.U32(&matrix[1]) &&
          f.Skip(4) && f.U32(&matrix[2]) && f.U32(&matrix[3]) && f.Skip(16) && f.U32(&value) && f.U32(&value)))
        return false;
    // The picture turned by a multiple of 90 degrees: a = d = cos, b = -c =
    // sin. Other matrices (mirrors, scaling) leave it as it is.
    const int32_t a = static_cast<int32_t>(matrix[0]);
    // The values are 16.16 fixed point and need their sign for the tests below: -1.0 is stored as
    // 0xFFFF0000 and becomes -65536.
    const int32_t b = static_cast<int32_t>(matrix[1]);
    const int32_t c = static_cast<int32_t>(matrix[2]);
    const int32_t d = static_cast<int32_t>(matrix[3]);
    const bool quarter = a == 0 && d == 0;
    const bool half = b == 0 && c == 0;
    // Signs are tested, not amounts. With a = d = 0, b = 65536 and c = -65536 the result is 90. A
    // matrix of zeros passes both quarter and half but none of the sign tests, and gives 0.
    track.rotation = quarter && b > 0 && c < 0   ? 90
                     : half && a < 0 && d < 0    ? 180
                     : quarter && b < 0 && c > 0 ? 270
                                                 : 0;
    return true;
}

// Keeps the timescale alone, the units per second of this track's tables. A value of 0 is accepted
// here; the code that computes times then uses 1000.
bool VQPlayerSplitterMP4::readMediaHeader(VQBufferedReader& reader, const Box& box)
{
    BoxFields f(reader, box.end);
    uint32_t versionFlags = 0;
    uint64_t time = 0;
    uint32_t language = 0;
    if (!f.U32(&versionFlags))
        return false;
    const uint8_t version = static_cast<uint8_t>(versionFlags >> 24);
    VQMp4Track& track = *tracks.back();
    return f.Time(version, &time) && f.Time(version, &time) && f.U32(&track.timescale) &&
           f.Time(version, &time) && f.U32(&language);
}

// The handler type stored here steers the rest: which sample entry is read, whether sound may be
// indexed by chunk, which frame type the entries get and which tracks chooseTracks looks at.
bool VQPlayerSplitterMP4::readHandler(VQBufferedReader& reader, const Box& box)
{
    BoxFields f(reader, box.end);
    VQMp4Track& track = *tracks.back();
    uint32_t value = 0;
    if (!f.U32(&value) || !f.U32(&value) || !f.U32(&track.handlerType) || !f.Skip(12))
        return false;
    // The size includes the box header, as kHandlerFixedSize does: a box of 45 bytes has 13 bytes
    // of name. A box without a name leaves handlerName untouched.
    const int64_t size = box.end - box.start;
    if (size > kHandlerFixedSize) {
        std::string name(static_cast<size_t>(size - kHandlerFixedSize), '\0');
        if (!f.Bytes(name.data(), size - kHandlerFixedSize))
            return false;
        // The name ends at its first zero byte; without one, all the bytes are kept.
        const size_t zero = name.find('\0');
        if (zero != std::string::npos)
            name.resize(zero);
        track.handlerName = std::move(name);
    }
    return true;
}

// Stores the tables much as they stand in the file. They depend on each other but may come in any
// order, so fillEntries and fillChunkedSound combine them after the walk.
bool VQPlayerSplitterMP4::readSampleTable(VQBufferedReader& reader, const Box& box)
{
    VQMp4Track& track = *tracks.back();
    if (box.type == kBoxStsd)
        return readSampleDescriptions(reader, box);
    BoxFields f(reader, box.end);
    uint32_t versionFlags = 0;
    uint32_t count = 0;
    // Serves both 'stts' (count and duration) and 'ctts' (count and offset), whose rows are two
    // 32-bit numbers, hence the entry size of 8 passed with it.
    auto pair = [&](VQMp4TimePair* p) { return f.U32(&p->count) && f.U32(&p->value); };
    auto offset32 = [&](int64_t* o) {
        uint32_t v = 0;
        if (!f.U32(&v))
            return false;
        *o = v;
        return true;
    };
    // An offset too large for a signed number becomes INT64_MAX instead of turning negative; a
    // sample starting there is past the end of the file, and dropSamplesPastEnd removes it.
    auto offset64 = [&](int64_t* o) {
        uint64_t v = 0;
        if (!f.U64(&v))
            return false;
        *o = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
        return true;
    };
    auto number = [&](uint32_t* n) { return f.U32(n); };
    switch (box.type) {
    case kBoxStts:
        return f.U32(&versionFlags) && f.U32(&count) && readTable(f, count, 8, &track.timeToSample, pair);
    case kBoxCtts:
        if (!f.U32(&versionFlags) || !f.U32(&count))
            return false;
        track.compositionVersion = versionFlags >> 24;
        return readTable(f, count, 8, &track.compositionOffsets, pair);
    case kBoxStsc:
        return f.U32(&versionFlags) && f.U32(&count) &&
               readTable(f, count, 12, &track.sampleToChunk, [&](VQMp4ChunkRun* r) {
                   return f.U32(&r->firstChunk) && f.U32(&r->samplesPerChunk) && f.U32(&r->descriptionIndex);
               });
    case kBoxStsz:
        if (!f.U32(&versionFlags) || !f.U32(&track.sampleSize) || !f.U32(&track.sizeCount))
            return false;
        // A sampleSize other than 0 means that the samples share this size and no table follows;
        // sizeCount still tells how many there are. With size 4 and count 48000 nothing more is
        // read.
        track.hasSampleSizes = true;
        track.sizeTable.clear();
        return track.sampleSize != 0 || readTable(f, track.sizeCount, 4, &track.sizeTable, number);
    case kBoxStz2: {
        uint32_t fieldSize = 0;
        if (!f.U32(&versionFlags) || !f.U32(&fieldSize) || !f.U32(&track.compactSizeCount))
            return false;
        // The upper 24 bits are reserved; only the low byte is the width of a size field in bits.
        fieldSize &= 0xFF;
        const uint32_t n = track.compactSizeCount;
        track.hasCompactSizes = true;
        if (fieldSize == 8)
            return readTable(f, n, 1, &track.compactSizeTable, [&](uint32_t* s) {
                // The comma expression stores the widened value and then yields true, so a size of
                // 0 is not taken for a read error.
                uint8_t v = 0;
                return f.U8(&v) && ((*s = v), true);
            });
        if (fieldSize == 16)
            return readTable(f, n, 2, &track.compactSizeTable, [&](uint32_t* s) {
                uint16_t v = 0;
                return f.U16(&v) && ((*s = v), true);
            });
        // Two 4-bit sizes share a byte and an odd count is rounded up: 5 samples need 3 bytes. The
        // test comes before reserve, so a count the box cannot hold allocates nothing. The 64-bit
        // sum keeps n + 1 from wrapping. Widths other than 4, 8 and 16 are refused.
        if (fieldSize != 4 || (static_cast<int64_t>(n) + 1) / 2 > f.Left())
            return false;
        track.compactSizeTable.clear();
        track.compactSizeTable.reserve(n);
        for (uint32_t i = 0; i < n; i += 2) {
            uint8_t v = 0;
            if (!f.U8(&v))
                return false;
            // The high half comes first: 0x5A gives the sizes 5 and 10. With an odd count the low
            // half of the last byte is padding.
            track.compactSizeTable.push_back(v >> 4);
            if (i + 1 < n)
                track.compactSizeTable.push_back(v & 0x0F);
        }
        return true;
    }
    case kBoxStco:
        return f.U32(&versionFlags) && f.U32(&count) && readTable(f, count, 4, &track.chunkOffsets32, offset32);
    case kBoxCo64:
        return f.U32(&versionFlags) && f.U32(&count) && readTable(f, count, 8, &track.chunkOffsets64, offset64);
    case kBoxStss:
        // Set even when the table is empty. A track with an empty 'stss' has no key frames, while
        // a track without the box has nothing but key frames, see fillEntries.
        track.hasSyncSamples = true;
        return f.U32(&versionFlags) && f.U32(&count) && readTable(f, count, 4, &track.syncSamples, number);
    default:
        return true;
    }
}

// The first sample description of a video or sound track; tracks of other
// kinds (hint, text, subtitles, metadata) keep none and never reach the index.
bool VQPlayerSplitterMP4::readSampleDescriptions(VQBufferedReader& reader, const Box& box)
{
    VQMp4Track& track = *tracks.back();
    // Without a handler type the kind of entry is unknown, so the file is refused.
    if (track.handlerType == 0)
        return false;
    BoxFields f(reader, box.end);
    uint32_t versionFlags = 0;
    uint32_t count = 0;
    if (!f.U32(&versionFlags) || !f.U32(&count))
        return false;
    if (track.handlerType == kHandlerVideo) {
        // Made before the count is looked at, so a video track with an empty description list
        // still has an entry and can be chosen.
        track.videoEntry = std::make_unique<VQMp4VideoEntry>();
        // Read as signed, a count above INT32_MAX is treated like an empty list.
        if (static_cast<int32_t>(count) <= 0)
            return true;
        Box entry;
        // The entry must lie within the 'stsd' box. Further descriptions are not read; the walk
        // goes on at the end of the box.
        return readBoxHeader(reader, &entry) && entry.end <= box.end && entry.end >= entry.bodyStart &&
               readVisualEntry(reader, entry, track.videoEntry.get());
    }
    if (track.handlerType == kHandlerSound) {
        track.audioEntry = std::make_unique<VQMp4AudioEntry>();
        if (static_cast<int32_t>(count) <= 0)
            return true;
        Box entry;
        return readBoxHeader(reader, &entry) && entry.end <= box.end && entry.end >= entry.bodyStart &&
               readAudioEntry(reader, entry, track.audioEntry.get());
    }
    return true;
}

namespace {

// An 'esds' body: version and flags, then the descriptor.
bool readEsdsBody(VQBufferedReader& reader, int64_t end, VQEsDescriptor* es)
{
    // The reader must already stand at the body, as the callbacks see to with SeekTo; what is left
    // up to end is then copied into memory, because the descriptor parser works on a byte array.
    BoxFields f(reader, end);
    uint32_t versionFlags = 0;
    if (!f.U32(&versionFlags))
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(f.Left()));
    return f.Bytes(bytes.data(), f.Left()) &&
           ReadEsDescriptor(bytes.data(), static_cast<int32_t>(bytes.size()), es);
}

bool readAvcCBody(VQBufferedReader& reader, int64_t end, VQAvcConfig* config)
{
    // Unlike 'esds', this box has no version and flags word, so the configuration starts with the
    // first byte of the body. The same holds for 'hvcC' below.
    BoxFields f(reader, end);
    std::vector<uint8_t> bytes(static_cast<size_t>(f.Left()));
    return f.Bytes(bytes.data(), f.Left()) &&
           ReadAvcConfig(bytes.data(), static_cast<int32_t>(bytes.size()), config);
}

bool readHvcCBody(VQBufferedReader& reader, int64_t end, VQHevcConfig* config)
{
    BoxFields f(reader, end);
    std::vector<uint8_t> bytes(static_cast<size_t>(f.Left()));
    return f.Bytes(bytes.data(), f.Left()) &&
           ReadHevcConfig(bytes.data(), static_cast<int32_t>(bytes.size()), config);
}

} // namespace

// The fixed fields, then the configuration boxes wherever they stand among
// the entry's boxes ('pasp', 'colr' or 'btrt' may come first).
bool VQPlayerSplitterMP4::readVisualEntry(VQBufferedReader& reader, const Box& entry, VQMp4VideoEntry* video)
{
    // 24 bytes stand before the width and 50 follow the height, so the inner boxes begin 78 bytes
    // into the body of the entry.
    BoxFields f(reader, entry.end);
    video->entryType = entry.type;
    if (!f.Skip(6 + 2 + 2 + 2 + 12) || !f.U16(&video->width) || !f.U16(&video->height) ||
        !f.Skip(4 + 4 + 4 + 2 + kCompressorNameSize + 2 + 2))
        return false;
    // Where a box occurs twice the first one counts. The flags are set before parsing, and a
    // failed parse makes the callback return false.
    bool haveEsds = false;
    bool haveAvcC = false;
    if (!scanEntryBoxes(reader, entry.end, [&](uint32_t type, int64_t bodyStart, int64_t end) {
            // The scan hands over positions, while the body readers work from wherever the reader
            // stands.
            reader.SeekTo(bodyStart);
            if (type == kBoxEsds && !haveEsds) {
                haveEsds = true;
                return readEsdsBody(reader, end, &video->esDescriptor);
            }
            if (type == kBoxAvcC && !haveAvcC) {
                haveAvcC = true;
                // The assignment inside the return records whether the configuration was usable
                // and passes the same answer on to the scan.
                return (video->hasAvcConfig = readAvcCBody(reader, end, &video->avcConfig));
            }
            if (type == kBoxHvcC && !video->hasHevcConfig)
                return (video->hasHevcConfig = readHvcCBody(reader, end, &video->hevcConfig));
            return true;
        }))
        return false;
    // The scan and its callbacks may leave the reader anywhere in the entry, so it is put at the
    // end for the caller.
    reader.SeekTo(entry.end);
    return true;
}

namespace {

// The 'dOps' box as the OpusHead of Ogg and Matroska: the same fields after
// the magic, its 16- and 32-bit ones little-endian instead of big-endian. A
// box too short or of another version is left out (the decoder then takes
// the entry's channels).
bool readOpusSpecificBox(VQBufferedReader& reader, int64_t size, VQMp4AudioEntry* audio)
{
    // Version 1 byte, channel count 1, pre-skip 2, input rate 4, output gain 2, mapping family 1.
    constexpr int64_t kFixedSize = 11; // version to the channel mapping family
    // With a mapping table: stream and coupled counts, a byte per channel.
    constexpr int64_t kLargest = kFixedSize + 2 + 255;
    // This range check also keeps the read below inside the box array, which has room for kLargest
    // bytes.
    if (size < kFixedSize || size > kLargest)
        return true;
    uint8_t box[kLargest];
    if (!reader.ReadExact(box, static_cast<int32_t>(size)))
        return false;
    const uint8_t family = box[10];
    // Family 0 has no mapping table. Otherwise the table grows with the channel count in box[1]: 6
    // channels need 11 + 2 + 6 = 19 bytes. Bytes beyond that are ignored.
    const int64_t wanted = family == 0 ? kFixedSize : kFixedSize + 2 + box[1];
    if (box[0] != 0 || size < wanted)
        return true;
    // The magic, then version 1, which is OpusHead's own number and not the 0 of the 'dOps' box,
    // then the channel count.
    uint8_t head[8 + kLargest] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, box[1]};
    // Pre-skip, input rate and output gain with their bytes reversed, for positions 10, 12 and 16
    // of the head. A pre-skip of 312, stored as 01 38, becomes 38 01.
    const uint8_t littleEndian[] = {box[3], box[2], box[7], box[6], box[5], box[4], box[9], box[8]};
    std::memcpy(head + 10, littleEndian, sizeof(littleEndian));
    // The family and the mapping table are single bytes and need no swapping. They land at 18,
    // which makes the head 8 bytes longer than the used part of the box: 19 bytes for family 0.
    std::memcpy(head + 18, box + 10, static_cast<size_t>(wanted - 10));
    audio->opusHead.Assign(head, static_cast<int32_t>(8 + wanted));
    audio->opusPreSkip = static_cast<uint16_t>((box[2] << 8) | box[3]);
    return true;
}

} // namespace

bool VQPlayerSplitterMP4::readAudioEntry(VQBufferedReader& reader, const Box& entry, VQMp4AudioEntry* audio)
{
    // The fields up to the sample rate are common to the three versions. The version read here
    // decides how many more follow, and a wrong step would make the box scan start in the middle
    // of a field.
    BoxFields f(reader, entry.end);
    audio->entryType = entry.type;
    uint16_t value16 = 0;
    uint32_t vendor = 0;
    if (!f.Skip(6 + 2) || !f.U16(&audio->soundVersion) || !f.U16(&value16) || !f.U32(&vendor) ||
        !f.U16(&audio->channelCount) || !f.U16(&audio->sampleSize) || !f.U16(&value16) ||
        !f.U16(&value16) || !f.U32(&audio->sampleRate))
        return false;
    // Sound descriptions of version 1 and 2 (QuickTime) carry more fields
    // before their boxes: version 1 samples and bytes per packet, bytes per
    // frame and per sample; version 2 its own rate, channels, bits and flags.
    if (audio->soundVersion == 1) {
        // Of the four version-1 fields only the bytes per frame are kept; fillChunkedSound uses
        // them to turn samples into bytes.
        uint32_t value = 0;
        if (!f.U32(&value) || !f.U32(&value) || !f.U32(&audio->bytesPerFrame) || !f.U32(&value))
            return false;
    } else if (audio->soundVersion == 2) {
        // The rate, channels and bits read here replace the values of the common fields above,
        // which do not describe the sound in version 2.
        uint32_t value = 0;
        uint64_t rate = 0;
        uint32_t channels = 0;
        uint32_t bits = 0;
        if (!f.U32(&value) || !f.U64(&rate) || !f.U32(&channels) || !f.U32(&value) || !f.U32(&bits) ||
            !f.U32(&audio->pcmFlags) || !f.U32(&audio->bytesPerFrame) || !f.U32(&value))
            return false;
        double hz = 0;
        static_assert(sizeof(hz) == sizeof(rate));
        // The rate is stored as the bits of a double; copying them avoids reading an integer
        // through a pointer of another type.
        __builtin_memcpy(&hz, &rate, sizeof(hz));
        // Brought to the 16.16 form of the other versions, which chooseTracks shifts back: 48000
        // Hz becomes 3145728000. From 65536 Hz on this would not fit in 32 bits, so the rate is 0,
        // as it is for NaN and for values not above 0.
        audio->sampleRate = hz > 0 && hz < 65536 ? static_cast<uint32_t>(hz * 65536) : 0;
        // A count that does not fit in 16 bits becomes 0 instead of a wrapped number that looks
        // valid; the bits below are treated alike.
        audio->channelCount = static_cast<uint16_t>(channels > 0xFFFF ? 0 : channels);
        audio->sampleSize = static_cast<uint16_t>(bits > 0xFFFF ? 0 : bits);
    }
    // The 'esds' in the entry, or in its 'wave' box (QuickTime).
    bool haveEsds = false;
    auto takeEsds = [&](uint32_t type, int64_t bodyStart, int64_t end) {
        reader.SeekTo(bodyStart);
        uint16_t littleEndian = 0;
        // A value other than 0 marks the samples as little-endian. A box too short to hold it is
        // ignored and does not fail the entry.
        if (type == kBoxEnda && end - bodyStart >= 2 && reader.ReadBE16(&littleEndian))
            audio->littleEndian = littleEndian != 0;
        if (type == kBoxDops)
            return readOpusSpecificBox(reader, end - bodyStart, audio);
        // The flag lives outside the lambda and is shared by both scans, so the first 'esds' wins
        // whether it stands in the entry or in its 'wave' box.
        if (type == kBoxEsds && !haveEsds) {
            haveEsds = true;
            return readEsdsBody(reader, end, &audio->esDescriptor);
        }
        return true;
    };
    if (!scanEntryBoxes(reader, entry.end, [&](uint32_t type, int64_t bodyStart, int64_t end) {
            // The boxes in 'wave' go to the same callback as the entry's own. That callback does
            // not open a 'wave', so the search goes one level deep.
            if (type == kBoxWave) {
                reader.SeekTo(bodyStart);
                return scanEntryBoxes(reader, end, takeEsds);
            }
            return takeEsds(type, bodyStart, end);
        }))
        return false;
    reader.SeekTo(entry.end);
    return true;
}

// --- the index ---

namespace {

// Bytes of one sample of one channel of a raw sound entry; 0 for coded
// sound (and for float or unknown 'lpcm').
uint32_t pcmSampleBytes(const VQMp4AudioEntry& entry)
{
    // The width comes from the bit count without a look at the flags: 24 bits give 3 bytes, 32
    // give 4 for integers and floats alike, and 20 give 0 because they do not fill whole bytes.
    if (entry.entryType == kEntryLpcm)
        return entry.sampleSize % 8 != 0 ? 0 : entry.sampleSize / 8u;
    const EntryCodec* known = findEntryCodec(kAudioEntryCodecs, entry.entryType);
    return known ? known->pcmBytes : 0;
}

// The codec of an 'lpcm' entry by its bits and flags; 0 when not supported.
uint32_t lpcmCodec(const VQMp4AudioEntry& entry)
{
    const bool big = (entry.pcmFlags & kLpcmBigEndian) != 0;
    // Floats exist in 4 and 8 bytes; another width gives 0, and chooseTracks falls back to the
    // upper-case type.
    if (entry.pcmFlags & kLpcmFloat) {
        const uint32_t bytes = pcmSampleBytes(entry);
        return bytes == 4 ? (big ? kVQCodecPCMF32BE : kVQCodecPCMF32LE)
               : bytes == 8 ? (big ? kVQCodecPCMF64BE : kVQCodecPCMF64LE)
                            : 0;
    }
    switch (pcmSampleBytes(entry)) {
    case 1:
        return kVQCodecPCMU8;
    case 2:
        // kVQCodecPCM stands for little-endian 16-bit samples, as in the table row for 'sowt'.
        return big ? kVQCodecPCMS16BE : kVQCodecPCM;
    case 3:
        return big ? kVQCodecPCMS24BE : kVQCodecPCMS24LE;
    case 4:
        return big ? kVQCodecPCMS32BE : kVQCodecPCMS32LE;
    default:
        return 0;
    }
}

// The 32-bit list wins when a track has both; without either the result is an empty list. The
// reference points into the track and lives as long as it does.
const std::vector<int64_t>& chunkOffsetsOf(const VQMp4Track& t)
{
    return !t.chunkOffsets32.empty() ? t.chunkOffsets32 : t.chunkOffsets64;
}

} // namespace

// Works in two passes: the first counts entries over the tracks, the second cuts one shared block
// into consecutive slices and fills them. The chosen tracks are merged last, when their slices are
// final.
int32_t VQPlayerSplitterMP4::buildIndex()
{
    if (tracks.empty())
        return E_VQ_FAIL;
    const int64_t fileSize = source->GetSize();
    uint64_t total = 0;
    for (const auto& t : tracks) {
        // The count from 'stsz' goes first; the one from 'stz2' serves when that is 0 or absent.
        t->sampleCount = t->sizeCount != 0 ? t->sizeCount : t->compactSizeCount;
        // Raw sound of constant-size samples (one per channel sample) is
        // read a chunk at a time.
        t->chunkedSound = t->handlerType == kHandlerSound && t->audioEntry && t->hasSampleSizes &&
                          t->sampleSize != 0 && pcmSampleBytes(*t->audioEntry) != 0;
        // Entries are chunks now, not samples: 100 chunks of 4800 samples need 100 entries instead
        // of 480000. sizeCount keeps the number of samples, which fillChunkedSound still needs.
        if (t->chunkedSound)
            t->sampleCount = static_cast<uint32_t>(std::min<uint64_t>(chunkOffsetsOf(*t).size(), t->sampleCount));
        // Samples of a constant size must fit in the file.
        else if (t->hasSampleSizes && t->sampleSize != 0 && t->sampleCount > fileSize / t->sampleSize)
            return E_VQ_FAIL;
        // Summed in 64 bits, so that large 32-bit counts cannot wrap and slip under the limit
        // below.
        total += t->sampleCount + t->fragmentSamples.size();
    }
    if (total == 0 || total > static_cast<uint64_t>(INT32_MAX))
        return E_VQ_FAIL;
    // The tracks hold pointers into this block and no entries of their own.
    VQIndexEntry* block = NewEntryBlock(static_cast<int32_t>(total));
    if (!block)
        return E_VQ_FAIL;
    for (size_t i = 0; i < tracks.size(); ++i) {
        VQMp4Track& t = *tracks[i];
        // Saved because sampleCount is raised below to include the fragment samples, while the
        // table steps must cover the table's part alone.
        const uint32_t tableCount = t.sampleCount;
        const uint32_t count = tableCount + static_cast<uint32_t>(t.fragmentSamples.size());
        t.entries = block;
        for (uint32_t n = 0; n < count; ++n) {
            // The stream is the track's position in tracks, and the ordinal runs through table and
            // fragment samples without a break.
            block[n].stream = static_cast<uint16_t>(i);
            block[n].ordinal = n;
        }
        block += count;
        if (t.chunkedSound)
            fillChunkedSound(t);
        else if (tableCount != 0)
            fillEntries(t);
        // Fragment samples go right behind those of the sample tables, in the same slice.
        fillFragmentEntries(t, t.entries + tableCount);
        // dropSamplesPastEnd covers sampleCount entries, so the count must include the fragments
        // by now. It runs last because it shortens and renumbers the track.
        t.sampleCount = count;
        applyEdits(t);
        dropSamplesPastEnd(t, fileSize);
    }
    // Either pointer stays null when the file has no such track, and the merge then gets an empty
    // list for it.
    VQMp4Track* video = nullptr;
    VQMp4Track* audio = nullptr;
    chooseTracks(&video, &audio);
    MergeStreamIndexes(video ? video->entries : nullptr, video ? static_cast<int32_t>(video->sampleCount) : 0,
                       audio ? audio->entries : nullptr, audio ? static_cast<int32_t>(audio->sampleCount) : 0);
    if (index.empty())
        return E_VQ_FAIL;
    // The start time of the last entry in milliseconds; how long that last frame lasts is not
    // added.
    duration = index.back()->timestamp;
    extent = EntryCount();
    opened = 1;
    return 0;
}

// One entry per chunk of raw sound: its samples' bytes together, stamped
// with the time of its first sample.
void VQPlayerSplitterMP4::fillChunkedSound(VQMp4Track& t)
{
    // A frame here is one sample of each channel together. Without a usable bytesPerFrame, stereo
    // 'twos' gives 2 * 2 = 4 bytes; a channel count of 0 is taken as 1.
    const VQMp4AudioEntry& entry = *t.audioEntry;
    uint64_t frameBytes = entry.soundVersion != 0 && entry.bytesPerFrame != 0
                              ? entry.bytesPerFrame
                              : static_cast<uint64_t>(pcmSampleBytes(entry)) * std::max<uint16_t>(entry.channelCount, 1);
    // Writers that count bytes as samples give a size of 1; others the frame's bytes.
    if (entry.soundVersion == 0 && t.sampleSize > 1)
        frameBytes = t.sampleSize;
    const std::vector<int64_t>& chunks = chunkOffsetsOf(t);
    // A timescale of 0 would divide by zero; 1000 makes the units milliseconds.
    const uint64_t scale = t.timescale != 0 ? t.timescale : 1000;
    // Not above the number of chunks, since buildIndex took the smaller of the two, so
    // chunks[chunk] below stays in range.
    const uint32_t n = t.sampleCount;
    const uint32_t samples = t.sizeCount;
    // A cursor over the time-to-sample pairs.
    size_t pair = 0;
    uint32_t inPair = 0;
    // Kept in timescale units and converted only for each stamp, so rounding does not add up over
    // the chunks. The 128 bits leave room for the multiplication by 1000.
    unsigned __int128 time = 0;
    // Moves the time on by count samples, across several pairs where needed; past the last pair it
    // stands still. From 0, with pairs of duration 1 and a scale of 48000, 1024 samples lead to
    // 1024 * 1000 / 48000 = 21 ms.
    auto advance = [&](uint64_t count) {
        while (count > 0 && pair < t.timeToSample.size()) {
            const VQMp4TimePair& p = t.timeToSample[pair];
            const uint64_t step = std::min<uint64_t>(count, p.count - inPair);
            time += static_cast<unsigned __int128>(step) * p.value;
            count -= step;
            inPair += static_cast<uint32_t>(step);
            // A pair with a count of 0 also ends here after a step of 0, so it cannot hold up the
            // loop.
            if (inPair >= p.count) {
                ++pair;
                inPair = 0;
            }
        }
    };
    uint32_t chunk = 0;
    uint64_t sample = 0;
    for (size_t k = 0; k < t.sampleToChunk.size() && chunk < n; ++k) {
        const VQMp4ChunkRun& run = t.sampleToChunk[k];
        // A run lasts until the first chunk of the next one. Chunk numbers count from 1, so the
        // last run ends at the number of chunks plus 1. Runs starting at 1 and 4 give the first
        // one 3 chunks.
        const int64_t next = k + 1 < t.sampleToChunk.size() ? t.sampleToChunk[k + 1].firstChunk
                                                            : static_cast<int64_t>(chunks.size()) + 1;
        // The chunk position carries on from the previous run and is not taken from firstChunk; a
        // run whose successor does not start later covers no chunk.
        for (int64_t c = 0; c < next - run.firstChunk && chunk < n; ++c, ++chunk) {
            // Limits the chunk to the samples left: 1000 samples in chunks of 300 give 300, 300,
            // 300 and 100, and further chunks get a size of 0.
            const uint64_t count = std::min<uint64_t>(run.samplesPerChunk, samples > sample ? samples - sample : 0);
            VQIndexEntry& e = t.entries[chunk];
            e.offset = chunks[chunk];
            // Both factors fit in 32 bits, so the product cannot overflow; the size then saturates
            // at the largest signed value.
            const uint64_t bytes = count * frameBytes;
            e.size = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
            e.timestamp = clampTime(time * 1000u / scale);
            e.type = kVQFrameAudio;
            // Comes after the stamp, because the entry carries the time at which its chunk begins.
            advance(count);
            sample += count;
        }
    }
}

// Samples that do not lie wholly inside the file (a file cut short, a
// damaged table) leave the track; the others close up and are renumbered.
void VQPlayerSplitterMP4::dropSamplesPastEnd(VQMp4Track& t, int64_t fileSize)
{
    // Closes the gaps in place: kept never runs ahead of i, so no entry is overwritten before it
    // has been read.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < t.sampleCount; ++i) {
        const VQIndexEntry& e = t.entries[i];
        // Written as a subtraction because offset plus size could overflow. In a file of 1000
        // bytes, a sample of 100 bytes at 900 stays and one at 901 goes.
        if (e.offset < 0 || e.size < 0 || e.offset > fileSize - e.size)
            continue;
        t.entries[kept] = e;
        // The ordinal must match the new position. The times are left alone, so a dropped sample
        // leaves a gap in time.
        t.entries[kept].ordinal = kept;
        ++kept;
    }
    t.sampleCount = kept;
}

// Sizes, times, offsets and types of one track's entries; a missing table
// ends the chain and the entries keep what the earlier steps gave them.
bool VQPlayerSplitterMP4::fillEntries(VQMp4Track& t)
{
    // Covers the samples of the tables only: buildIndex calls this before it adds the fragment
    // samples to sampleCount.
    VQIndexEntry* e = t.entries;
    const uint32_t n = t.sampleCount;
    // Sizes.
    auto sizeOf = [](uint32_t size) { return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size); };
    if (t.hasSampleSizes && t.sampleSize != 0) {
        for (uint32_t i = 0; i < n; ++i)
            e[i].size = sizeOf(t.sampleSize);
    } else if (!t.sizeTable.empty() || !t.compactSizeTable.empty()) {
        const std::vector<uint32_t>& table = !t.sizeTable.empty() ? t.sizeTable : t.compactSizeTable;
        for (uint32_t i = 0; i < n && i < table.size(); ++i)
            e[i].size = sizeOf(table[i]);
    } else {
        return false;
    }
    // Times in milliseconds, each pair's base truncated on its own.
    if (t.timeToSample.empty())
        return false;
    const uint64_t scale = t.timescale != 0 ? t.timescale : 1000;
    // In milliseconds, unlike the running time in fillChunkedSound. At a scale of 30000, the pair
    // (3, 1001) gives 0, 33 and 66, and the next pair starts at 100.
    unsigned __int128 base = 0;
    uint32_t sample = 0;
    for (const VQMp4TimePair& p : t.timeToSample) {
        for (uint32_t j = 0; j < p.count && sample < n; ++j, ++sample)
            e[sample].timestamp = clampTime(base + static_cast<unsigned __int128>(j) * p.value * 1000u / scale);
        base += static_cast<unsigned __int128>(p.count) * p.value * 1000u / scale;
    }
    // Composition offsets (signed; see compositionOffset); a time that would
    // fall before 0 is 0.
    sample = 0;
    for (const VQMp4TimePair& p : t.compositionOffsets) {
        // One shift per run, cut towards zero. The scale is cast to signed because a negative
        // offset divided by an unsigned number would turn into a huge positive one.
        const int64_t shift = compositionOffset(p.value) * 1000 / static_cast<int64_t>(scale);
        for (uint32_t j = 0; j < p.count && sample < n; ++j, ++sample) {
            // Signed and wider than the timestamp, so the sum can go below 0 and be caught in the
            // next line.
            const __int128 time = static_cast<__int128>(e[sample].timestamp) + shift;
            e[sample].timestamp = time < 0 ? 0 : clampTime(static_cast<unsigned __int128>(time));
        }
        if (sample >= n)
            break;
    }
    // Offsets through the chunks.
    const std::vector<int64_t>& chunks = !t.chunkOffsets32.empty() ? t.chunkOffsets32 : t.chunkOffsets64;
    if (chunks.empty() || t.sampleToChunk.empty())
        return false;
    // The chunk and sample positions run on across the runs, whose lengths follow the same rule as
    // in fillChunkedSound.
    size_t chunk = 0;
    sample = 0;
    for (size_t k = 0; k < t.sampleToChunk.size() && chunk < chunks.size() && sample < n; ++k) {
        const VQMp4ChunkRun& run = t.sampleToChunk[k];
        const int64_t next = k + 1 < t.sampleToChunk.size() ? t.sampleToChunk[k + 1].firstChunk
                                                            : static_cast<int64_t>(chunks.size()) + 1;
        for (int64_t c = 0; c < next - run.firstChunk && chunk < chunks.size() && sample < n; ++c, ++chunk) {
            // Samples lie back to back in a chunk, so this step needs the sizes set above: a chunk
            // at 1000 with sizes 10, 20 and 30 gives the offsets 1000, 1010 and 1030.
            int64_t at = chunks[chunk];
            for (uint32_t s = 0; s < run.samplesPerChunk && sample < n; ++s, ++sample) {
                e[sample].offset = at;
                // Saturates: a damaged table can put a chunk near the end of the range.
                at = at > INT64_MAX - e[sample].size ? INT64_MAX : at + e[sample].size;
            }
        }
    }
    // Types.
    if (t.handlerType == kHandlerVideo) {
        // Without a sync table each frame can be decoded on its own; with one, frames are
        // predicted unless the table lists them.
        const uint16_t all = t.hasSyncSamples ? kVQFramePredicted : kVQFrameKey;
        for (uint32_t i = 0; i < n; ++i)
            e[i].type = all;
        // Sample numbers count from 1, hence s - 1. The format lists them in rising order, so the
        // first number outside the track ends the loop.
        for (uint32_t s : t.syncSamples) {
            if (s < 1 || s > n)
                break;
            e[s - 1].type = kVQFrameKey;
        }
    } else if (t.handlerType == kHandlerSound) {
        for (uint32_t i = 0; i < n; ++i)
            e[i].type = kVQFrameAudio;
    }
    return true;
}

// Takes the first video and the first sound track that have a sample entry, in file order, and
// fills the media format from them. Both pointers must be null on entry, as they also tell what is
// still being looked for.
void VQPlayerSplitterMP4::chooseTracks(VQMp4Track** videoTrack, VQMp4Track** audioTrack)
{
    for (const auto& track : tracks) {
        if (!*videoTrack && track->handlerType == kHandlerVideo && track->videoEntry) {
            *videoTrack = track.get();
            // The size from the entry is a starting value; a readable SPS below replaces it.
            const VQMp4VideoEntry& entry = *track->videoEntry;
            VQVideoFormat& v = mediaFormat.video;
            v.width = entry.width;
            v.height = entry.height;
            mediaFormat.flags |= kVQFormatHasVideo;
            // The played track's AVC configuration, whatever other tracks hold.
            if (entry.hasAvcConfig) {
                keyPrefix.len = 0;
                keyPrefix.Append(entry.avcConfig.sps.data, entry.avcConfig.sps.len);
                keyPrefix.Append(entry.avcConfig.pps.data, entry.avcConfig.pps.len);
                nalLengthSize = entry.avcConfig.nalLengthSize;
            }
            const VQDecoderConfig& dc = entry.esDescriptor.decoderConfig;
            rotation = track->rotation;
            v.rotation = track->rotation;
            if (!SetFormatFromObjectType(dc.objectType, dc.specificInfo.View(), &mediaFormat, &keyPrefix)) {
                // Reached when the descriptor's object type settled nothing. The entry type gives
                // a first guess, and an AVC configuration then overrules it.
                const EntryCodec* known = findEntryCodec(kVideoEntryCodecs, entry.entryType);
                v.codec = known ? known->codec : upperCodec(entry.entryType);
                if (nalLengthSize != 0)
                    v.codec = kVQCodecH264;
                VQSpsInfo sps;
                if (entry.avcConfig.sps.len > 0) {
                    v.codec = kVQCodecH264;
                    // If the SPS cannot be read, the codec stays H.264 and the size from the
                    // sample entry remains.
                    if (ReadH264Sps(entry.avcConfig.sps.data, entry.avcConfig.sps.len, &sps)) {
                        v.width = sps.width;
                        v.height = sps.height;
                    }
                }
            }
            // Comes after the AVC and descriptor steps, so an HEVC configuration overrides the key
            // prefix, the length size and the codec they may have set.
            if (entry.hasHevcConfig) {
                keyPrefix.Assign(entry.hevcConfig.parameterSets.View());
                nalLengthSize = entry.hevcConfig.nalLengthSize;
                v.codec = kVQCodecH265;
                VQSpsInfo sps;
                if (ReadH265Sps(entry.hevcConfig.sps.data, entry.hevcConfig.sps.len, &sps)) {
                    v.width = sps.width;
                    v.height = sps.height;
                }
            }
            // Picked once the codec can no longer change; codecs other than these three get no
            // classifier.
            classify = v.codec == kVQCodecH264   ? ClassifyH264Frame
                       : v.codec == kVQCodecH265 ? ClassifyH265Frame
                       : v.codec == kVQCodecMPG4 ? ClassifyMpeg4Frame
                                                 : nullptr;
        } else if (!*audioTrack && track->handlerType == kHandlerSound && track->audioEntry) {
            *audioTrack = track.get();
            const VQMp4AudioEntry& entry = *track->audioEntry;
            VQAudioFormat& a = mediaFormat.audio;
            a.sampleFormat = entry.sampleSize == 8 ? 0 : 1;
            // The sample entry's count (PCM has nothing else to say it); a
            // codec's own configuration, read below, overrides it.
            a.channelLayout = entry.channelCount > 2 ? VQChannelLayoutOfCount(entry.channelCount)
                              : entry.channelCount == 1 ? kLayoutMono
                                                        : kLayoutStereo;
            // The whole hertz of the 16.16 value: 0xBB800000 gives 48000.
            a.sampleRate = static_cast<int32_t>(entry.sampleRate >> 16);
            mediaFormat.flags |= kVQFormatHasAudio;
            const VQDecoderConfig& dc = entry.esDescriptor.decoderConfig;
            // MPEG-1 and MPEG-2 audio in MP4 is read as MP3, as FFmpeg reads it.
            constexpr int32_t kObjectMpeg2Audio = 0x69;
            constexpr int32_t kObjectMpeg1Audio = 0x6B;
            if (dc.objectType == kObjectMpeg1Audio || dc.objectType == kObjectMpeg2Audio) {
                a.codec = kVQCodecMP3;
            } else if (!SetFormatFromObjectType(dc.objectType, dc.specificInfo.View(), &mediaFormat, nullptr)) {
                const EntryCodec* known = findEntryCodec(kAudioEntryCodecs, entry.entryType);
                a.codec = known ? known->codec : upperCodec(entry.entryType);
                if (entry.entryType == kEntryLpcm)
                    a.codec = lpcmCodec(entry) != 0 ? lpcmCodec(entry) : upperCodec(entry.entryType);
                // Maps the big-endian codecs to their little-endian twins, so 'in24' with the flag
                // set becomes 24-bit little-endian; codecs not named here stay as they are.
                if (entry.littleEndian)
                    a.codec = a.codec == kVQCodecPCMS24BE   ? kVQCodecPCMS24LE
                              : a.codec == kVQCodecPCMS32BE ? kVQCodecPCMS32LE
                              : a.codec == kVQCodecPCMF32BE ? kVQCodecPCMF32LE
                              : a.codec == kVQCodecPCMF64BE ? kVQCodecPCMF64LE
                                                            : a.codec;
                // Sound decoded to 16 bits.
                if (known && a.codec != kVQCodecPCM)
                    a.sampleFormat = 1;
            }
            // Raw AAC frames decode only with their AudioSpecificConfig.
            a.config.Assign(dc.specificInfo.View());
            // Opus keeps its setup in 'dOps', so the head rebuilt from it replaces the assignment
            // above. A length of 0 means there was no such box or it was left out.
            if (entry.opusHead.len > 0)
                a.config.Assign(entry.opusHead.View());
        }
        // With one track of each kind found, later tracks do not matter; their entries stay out of
        // the merge.
        if (*videoTrack && *audioTrack)
            break;
    }
}

// Puts back what the walk and chooseTracks set in this class, so that another Open does not add to
// old tracks; the base class closes last and gives the result.
int32_t VQPlayerSplitterMP4::Close()
{
    tracks.clear();
    rotation = 0;
    fragment_ = FragmentState{};
    // -1 stands for no movie fragment, since 0 is a valid position in the file.
    lastMoof_ = -1;
    fragmentSampleTotal_ = 0;
    compatibleBrands.clear();
    majorBrand = 0;
    minorVersion = 0;
    movieHeader = VQMp4MovieHeader{};
    return VQPlayerSplitterIndexAllFrame::Close();
}
