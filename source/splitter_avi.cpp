// The AVI splitter: RIFF walk, stream headers and formats, idx1 index.
#include "source/splitter_avi.h"

#include "codec/h264_picture_order.h"
#include "foundation/codec_id.h"
#include "foundation/frame_interval.h"
#include "source/buffered_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

// A chunk id as the little-endian 32-bit value of its four characters.
constexpr uint32_t aviId(const char (&text)[5])
{
    // The first character lands in the low byte, so "RIFF" becomes 0x46464952, the value ReadLE32
    // gives for those bytes in a file. The casts to uint8_t keep characters above 0x7F from
    // sign-extending.
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}

constexpr uint32_t kIdRiff = aviId("RIFF");
constexpr uint32_t kIdOn2 = aviId("ON2 ");
constexpr uint32_t kFormAvi = aviId("AVI ");
constexpr uint32_t kFormAvix = aviId("AVIX");
constexpr uint32_t kFormAvi19 = aviId("AVI\x19");
constexpr uint32_t kFormOn2 = aviId("ON2f");
constexpr uint32_t kIdList = aviId("LIST");
constexpr uint32_t kListMovi = aviId("movi");
constexpr uint32_t kListHdrl = aviId("hdrl");
constexpr uint32_t kListStrl = aviId("strl");
constexpr uint32_t kIdIdx1 = aviId("idx1");
constexpr uint32_t kIdStrh = aviId("strh");
constexpr uint32_t kIdStrf = aviId("strf");
constexpr uint32_t kTypeVids = aviId("vids");
constexpr uint32_t kTypeAuds = aviId("auds");

constexpr uint32_t kIndexFlagList = 0x01;
constexpr uint32_t kIndexFlagKey = 0x10;
constexpr uint32_t kIndexFlagPartial = 0x20 | 0x40;
// Four 32-bit fields: chunk id, flags, offset and length.
constexpr int32_t kIndexRecordSize = 16;
// Streams are numbered by two decimal digits.
constexpr int32_t kMaxStreams = 100;

