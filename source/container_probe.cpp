// Content probes of every container and raw stream kind the engine reads.
#include "source/container_probe.h"

#include "codec/avs_sequence_header.h"
#include "source/vqg_packet.h"

#include <cctype>
#include <cstring>

namespace {

uint32_t be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool startCodeAt(const uint8_t* head, int32_t size, int32_t at)
{
    return at >= 0 && at + 3 < size && head[at] == 0 && head[at + 1] == 0 && head[at + 2] == 1;
}

// Offset of the first start code prefix 00 00 01 at or after from, or -1.
int32_t nextStartCode(const uint8_t* head, int32_t size, int32_t from)
{
    for (int32_t at = from; at + 3 < size; ++at) {
        if (head[at + 2] > 1) {
            at += 2;
            continue;
        }
        if (head[at] == 0 && head[at + 1] == 0 && head[at + 2] == 1)
            return at;
    }
    return -1;
}

// A raw stream begins with its first start code, after at most a few zero
// bytes (a 4-byte start code, padding).
int32_t leadingStartCode(const uint8_t* head, int32_t size)
{
    int32_t at = 0;
    while (at < size && at < 16 && head[at] == 0)
        ++at;
    if (at < 2 || at >= size || head[at] != 1)
        return -1;
    return at - 2;
}

// --- Containers ---

int32_t probeVqg(const uint8_t* head, int32_t size)
{
    // A packet header with its marker bits, and its trailer where the packet
    // ends inside the head.
    for (int32_t at = 0; at + kVqgHeaderSize <= size; ++at) {
        at = nextStartCode(head, size, at);
        if (at < 0 || at + kVqgHeaderSize > size)
            break;
        const uint8_t* p = head + at;
        if (p[3] != (kVqgStartCode & 0xFF))
            continue;
        if ((p[5] & p[7] & p[9] & p[11] & p[13] & 1) == 0)
            continue;
        const uint32_t length = VQGReadLength(p);
        if (length == 0)
            continue;
        const int64_t trailerAt = static_cast<int64_t>(at) + length + 9;
        if (trailerAt + kVqgTrailerSize <= size) {
            if (!VQGIsTrailer(head + trailerAt, length))
                continue;
            return at == 0 ? 100 : 80;
        }
        // The packet runs past the head: the header alone is weaker evidence.
        return at == 0 ? 90 : 60;
    }
    return 0;
}

int32_t probeAvi(const uint8_t* head, int32_t size)
{
    if (size < 12 || std::memcmp(head, "RIFF", 4) != 0)
        return 0;
    if (std::memcmp(head + 8, "AVI ", 4) == 0 || std::memcmp(head + 8, "AVIX", 4) == 0)
        return 100;
    return 0;
}

int32_t probeMkv(const uint8_t* head, int32_t size)
{
    if (size < 4 || be32(head) != 0x1A45DFA3u)
        return 0;
    // The DocType element (42 82) inside the EBML header.
    const int32_t limit = size < 64 ? size : 64;
    for (int32_t at = 4; at + 3 < limit; ++at) {
        if (head[at] != 0x42 || head[at + 1] != 0x82)
            continue;
        const int32_t length = head[at + 2] & 0x7F;
        const int32_t text = at + 3;
        if ((head[at + 2] & 0x80) == 0 || text + length > size)
            break;
        if ((length == 8 && std::memcmp(head + text, "matroska", 8) == 0) ||
            (length == 4 && std::memcmp(head + text, "webm", 4) == 0))
            return 100;
        break;
    }
    return 50;
}

bool printableBoxType(const uint8_t* type)
{
    for (int i = 0; i < 4; ++i) {
        if (type[i] < 0x20 || type[i] > 0x7E)
            return false;
    }
    return true;
}

int32_t probeMp4(const uint8_t* head, int32_t size)
{
    static const char* const kStrong[] = {"ftyp", "moov", "moof", "styp", "sidx", "mfra"};
    static const char* const kKnown[] = {"mdat", "free", "skip", "wide", "pnot", "uuid", "pdin", "meta", "udta", "junk", "prfl"};
    int64_t at = 0;
    int32_t known = 0;
    bool strong = false;
    while (at + 8 <= size) {
        const uint8_t* box = head + at;
        if (!printableBoxType(box + 4))
            break;
        bool isStrong = false;
        bool isKnown = false;
        for (const char* type : kStrong)
            isStrong = isStrong || std::memcmp(box + 4, type, 4) == 0;
        for (const char* type : kKnown)
            isKnown = isKnown || std::memcmp(box + 4, type, 4) == 0;
        if (!isStrong && !isKnown)
            break;
        uint64_t boxSize = be32(box);
        if (boxSize == 1) {
            if (at + 16 > size)
                break;
            boxSize = (uint64_t{be32(box + 8)} << 32) | be32(box + 12);
            if (boxSize < 16)
                break;
        } else if (boxSize == 0) {
            boxSize = static_cast<uint64_t>(size - at); // runs to the end of the file
        } else if (boxSize < 8) {
            break;
        }
        strong = strong || isStrong;
        ++known;
        if (boxSize > static_cast<uint64_t>(size - at))
            break; // continues past the head
        at += static_cast<int64_t>(boxSize);
    }
    if (known == 0)
        return 0;
    if (strong)
        return 100;
    // Only boxes that also lead other files (mdat first, the index at the end).
    return known >= 2 ? 90 : 60;
}

// Packets of stride bytes with the sync byte syncAt bytes into each one, from
// the first sync found in the first packet; the count of consecutive packets
// and whether they start at the file's first byte.
int32_t transportPackets(const uint8_t* head, int32_t size, int32_t stride, int32_t syncAt, bool* atStart)
{
    int32_t best = 0;
    *atStart = false;
    for (int32_t first = syncAt; first < stride + syncAt && first < size; ++first) {
        if (head[first] != 0x47)
            continue;
        int32_t count = 0;
        for (int64_t at = first; at < size && head[at] == 0x47; at += stride)
            ++count;
        if (count > best) {
            best = count;
            *atStart = first == syncAt;
        }
    }
    return best;
}

int32_t probeTs(const uint8_t* head, int32_t size)
{
    struct Layout {
        int32_t stride;
        int32_t syncAt;
    };
    static const Layout kLayouts[] = {{188, 0}, {192, 4}, {204, 0}};
    int32_t bestScore = 0;
    for (const Layout& layout : kLayouts) {
        bool atStart = false;
        const int32_t count = transportPackets(head, size, layout.stride, layout.syncAt, &atStart);
        // Every whole packet of the head has its sync byte, or at least ten do.
        const int32_t whole = (size - layout.syncAt) / layout.stride + ((size - layout.syncAt) % layout.stride ? 1 : 0);
        int32_t score = 0;
        if (count >= 10)
            score = 100;
        else if (count >= 3 && count >= whole)
            score = 90;
        else if (count == 2 && count >= whole)
            score = 50;
        else if (count == 1 && whole == 1 && size >= layout.stride)
            score = 25;
        if (!atStart && score > 0)
            score -= 10;
        if (score > bestScore)
            bestScore = score;
    }
    return bestScore;
}

// Bytes of the pack header at the start code, 0 when it is not one.
int32_t packHeaderBytes(const uint8_t* head, int32_t size, int32_t at)
{
    if (!startCodeAt(head, size, at) || head[at + 3] != 0xBA || at + 5 > size)
        return 0;
    if ((head[at + 4] >> 6) == 1) { // MPEG-2
        if (at + 14 > size)
            return 0;
        return 14 + (head[at + 13] & 7);
    }
    if ((head[at + 4] >> 4) == 2) // MPEG-1
        return 12;
    return 0;
}

int32_t probePs(const uint8_t* head, int32_t size)
{
    const int32_t first = leadingStartCode(head, size);
    const int32_t packBytes = packHeaderBytes(head, size, first);
    if (first < 0 || packBytes == 0)
        return 0;
    // What follows the pack header: a system header, a stream's packet, the
    // next pack or the end code.
    const int32_t next = first + packBytes;
    if (next + 4 > size)
        return 25;
    if (!startCodeAt(head, size, next))
        return 10;
    const uint8_t id = head[next + 3];
    if (id == 0xB9 || id == 0xBA || id >= 0xBB)
        return 100;
    return 10;
}

// --- Raw elementary streams ---

int32_t probeH264(const uint8_t* head, int32_t size)
{
    if (leadingStartCode(head, size) < 0)
        return 0;
    int32_t sps = 0, pps = 0, idr = 0, slices = 0, bad = 0;
    for (int32_t at = nextStartCode(head, size, 0); at >= 0; at = nextStartCode(head, size, at + 3)) {
        const uint8_t header = head[at + 3];
        const int32_t type = header & 0x1F;
        const int32_t refIdc = (header >> 5) & 3;
        if (header & 0x80) {
            ++bad;
            continue;
        }
        switch (type) {
        case 1: ++slices; break;
        case 5: if (refIdc == 0) ++bad; else ++idr; break;
        case 7: if (refIdc == 0) ++bad; else ++sps; break;
        case 8: if (refIdc == 0) ++bad; else ++pps; break;
        case 6: case 9: case 10: case 11: case 12: if (refIdc != 0) ++bad; break;
        case 2: case 3: case 4: case 13: case 14: case 15: case 19: case 20: break;
        default: ++bad; break;
        }
    }
    if (bad > 0 || sps == 0 || pps == 0)
        return 0;
    return (idr > 0 || slices > 3) ? 80 : 30;
}

int32_t probeH265(const uint8_t* head, int32_t size)
{
    if (leadingStartCode(head, size) < 0)
        return 0;
    int32_t vps = 0, sps = 0, pps = 0, irap = 0, slices = 0, bad = 0;
    for (int32_t at = nextStartCode(head, size, 0); at >= 0; at = nextStartCode(head, size, at + 3)) {
        if (at + 5 > size)
            break;
        const uint8_t h0 = head[at + 3];
        const uint8_t h1 = head[at + 4];
        const int32_t type = (h0 >> 1) & 0x3F;
        const int32_t layer = ((h0 & 1) << 5) | (h1 >> 3);
        if ((h0 & 0x80) || (h1 & 7) == 0 || layer != 0) {
            ++bad;
            continue;
        }
        if (type == 32) ++vps;
        else if (type == 33) ++sps;
        else if (type == 34) ++pps;
        else if (type >= 16 && type <= 21) ++irap;
        else if (type <= 9) ++slices;
        else if (type >= 48 || (type >= 22 && type <= 31)) ++bad;
    }
    if (bad > 0 || vps == 0 || sps == 0 || pps == 0)
        return 0;
    return (irap > 0 || slices > 3) ? 80 : 30;
}

int32_t probeMpegVideo(const uint8_t* head, int32_t size)
{
    const int32_t first = leadingStartCode(head, size);
    if (first < 0 || head[first + 3] != 0xB3 || first + 8 > size)
        return 0;
    // horizontal and vertical size are not 0, aspect and rate codes valid
    const int32_t width = (head[first + 4] << 4) | (head[first + 5] >> 4);
    const int32_t height = ((head[first + 5] & 0x0F) << 8) | head[first + 6];
    const int32_t aspect = head[first + 7] >> 4;
    const int32_t rate = head[first + 7] & 0x0F;
    if (width == 0 || height == 0 || aspect == 0 || rate == 0 || rate > 8)
        return 0;
    int32_t pictures = 0, slices = 0;
    for (int32_t at = nextStartCode(head, size, first + 4); at >= 0; at = nextStartCode(head, size, at + 3)) {
        const uint8_t code = head[at + 3];
        if (code == 0x00)
            ++pictures;
        else if (code >= 0x01 && code <= 0xAF)
            ++slices;
        else if (code >= 0xB9)
            return 0; // system codes: a program stream's packets, not video
    }
    return (pictures > 0 && slices > 0) ? 80 : 30;
}

// The start code after the one at at, or -1.
int32_t followingStartCode(const uint8_t* head, int32_t size, int32_t at)
{
    return nextStartCode(head, size, at + 3);
}

int32_t probeMpeg4Video(const uint8_t* head, int32_t size)
{
    const int32_t first = leadingStartCode(head, size);
    if (first < 0)
        return 0;
    const uint8_t code = head[first + 3];
    int32_t at = first;
    if (code == 0xB0) {
        // visual_object_sequence: one byte of profile and level, then the
        // visual object (or user data). An AVS sequence header, with the same
        // code, is many bytes long.
        const int32_t next = followingStartCode(head, size, first);
        if (next != first + 5 || (head[next + 3] != 0xB5 && head[next + 3] != 0xB2))
            return 0;
        at = next;
    } else if (code > 0x2F) {
        return 0;
    }
    int32_t layers = 0, vops = 0;
    for (; at >= 0; at = followingStartCode(head, size, at)) {
        const uint8_t c = head[at + 3];
        if (c >= 0x20 && c <= 0x2F)
            ++layers;
        else if (c == 0xB6)
            ++vops;
        else if (c == 0xB9 || c == 0xBA || c == 0xBB)
            return 0;
    }
    if (layers == 0)
        return 0;
    return vops > 0 ? 80 : 40;
}

int32_t probeAvs(const uint8_t* head, int32_t size)
{
    const int32_t first = leadingStartCode(head, size);
    if (first < 0 || head[first + 3] != 0xB0)
        return 0;
    VQAvsSequenceHeader header;
    if (!ReadAvsSequenceHeader(head + first, size - first, &header))
        return 0;
    if (header.profile != 0x20 && header.profile != 0x48)
        return 0;
    const int32_t next = followingStartCode(head, size, first);
    if (next >= 0 && next < first + 10)
        return 0; // too short for a sequence header
    int32_t pictures = 0;
    for (int32_t at = next; at >= 0; at = followingStartCode(head, size, at)) {
        const uint8_t c = head[at + 3];
        if (c == 0xB3 || c == 0xB6)
            ++pictures;
        else if (c >= 0xB8)
            return 0; // system codes: not a raw AVS stream
    }
    return pictures > 0 ? 80 : 40;
}

struct Probe {
    VQContainer container;
    const char* name;
    int32_t (*score)(const uint8_t*, int32_t);
    const char* const* extensions; // null-terminated
};

const char* const kVqgExt[] = {"vqg", nullptr};
const char* const kAviExt[] = {"avi", nullptr};
const char* const kMp4Ext[] = {"mp4", "mov", "m4v", "m4a", "3gp", "3g2", "qt", "mj2", "f4v", nullptr};
const char* const kMkvExt[] = {"mkv", "mka", "webm", "mk3d", nullptr};
const char* const kTsExt[] = {"ts", "m2ts", "mts", "trp", "tp", "m2t", nullptr};
const char* const kPsExt[] = {"mpg", "mpeg", "vob", "m2p", "ps", "mpe", nullptr};
const char* const kH264Ext[] = {"h264", "264", "avc", "jsv", nullptr};
const char* const kH265Ext[] = {"h265", "265", "hevc", nullptr};
const char* const kMpegVideoExt[] = {"m2v", "mpv", "m1v", nullptr};
const char* const kMpeg4Ext[] = {"m4v", "cmp", "mpeg4", nullptr};
const char* const kAvsExt[] = {"avs", "cavs", nullptr};

// Listed from the most specific probe to the least: on equal scores without
// an extension to decide, the earlier kind wins.
const Probe kProbes[] = {
    {VQContainer::VQG, "vqg", probeVqg, kVqgExt},
    {VQContainer::AVI, "avi", probeAvi, kAviExt},
    {VQContainer::MKV, "mkv", probeMkv, kMkvExt},
    {VQContainer::MP4, "mp4", probeMp4, kMp4Ext},
    {VQContainer::TS, "ts", probeTs, kTsExt},
    {VQContainer::PS, "ps", probePs, kPsExt},
    {VQContainer::H264, "h264", probeH264, kH264Ext},
    {VQContainer::H265, "h265", probeH265, kH265Ext},
    {VQContainer::AVS, "avs", probeAvs, kAvsExt},
    {VQContainer::MPEG4Video, "m4v", probeMpeg4Video, kMpeg4Ext},
    {VQContainer::MPEGVideo, "mpegvideo", probeMpegVideo, kMpegVideoExt},
};

bool sameText(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

bool namesExtension(const Probe& probe, const char* extension)
{
    if (!extension || !*extension)
        return false;
    for (const char* const* e = probe.extensions; *e; ++e) {
        if (sameText(*e, extension))
            return true;
    }
    return false;
}

} // namespace

VQContainerGuess VQProbeContainer(const uint8_t* head, int32_t size, const char* extension)
{
    VQContainerGuess best;
    bool bestByName = false;
    for (const Probe& probe : kProbes) {
        const int32_t score = head && size > 0 ? probe.score(head, size) : 0;
        const bool byName = namesExtension(probe, extension);
        if (score > best.score || (score > 0 && score == best.score && byName && !bestByName)) {
            best.container = probe.container;
            best.score = score;
            bestByName = byName;
        }
    }
    // A ".vqg" file whose head holds no packet (damaged, or the first packet
    // further in) stays with the VQG reader, which scans further.
    if (best.score == 0 && namesExtension(kProbes[0], extension)) {
        best.container = VQContainer::VQG;
        best.score = 1;
    }
    return best;
}

int32_t VQProbeContainerScore(VQContainer container, const uint8_t* head, int32_t size)
{
    if (!head || size <= 0)
        return 0;
    for (const Probe& probe : kProbes) {
        if (probe.container == container)
            return probe.score(head, size);
    }
    return 0;
}

const char* VQContainerName(VQContainer container)
{
    for (const Probe& probe : kProbes) {
        if (probe.container == container)
            return probe.name;
    }
    return "unknown";
}

bool VQContainerIsElementaryStream(VQContainer container)
{
    return container >= VQContainer::H264;
}