constexpr int32_t kStreamHeaderSize = 56;
constexpr int32_t kVideoFormatSize = 40;
constexpr int32_t kAudioFormatSize = 18;
constexpr int32_t kMp3FormatSize = 30;
constexpr int32_t kMinVideoFormatSize = 12; // biSize, biWidth, biHeight
constexpr int32_t kMinAudioFormatSize = 14; // WAVEFORMAT without wBitsPerSample

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatAlaw = 6;
constexpr uint16_t kWaveFormatMulaw = 7;
constexpr uint16_t kWaveFormatMpeg = 0x50;
constexpr uint16_t kWaveFormatMp3 = 0x55;
constexpr uint16_t kWaveFormatAac = 0xFF;
constexpr uint16_t kWaveFormatAc3 = 0x2000;
constexpr uint16_t kWaveFormatFaad = 0x706D;
constexpr uint16_t kWaveFormatFlac = 0xF1AC;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
constexpr int32_t kExtensibleSize = 22;
// Codec configuration after WAVEFORMATEX beyond this is taken as damage.
constexpr uint16_t kMaxAudioExtraSize = 4096;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p)
{
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// n * scale * 1000 / rate without overflow, limited to the int64 range.
int64_t streamTime(uint64_t n, uint32_t scale, uint32_t rate)
{
    // Without a usable scale and rate, frames are spaced by the default interval.
    if (scale == 0 || rate == 0)
        return static_cast<int64_t>(n * kVQDefaultFrameInterval);
    // Frame 30 at scale 1001 and rate 30000 gives 30 * 1001 * 1000 / 30000 = 1001. The product
    // needs up to 106 bits, hence the 128-bit type.
    const unsigned __int128 t = static_cast<unsigned __int128>(n) * scale * 1000u / rate;
    return t > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(t);
}

// A chunk's end, with the pad byte that keeps every chunk on an even offset.
int64_t chunkEnd(int64_t start, uint32_t size)
{
    // A chunk at 100 with size 5 ends at 100 + 8 + 5 + 1 = 114.
    return start + 8 + static_cast<int64_t>(size) + (size & 1);
}

// A chunk header met by walkChunks.
struct Chunk {
    int64_t start = 0;
    uint32_t id = 0;
    uint32_t size = 0;

    // The pad byte is left out, so a last odd-sized chunk still fits a container that ends without
    // it.
    int64_t BodyEnd() const { return start + 8 + static_cast<int64_t>(size); }
};

// Walks the chunks from the reader's position up to end: visit(chunk) for
// each chunk that lies wholly inside, then on past it and its pad byte. False
// when a chunk header cannot be read, a chunk runs past end, or visit
// returns false.
template <typename Visit>
bool walkChunks(VQBufferedReader& reader, int64_t end, Visit&& visit)
{
    // Fewer than 8 bytes left cannot hold a chunk header; they are ignored and the walk still
    // succeeds.
    while (reader.Position() + 8 <= end) {
        Chunk chunk;
        chunk.start = reader.Position();
        if (!reader.ReadLE32(&chunk.id) || !reader.ReadLE32(&chunk.size))
            return false;
        // The range check comes first, so visit can rely on the chunk's body lying inside end.
        if (chunk.BodyEnd() > end || !visit(chunk))
            return false;
        // The seek is computed from the chunk's own start, so visit may leave the reader anywhere,
        // having read part of the body or walked chunks nested in it.
        reader.SeekTo(chunkEnd(chunk.start, chunk.size));
    }
    return true;
}

// Reads count bytes, across the short reads a source may give; fewer only
// at the end of the data or when the source fails.
int32_t readFully(VQBufferedReader& reader, uint8_t* out, int32_t count)
{
    int32_t got = 0;
    while (got < count) {
        const int32_t n = reader.Read(out + got, count - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

// "00" ... "99": the stream number; -1 for anything else.
int32_t streamNumber(uint32_t ckid)
{
    // The first character is the low byte: "01wb" gives tens 0 and ones 1, stream 1.
    const int32_t tens = static_cast<int32_t>(ckid & 0xFF) - '0';
    const int32_t ones = static_cast<int32_t>((ckid >> 8) & 0xFF) - '0';
    if (tens < 0 || tens > 9 || ones < 0 || ones > 9)
        return -1;
    return tens * 10 + ones;
}

// A four-character code with the letters made upper case, as a codec
// identifier.
uint32_t upperCodec(uint32_t fcc)
{
    // The byte order is reversed on the way: the first character ends up in the top byte, so
    // "xvid" becomes 0x58564944. Characters other than a to z pass unchanged.
    uint32_t codec = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t c = (fcc >> (8 * i)) & 0xFF;
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        codec = (codec << 8) | c;
    }
    return codec;
}

struct TagCodec {
    const char* tags; // upper-case four-character codes, one after another
    uint32_t codec;
};

// The stream handlers writers use for codecs the engine names otherwise.
constexpr TagCodec kVideoTags[] = {
    {"XVIDXVIX", kVQCodecXVID},
    {"FMP4DIVXDX50MP4V3IV2M4S2MP4SBLZ0DXGMRMP4SEDGUMP4GEOXFVFWDIGIDM4VHDX4SMP4LMP4",
     kVQCodecMPG4},
    {"H264X264AVC1DAVCSMV2VSSHQ264V264GAVCUMSVTSHDAVCH", kVQCodecH264},
    {"HEVCX265", kVQCodecH265},
    {"MPG4MP41DIV1", kVQCodecMP41},
    {"MP42DIV2", kVQCodecMP42},
    {"MP43DIV3MPG3DIV4DIV5DIV6DVX3AP41COL0COL1", kVQCodecMP43},
    {"VP80", kVQCodecVP8},
    {"VP90", kVQCodecVP9},
};

// The codec a table entry names for a four-character code; 0 for none.
uint32_t knownVideoCodec(uint32_t fcc)
{
    const uint32_t upper = upperCodec(fcc);
    for (const TagCodec& entry : kVideoTags) {
        for (const char* t = entry.tags; *t; t += 4) {
            const uint32_t tag = (static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8) |
                                 static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
            if (tag == upper)
                return entry.codec;
        }
    }
    return 0;
}

// The video codec: biCompression decides when the table knows it (writers
// put a generic handler such as "divx" in front of DIV3 streams), then the
// handler; a code no entry names stays the handler's, upper-cased, so that
// a codec the engine has no decoder for keeps its name.
} // namespace

uint32_t VQAviVideoCodecOf(uint32_t handler, uint32_t compression)
{
    if (const uint32_t codec = knownVideoCodec(compression))
        return codec;
    if (const uint32_t codec = knownVideoCodec(handler))
        return codec;
    return upperCodec(handler != 0 ? handler : compression);
}

namespace {

uint32_t audioCodecOfTag(uint16_t tag)
{
    switch (tag) {
    case kWaveFormatPcm:
        return kVQCodecPCM;
    case kWaveFormatAlaw:
        return kVQCodecPCMA;
    case kWaveFormatMulaw:
        return kVQCodecPCMU;
    case kWaveFormatMpeg:
    case kWaveFormatMp3:
        return kVQCodecMPA;
    case kWaveFormatAac:
    case kWaveFormatFaad:
        return kVQCodecAAC;
    case kWaveFormatAc3:
        return kVQCodecAC3;
    case kWaveFormatFlac:
        return kVQCodecFLAC;
    default:
        return kVQCodecNone;
    }
}

} // namespace

uint32_t VQAviAudioCodecOf(uint16_t formatTag)
{
    return audioCodecOfTag(formatTag);
}

VQPlayerSplitterAVI::~VQPlayerSplitterAVI()
{
    VQPlayerSplitterAVI::Close();
}

std::vector<std::unique_ptr<VQAviStream>>* VQPlayerSplitterAVI::streams()
{
    // Streams are kept in the first RIFF alone; headers and index records met in later RIFFs also
    // use that list. Null until a RIFF header has been accepted.
    return riffs.empty() ? nullptr : &riffs.front()->streams;
}

int32_t VQPlayerSplitterAVI::Open()
{
    if (!source || !source->IsOpen())
        return E_VQ_FAIL;
    try {
        VQBufferedReader reader(source.get());
        reader.SeekTo(source->GetPosition());
        bool accepted = false;
        while (readRiffHeader(reader)) {
            accepted = true;
            const VQAviRiff& riff = *riffs.back();
            const int64_t end = riff.offset + riff.size;
            walkRiff(reader, end);
            reader.SeekTo(end + (riff.size & 1));
        }
        if (!accepted)
            return E_VQ_FAIL;
        return finish(reader);
    } catch (...) {
        // Out of memory while building the records.
        Close();
        return E_VQ_FAIL;
    }
}

bool VQPlayerSplitterAVI::readRiffHeader(VQBufferedReader& reader)
{
    uint32_t id = 0;
    uint32_t size = 0;
    uint32_t form = 0;
    const int64_t start = reader.Position();
    if (!reader.ReadLE32(&id) || !reader.ReadLE32(&size) || !reader.ReadLE32(&form))
        return false;
    // On success the reader is left just behind the form type, where the first chunk of the RIFF
    // begins.
    const bool known = (id == kIdRiff && (form == kFormAvi || form == kFormAvix || form == kFormAvi19)) ||
                       (id == kIdOn2 && form == kFormOn2);
    if (!known)
        return false;
    if (static_cast<uint32_t>(reader.Size() - size) < 8)
        return false;
    // Holds the file size while the chunks are read; finish replaces it with the entry count.
    extent = reader.Size();
    auto riff = std::make_unique<VQAviRiff>();
    riff->offset = start;
    // The stored size leaves out the id and size fields; with them added, offset + size is the end
    // of the RIFF.
    riff->size = static_cast<int64_t>(size) + 8;
    riffs.push_back(std::move(riff));
    return true;
}

void VQPlayerSplitterAVI::walkRiff(VQBufferedReader& reader, int64_t end)
{
    // Index records are resolved against the streams and the movi position known at that moment,
    // so the header list and movi must come before idx1. A failure in the header list stops the
    // walk, and an idx1 behind it is not read.
    walkChunks(reader, end, [&](const Chunk& chunk) {
        if (chunk.id == kIdIdx1) {
            readIndex(reader, chunk.size);
        } else if (chunk.id == kIdList && chunk.size >= 4) {
            uint32_t type = 0;
            if (!reader.ReadLE32(&type))
                return false;
            if (type == kListMovi)
                moviOffset = chunk.start;
            else if (type == kListHdrl && !walkHeaderList(reader, chunk.BodyEnd()))
                return false;
        }
        return true;
    });
}

bool VQPlayerSplitterAVI::walkHeaderList(VQBufferedReader& reader, int64_t end)
{
    // A stream list that fails makes this walk fail too, which in turn ends walkRiff; lists of
    // other types are passed over.
    return walkChunks(reader, end, [&](const Chunk& chunk) {
        if (chunk.id == kIdList && chunk.size >= 4) {
            uint32_t type = 0;
            if (!reader.ReadLE32(&type))
                return false;
            if (type == kListStrl && !walkStreamList(reader, chunk.BodyEnd()))
                return false;
        }
        return true;
    });
}

bool VQPlayerSplitterAVI::walkStreamList(VQBufferedReader& reader, int64_t end)
{
    // The format chunk is attached to the stream added last, so a stream's strh must come before
    // its strf.
    return walkChunks(reader, end, [&](const Chunk& chunk) {
        if (chunk.id == kIdStrh)
            readStreamHeader(reader, chunk.size);
        else if (chunk.id == kIdStrf)
            readStreamFormat(reader, chunk.size);
        return true;
    });
}

void VQPlayerSplitterAVI::readStreamHeader(VQBufferedReader& reader, int64_t size)
{
    auto* list = streams();
    if (!list || list->size() >= static_cast<size_t>(kMaxStreams))
        return;
    // Fields the chunk does not hold stay 0.
    uint8_t b[kStreamHeaderSize] = {};
    readFully(reader, b, size < kStreamHeaderSize ? static_cast<int32_t>(size) : kStreamHeaderSize);
    auto stream = std::make_unique<VQAviStream>();
    VQAviStreamHeader& h = stream->header;
    h.fccType = le32(b);
    h.fccHandler = le32(b + 4);
    h.dwFlags = le32(b + 8);
    h.wPriority = le16(b + 12);
    h.wLanguage = le16(b + 14);
    h.dwInitialFrames = le32(b + 16);
    h.dwScale = le32(b + 20);
    h.dwRate = le32(b + 24);
    h.dwStart = le32(b + 28);
    h.dwLength = le32(b + 32);
    h.dwSuggestedBufferSize = le32(b + 36);
    h.dwQuality = le32(b + 40);
    h.dwSampleSize = le32(b + 44);
    for (int i = 0; i < 4; ++i)
        h.rcFrame[i] = static_cast<int16_t>(le16(b + 48 + 2 * i));
    if (h.dwScale != 0 && h.dwRate != 0) {
        const uint64_t d = static_cast<uint64_t>(h.dwScale) * 1000u / h.dwRate;
        stream->frameDuration = d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
    }
    list->push_back(std::move(stream));
}

void VQPlayerSplitterAVI::readStreamFormat(VQBufferedReader& reader, int64_t size)
{
    auto* list = streams();
    if (!list || list->empty())
        return;
    VQAviStream& stream = *list->back();
    uint8_t b[kVideoFormatSize] = {};
    static_assert(kVideoFormatSize >= kMp3FormatSize);
    const int32_t want = size < kVideoFormatSize ? static_cast<int32_t>(size) : kVideoFormatSize;
    const int32_t got = readFully(reader, b, want);
    if (stream.header.fccType == kTypeVids && got >= kMinVideoFormatSize) {
        auto v = std::make_unique<VQAviVideoFormat>();
        v->biSize = le32(b);
        v->biWidth = static_cast<int32_t>(le32(b + 4));
        v->biHeight = static_cast<int32_t>(le32(b + 8));
        if (got >= kVideoFormatSize) {
            v->biPlanes = le16(b + 12);
            v->biBitCount = le16(b + 14);
            v->biCompression = le32(b + 16);
            v->biSizeImage = le32(b + 20);
            v->biXPelsPerMeter = static_cast<int32_t>(le32(b + 24));
            v->biYPelsPerMeter = static_cast<int32_t>(le32(b + 28));
            v->biClrUsed = le32(b + 32);
            v->biClrImportant = le32(b + 36);
        }
        stream.videoFormat = std::move(v);
    } else if (stream.header.fccType == kTypeAuds && got >= kMinAudioFormatSize) {
        auto a = std::make_unique<VQAviAudioFormat>();
        a->wFormatTag = le16(b);
        a->nChannels = le16(b + 2);
        a->nSamplesPerSec = le32(b + 4);
        a->nAvgBytesPerSec = le32(b + 8);
        a->nBlockAlign = le16(b + 12);
        if (got >= 16)
            a->wBitsPerSample = le16(b + 14);
        if (got >= kAudioFormatSize)
            a->cbSize = le16(b + 16);
        if (a->cbSize > 0 && a->cbSize <= kMaxAudioExtraSize && size >= kAudioFormatSize + a->cbSize &&
            a->extra.Alloc(a->cbSize)) {
            const int32_t inHand = std::min<int32_t>(got - kAudioFormatSize, a->cbSize);
            std::memcpy(a->extra.data, b + kAudioFormatSize, static_cast<size_t>(inHand));
            if (reader.ReadExact(a->extra.data + inHand, a->cbSize - inHand))
                a->extra.len = a->cbSize;
        }
        if (a->wFormatTag == kWaveFormatMp3 && got >= kMp3FormatSize) {
            a->wID = le16(b + 18);
            a->fdwFlags = le32(b + 20);
            a->nBlockSize = le16(b + 24);
            a->nFramesPerBlock = le16(b + 26);
            a->nCodecDelay = le16(b + 28);
        }
        stream.audioFormat = std::move(a);
    }
}

// Index offsets count either from the movi type or from the start of the file. This looks for the
// record's chunk id at both places. The relative reading is tried first and wins if both match; if
// neither matches, the answer is false and offsets are taken as relative.
bool VQPlayerSplitterAVI::offsetsAreAbsolute(VQBufferedReader& reader, uint32_t ckid,
                                             uint32_t chunkOffset) const
{
    const int64_t resume = reader.Position();
    uint32_t id = 0;
    // With the movi list at 2000 and an offset of 4, the relative candidate is at 2000 + 8 + 4 =
    // 2012 and the absolute one at 4.
    reader.SeekTo(moviOffset + 8 + chunkOffset);
    const bool relative = reader.ReadLE32(&id) && id == ckid;
    bool absolute = false;
    if (!relative) {
        reader.SeekTo(chunkOffset);
        absolute = reader.ReadLE32(&id) && id == ckid;
    }
    // readIndex calls this in the middle of its records, so the reader must go back to where it
    // was.
    reader.SeekTo(resume);
    return absolute;
}

void VQPlayerSplitterAVI::readIndex(VQBufferedReader& reader, int64_t size)
{
    auto* list = streams();
    // Only records the file holds are allocated for.
    if (size > reader.Remaining())
        size = reader.Remaining();
    const int64_t records = size / kIndexRecordSize;
    if (!list || records <= 0 || records > INT32_MAX)
        return;
    VQIndexEntry* block = NewEntryBlock(static_cast<int32_t>(records));
    if (!block)
        return;
    int32_t used = 0;
    int64_t lastTime = 0;
    int32_t mode = -1; // 0 relative to movi, 1 absolute; decided by the first entry
    for (int64_t r = 0; r < records; ++r) {
        uint8_t b[kIndexRecordSize];
        if (!reader.ReadExact(b, kIndexRecordSize)) {
            // The records lie inside the file: the file cannot be read.
            indexReadFailed_ = true;
            return;
        }
        const uint32_t ckid = le32(b);
        const uint32_t flags = le32(b + 4);
        const uint32_t chunkOffset = le32(b + 8);
        const uint32_t chunkLength = le32(b + 12);
        const int32_t number = streamNumber(ckid);
        if (number < 0 || static_cast<size_t>(number) >= list->size())
            continue;
        if (flags & (kIndexFlagList | kIndexFlagPartial))
            continue;
        const uint32_t kind = ckid >> 16;
        const bool video = kind == ('d' | ('c' << 8));
        const bool audio = kind == ('w' | ('b' << 8));
        if ((!video && !audio) || chunkLength > INT32_MAX)
            continue;
        VQAviStream& stream = *(*list)[static_cast<size_t>(number)];
        if (chunkLength == 0) {
            // A dropped frame: the picture before it stays on screen for
            // its time.
            if (video)
                ++stream.frameCount;
            continue;
        }
        if (mode < 0)
            mode = offsetsAreAbsolute(reader, ckid, chunkOffset) ? 1 : 0;
        VQIndexEntry* e = block + used++;
        e->type = audio ? kVQFrameAudio : (flags & kIndexFlagKey) ? kVQFrameKey : kVQFramePredicted;
        e->stream = static_cast<uint16_t>(number);
        e->offset = mode == 1 ? static_cast<int64_t>(chunkOffset) + 8
                              : static_cast<int64_t>(chunkOffset) + moviOffset + 16;
        e->size = static_cast<int32_t>(chunkLength);
        e->ordinal = static_cast<uint32_t>(stream.entries.size());
        if (video)
            stream.numbers.push_back(stream.frameCount);
        e->timestamp = audio ? lastTime
                             : streamTime(stream.frameCount++, stream.header.dwScale, stream.header.dwRate);
        lastTime = e->timestamp;
        stream.entries.push_back(e);
        index.push_back(e);
    }
}

namespace {

constexpr int32_t kVopStartCode = 0xB6;
constexpr int32_t kUserDataStartCode = 0xB2;
constexpr int32_t kVopTypeB = 2;
// Bytes read from the front of a picture to find its VOP header; the
// configuration headers of a key frame come before it.
constexpr int32_t kVopProbeBytes = 512;
// H.264 key frames carry parameter sets and SEI (an encoder's settings run
// to a few hundred bytes) before their first slice.
constexpr int32_t kH264ProbeBytes = 4096;

// The coding type of the first VOP within the bytes (0 I, 1 P, 2 B, 3 S);
// -1 without one. packed gets whether user data marks the stream as DivX's
// packed bitstream ("DivX...p": B pictures travel inside the chunk of the
// reference before them, and the stored times are already display times).
int32_t firstVopType(const uint8_t* b, int32_t n, bool* packed)
{
    for (int32_t i = 0; i + 4 < n; ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
            continue;
        if (b[i + 3] == kVopStartCode)
            return b[i + 4] >> 6;
        if (b[i + 3] == kUserDataStartCode && i + 8 <= n && std::memcmp(b + i + 4, "DivX", 4) == 0) {
            int32_t end = i + 8;
            while (end < n && b[end] != 0)
                ++end;
            *packed = *packed || b[end - 1] == 'p';
        }
    }
    return -1;
}

// The first bytes of a frame, for its picture headers: the count read; 0
// for a frame that runs past the end of the file (a recording cut short);
// -1 when the file's bytes cannot be read.
int32_t probeFrame(VQBufferedReader& reader, const VQIndexEntry& e, uint8_t* out, int32_t capacity)
{
    if (e.offset < 0 || e.offset > reader.Size() - e.size)
        return 0;
    const int32_t want = e.size < capacity ? e.size : capacity;
    reader.SeekTo(e.offset);
    return readFully(reader, out, want) == want ? want : -1;
}

} // namespace

bool VQPlayerSplitterAVI::reorderMpeg4Times(VQBufferedReader& reader, VQAviStream& stream)
{
    // Frames past the end of a file cut short keep their stored times.
    size_t n = stream.entries.size();
    std::vector<int8_t> types(n, -1);
    bool packed = false;
    bool anyB = false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b[kVopProbeBytes];
        const int32_t got = probeFrame(reader, *stream.entries[i], b, kVopProbeBytes);
        if (got < 0)
            return false;
        if (got == 0) {
            n = i;
            break;
        }
        types[i] = static_cast<int8_t>(firstVopType(b, got, &packed));
        anyB = anyB || types[i] == kVopTypeB;
    }
    if (packed || !anyB)
        return true;
    // A reference is shown once the next reference arrives, after the B
    // pictures between them.
    std::vector<size_t> shown;
    shown.reserve(n);
    bool pending = false;
    size_t anchor = 0;
    for (size_t i = 0; i < n; ++i) {
        if (types[i] == kVopTypeB) {
            shown.push_back(i);
            continue;
        }
        if (pending)
            shown.push_back(anchor);
        pending = true;
        anchor = i;
    }
    if (pending)
        shown.push_back(anchor);
    assignDisplayTimes(stream, shown, 0);
    return true;
}

bool VQPlayerSplitterAVI::reorderH264Times(VQBufferedReader& reader, VQAviStream& stream)
{
    size_t n = stream.entries.size();
    struct Order {
        int64_t period;
        int64_t count;
        size_t index;
    };
    std::vector<Order> order(n);
    VQH264PictureOrder counts;
    int64_t period = -1;
    std::vector<uint8_t> bytes(kH264ProbeBytes);
    for (size_t i = 0; i < n; ++i) {
        const int32_t got = probeFrame(reader, *stream.entries[i], bytes.data(), kH264ProbeBytes);
        if (got < 0)
            return false;
        if (got == 0) {
            n = i;
            order.resize(n);
            break;
        }
        // A picture not understood (a field among them) leaves the stored
        // times.
        int64_t count = 0;
        bool idr = false;
        if (!counts.Next(bytes.data(), got, &count, &idr))
            return true;
        if (idr || period < 0)
            ++period;
        order[i] = {period, count, i};
    }
    std::stable_sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
        return a.period != b.period ? a.period < b.period : a.count < b.count;
    });
    std::vector<size_t> shown(n);
    for (size_t k = 0; k < n; ++k)
        shown[k] = order[k].index;
    // The decoder holds back as many pictures as the stream declares, and
    // writers delay the decoding times by as many.
    const int32_t declared = counts.DeclaredReorderDepth();
    assignDisplayTimes(stream, shown, declared > 0 ? static_cast<size_t>(declared) : 0);
    return true;
}

void VQPlayerSplitterAVI::assignDisplayTimes(VQAviStream& stream, const std::vector<size_t>& shown,
                                             size_t depth)
{
    // Writers number the frames in decoding order with the display numbers
    // delayed by the reorder depth D (the most pictures decoded ahead of one
    // shown, or the depth the stream declares when that is more), so the k-th picture shown has the number of the (k + D)-th frame
    // stored, less D frames: the k-th number unless frames were dropped in
    // between. A frame spans the least step between numbers (a writer's
    // time base may count fields, with an empty chunk after each frame).
    const size_t n = std::min({shown.size(), stream.entries.size(), stream.numbers.size()});
    if (n == 0)
        return;
    std::vector<size_t> rank(n, 0);
    for (size_t k = 0; k < n; ++k) {
        if (shown[k] < n)
            rank[shown[k]] = k;
    }
    uint32_t step = 0;
    for (size_t i = 0; i < n; ++i) {
        depth = std::max(depth, i > rank[i] ? i - rank[i] : 0);
        const uint32_t gap = i > 0 ? stream.numbers[i] - stream.numbers[i - 1] : 0;
        if (gap > 0 && (step == 0 || gap < step))
            step = gap;
    }
    for (size_t k = 0; k < n; ++k) {
        const size_t from = std::min(k + depth, n - 1);
        const uint64_t number = stream.numbers[from] - static_cast<uint64_t>(from - k) * step;
        stream.entries[shown[k]]->timestamp = streamTime(number, stream.header.dwScale, stream.header.dwRate);
    }
}

int32_t VQPlayerSplitterAVI::finish(VQBufferedReader& reader)
{
    // Part of an index gives pictures whose display order is not known.
    if (indexReadFailed_)
        return E_VQ_FAIL;
    bool haveVideo = false;
    bool haveAudio = false;
    if (auto* list = streams()) {
        for (const auto& s : *list) {
            if (!haveVideo && s->header.fccType == kTypeVids && s->videoFormat) {
                VQVideoFormat& v = mediaFormat.video;
                v.codec = VQAviVideoCodecOf(s->header.fccHandler, s->videoFormat->biCompression);
                v.width = s->videoFormat->biWidth;
                v.height = s->videoFormat->biHeight;
                v.rateMode = 2;
                v.frameDuration = s->frameDuration;
                mediaFormat.flags |= kVQFormatHasVideo;
                haveVideo = true;
                // A file whose frames cannot be read does not open.
                const bool mpeg4 = v.codec == kVQCodecMPG4 || v.codec == kVQCodecXVID;
                if ((mpeg4 && !reorderMpeg4Times(reader, *s)) ||
                    (v.codec == kVQCodecH264 && !reorderH264Times(reader, *s)))
                    return E_VQ_FAIL;
            } else if (!haveAudio && s->header.fccType == kTypeAuds && s->audioFormat) {
                const VQAviAudioFormat& f = *s->audioFormat;
                VQAudioFormat& a = mediaFormat.audio;
                a.codec = audioCodecOfTag(f.wFormatTag);
                a.sampleFormat = f.wBitsPerSample == 8 ? 0 : 1;
                a.channelLayout = VQChannelLayoutOfCount(f.nChannels);
                // WAVEFORMATEXTENSIBLE (writers use it beyond two channels):
                // the channel mask, and the format tag in the first two bytes
                // of the sub-format GUID.
                if (f.wFormatTag == kWaveFormatExtensible && f.extra.len >= kExtensibleSize) {
                    const uint32_t mask = le32(f.extra.data + 2);
                    a.codec = audioCodecOfTag(le16(f.extra.data + 6));
                    if (mask != 0 && std::popcount(mask) == f.nChannels)
                        a.channelLayout = static_cast<int32_t>(mask);
                }
                // AAC's AudioSpecificConfig follows the format.
                if (a.codec == kVQCodecAAC)
                    a.config.Assign(f.extra.View());
                a.sampleRate = f.nSamplesPerSec > INT32_MAX ? 0 : static_cast<int32_t>(f.nSamplesPerSec);
                mediaFormat.flags |= kVQFormatHasAudio;
                haveAudio = true;
            }
            if (haveVideo && haveAudio)
                break;
        }
    }
    if (index.empty())
        return E_VQ_FAIL;
    // Display times are not in file order when pictures were reordered.
    duration = 0;
    for (const VQIndexEntry* e : index)
        duration = std::max(duration.load(), e->timestamp);
    extent = EntryCount();
    opened = 1;
    return 0;
}

int32_t VQPlayerSplitterAVI::Close()
{
    riffs.clear();
    moviOffset = 0;
    indexReadFailed_ = false;
    return VQPlayerSplitterIndexAllFrame::Close();
}
