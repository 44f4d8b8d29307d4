// Transport-stream packets, PAT and PMT sections.
#include "source/demuxer_ts.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A section is at most 4096 bytes; collecting stops well beyond that, so
// that a PID carrying endless garbage cannot grow the buffer.
constexpr int32_t kMaxSectionBytes = 64 * 1024;
// More programs than any real multiplex carries; garbage PATs stop here.
constexpr size_t kMaxPrograms = 1024;
constexpr int32_t kSectionHeaderBytes = 8; // table id .. last section number
constexpr int32_t kPmtHeaderBytes = 12; // .. program-info length
constexpr int32_t kPmtEntryBytes = 5;
constexpr int32_t kCrcBytes = 4;
constexpr uint32_t kCrcPolynomial = 0x04C11DB7;
constexpr int32_t kFirstElementaryPid = 0x20;
constexpr int32_t kNullPid = 0x1FFF;
// Bytes ahead of a sync byte that show whether a packet grid begins there,
// and the bytes of a new piece read together with a tail kept from the last.
constexpr int32_t kGridLookahead = (kVQTSGridPackets - 1) * kVQTSMaxPacketSize + 1;
constexpr int32_t kGridTopUp = kGridLookahead + kVQTSMaxPacketSize;

// The sections' CRC-32 (MSB first, no final inversion) over size bytes; 0
// over a section together with its own CRC when the section is intact.
uint32_t sectionCrc(const uint8_t* p, int32_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int32_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
    }
    return crc;
}

// Whether the section whose table id is at d + p, of the given section
// length, lies whole in the n bytes, has a good CRC and is the current one
// (current-next set) and the only one of its table (section numbers 0). Only
// such a section may change the program that is followed.
bool sectionChecked(const uint8_t* d, int32_t p, int32_t n, int32_t sectionLength)
{
    const int32_t total = 3 + sectionLength;
    if (sectionLength < kSectionHeaderBytes - 3 + kCrcBytes || p + total > n)
        return false;
    const bool current = (d[p + 5] & 0x01) != 0;
    return current && d[p + 6] == 0 && d[p + 7] == 0 && sectionCrc(d + p, total) == 0;
}

int32_t read12(const uint8_t* p)
{
    return ((p[0] & 0x0F) << 8) | p[1];
}

int32_t read13(const uint8_t* p)
{
    return ((p[0] & 0x1F) << 8) | p[1];
}

void appendSection(VQBuffer& section, const uint8_t* payload, int32_t size)
{
    if (section.len + size > kMaxSectionBytes)
        return;
    if (!section.Append(payload, size))
        section.len = 0;
}

// Skips the descriptors in the size bytes at p (tag, length, body) as long
// as more than one byte remains; true when they end exactly at size.
bool descriptorsFit(const uint8_t* p, int32_t size)
{
    int32_t used = 0;
    while (size - used > 1)
        used += 2 + p[used + 1];
    return used == size;
}

template <typename T>
void addOnce(std::vector<T*>& list, T* item)
{
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

} // namespace

VQPlayerDemuxerTS::VQPlayerDemuxerTS()
{
    input.Reserve(kVQTSInputReserve);
}

VQPlayerDemuxerTS::~VQPlayerDemuxerTS() = default;

VQTSProgram* VQPlayerDemuxerTS::findProgram(int32_t pmtPid)
{
    for (auto& program : programs) {
        if (program->pmtPid == pmtPid)
            return program.get();
    }
    return nullptr;
}

int32_t VQTSPacketSizeAt(const uint8_t* data, int32_t size, int32_t at, int32_t count, bool atEnd)
{
    if (!data || at < 0 || at >= size || data[at] != kVQTSSyncByte)
        return 0;
    for (const int32_t packet : kVQTSPacketSizes) {
        int32_t found = 1;
        int64_t next = int64_t{at} + packet;
        while (found < count && next < size && data[next] == kVQTSSyncByte) {
            ++found;
            next += packet;
        }
        if (found == count || (atEnd && next >= size))
            return packet;
    }
    return 0;
}

int32_t VQPlayerDemuxerTS::PutData(const uint8_t* data, int32_t size)
{
    DiscardConsumed();
    if (size > 0)
        bytesWithoutFrame += size;
    if (!data || size <= 0 || data[0] != kVQTSSyncByte || size % kVQTSPacketSize != 0)
        return 0;
    for (int32_t at = 0; at < size; at += kVQTSPacketSize)
        putPacket(data + at);
    return 1;
}

void VQPlayerDemuxerTS::putPacket(const uint8_t* packet)
{
    if (switchPending)
        holdPackets(packet, kVQTSPacketSize, false);
    else
        takePacket(packet, false);
}

int32_t VQPlayerDemuxerTS::PutStream(const uint8_t* data, int32_t size)
{
    DiscardConsumed();
    if (size <= 0 || !data)
        return size == 0 ? 1 : 0;
    bytesWithoutFrame += size;
    int32_t at = 0;
    if (gridTail.len > 0) {
        // The bytes kept from the last piece are read with enough of this
        // one to get past them; the rest of this piece is read in place.
        const int32_t kept = gridTail.len;
        const int32_t take = std::min(size, kGridTopUp);
        if (!gridTail.Append(data, take)) {
            gridTail.len = 0;
            return 0;
        }
        const int32_t used = takeGrid(gridTail.data, gridTail.len, false);
        if (used < kept) {
            // Only when the whole piece was too short to get past them.
            std::memmove(gridTail.data, gridTail.data + used, static_cast<size_t>(gridTail.len - used));
            gridTail.len -= used;
            return 1;
        }
        gridTail.len = 0;
        at = used - kept;
    }
    at += takeGrid(data + at, size - at, false);
    if (at < size && !gridTail.Append(data + at, size - at)) {
        gridTail.len = 0;
        return 0;
    }
    return 1;
}

int32_t VQPlayerDemuxerTS::takeGrid(const uint8_t* data, int32_t size, bool atEnd)
{
    int32_t at = 0;
    for (;;) {
        // Packets on the grid: a sync byte where each one begins.
        while (packetSize > 0 && at < size && data[at] == kVQTSSyncByte) {
            if (at + packetSize <= size) {
                putPacket(data + at);
                at += packetSize;
            } else {
                // The last packet of the stream may lack its trailing bytes.
                if (atEnd && at + kVQTSPacketSize <= size)
                    putPacket(data + at);
                return atEnd ? size : at;
            }
        }
        if (at >= size)
            return size;
        // Off the grid, or none yet: the next sync byte that begins a grid
        // of any packet size (which may differ from the last one).
        if (!atEnd && size - at < kGridLookahead)
            return at;
        const int32_t last = atEnd ? size : size - kGridLookahead + 1;
        int32_t found = 0;
        while (at < last && !(found = VQTSPacketSizeAt(data, size, at, kVQTSGridPackets, atEnd)))
            ++at;
        if (!found)
            return atEnd ? size : at;
        packetSize = found;
    }
}

void VQPlayerDemuxerTS::Flush()
{
    if (gridTail.len > 0) {
        takeGrid(gridTail.data, gridTail.len, true);
        gridTail.len = 0;
    }
    VQPlayerDemuxer13818::Flush();
}

void VQPlayerDemuxerTS::holdPackets(const uint8_t* packets, int32_t size, bool sectionsRead)
{
    // A caller that never asks for frames cannot grow this without end.
    if (heldPackets.len > kVQDemuxerMaxInput - size)
        return;
    if (heldPackets.len == 0)
        heldSectionsRead = sectionsRead ? 1 : 0;
    if (!heldPackets.Append(packets, size))
        heldPackets.len = 0;
}

void VQPlayerDemuxerTS::takeHeldPackets()
{
    VQBuffer packets;
    packets.Swap(heldPackets);
    bool sectionsRead = heldSectionsRead != 0;
    heldSectionsRead = 0;
    for (int32_t at = 0; at + kVQTSPacketSize <= packets.len; at += kVQTSPacketSize) {
        if (switchPending) {
            holdPackets(packets.data + at, packets.len - at, false);
            return;
        }
        takePacket(packets.data + at, sectionsRead);
        sectionsRead = false;
    }
}

void VQPlayerDemuxerTS::SkipData(int64_t size)
{
    if (size > 0)
        bytesWithoutFrame += size;
}

void VQPlayerDemuxerTS::takePacket(const uint8_t* packet, bool sectionsRead)
{
    // A packet that lost its sync byte cannot be trusted to carry its PID.
    if (packet[0] != kVQTSSyncByte)
        return;
    const int32_t pid = read13(packet + 1);
    const int32_t adaptation = (packet[3] >> 4) & 0x03;
    if (adaptation == 0 || adaptation == 2)
        return;
    const int32_t start = adaptation == 3 ? 5 + packet[4] : 4;
    if (start >= kVQTSPacketSize)
        return;
    const uint8_t* payload = packet + start;
    const int32_t size = kVQTSPacketSize - start;

    if (!sectionsRead) {
        if (pid == kVQTSPatPid) {
            appendSection(patSection, payload, size);
            return;
        }
        takeSections(pid, payload, size);
        if (switchPending) {
            // The packet may belong to the new stream: it waits until the old
            // one is drained.
            holdPackets(packet, kVQTSPacketSize, true);
            return;
        }
        if (videoPid < 0)
            holdEarlyPacket(packet, pid);
        else if (earlyPackets.len > 0)
            takeEarlyPackets();
    }
    if (pid == videoPid && pid != audioPid) {
        // Out of memory: this payload is lost, the stream goes on.
        appendInput(payload, size);
    } else if (pid == audioPid && collectAudio) {
        collectAudioPayload(payload, size, (packet[1] & 0x40) != 0);
    }
}

void VQPlayerDemuxerTS::TakeTablePacket(const uint8_t* packet)
{
    takePacket(packet, false);
    // Sections are read when a packet of another PID follows: a null packet's
    // turn reads what this one completed.
    takeSections(kNullPid, nullptr, 0);
}

void VQPlayerDemuxerTS::holdEarlyPacket(const uint8_t* packet, int32_t pid)
{
    // Tables of their own (PIDs below 0x20), null packets and PMTs are never
    // named as an elementary stream.
    if (pid < kFirstElementaryPid || pid == kNullPid || findProgram(pid))
        return;
    if (earlyPackets.len > kVQTSEarlyPacketBytes - kVQTSPacketSize) {
        // The newest packets are the ones that join the stream that follows.
        const int32_t drop = (earlyPackets.len / 2) / kVQTSPacketSize * kVQTSPacketSize;
        std::memmove(earlyPackets.data, earlyPackets.data + drop,
                     static_cast<size_t>(earlyPackets.len - drop));
        earlyPackets.len -= drop;
    }
    if (!earlyPackets.Append(packet, kVQTSPacketSize))
        earlyPackets.len = 0;
}

void VQPlayerDemuxerTS::takeEarlyPackets()
{
    VQBuffer packets;
    packets.Swap(earlyPackets);
    for (int32_t at = 0; at + kVQTSPacketSize <= packets.len; at += kVQTSPacketSize)
        takePacket(packets.data + at, true);
}

void VQPlayerDemuxerTS::takeSections(int32_t pid, const uint8_t* payload, int32_t size)
{
    if (patSection.len > 0)
        parsePat();
    if (findProgram(pid)) {
        if (pid == pmtSectionPid) {
            appendSection(pmtSection, payload, size);
        } else {
            parsePmt();
            appendSection(pmtSection, payload, size);
            pmtSectionPid = pid;
        }
    } else {
        parsePmt();
    }
}

void VQPlayerDemuxerTS::parsePat()
{
    const uint8_t* d = patSection.data;
    const int32_t n = patSection.len;
    patSection.len = 0;
    if (!d || n < 1)
        return;
    const int32_t p = 1 + d[0];
    if (p + kSectionHeaderBytes > n)
        return;
    const int32_t sectionLength = read12(d + p + 1);
    const int32_t entries = sectionLength > 9 ? (sectionLength - 9) / 4 : 0;
    if (sectionChecked(d, p, n, sectionLength))
        dropUnlistedPrograms(d + p + kSectionHeaderBytes, entries);
    for (int32_t i = 0; i < entries; ++i) {
        const int32_t e = p + kSectionHeaderBytes + 4 * i;
        if (e + 4 > n)
            break;
        const int32_t programNumber = (d[e] << 8) | d[e + 1];
        const int32_t pmtPid = read13(d + e + 2);
        if (programNumber == 0 || findProgram(pmtPid) || programs.size() >= kMaxPrograms)
            continue;
        std::unique_ptr<VQTSProgram> program(new (std::nothrow) VQTSProgram());
        if (!program)
            return;
        program->pmtPid = pmtPid;
        program->programNumber = programNumber;
        try {
            programs.push_back(std::move(program));
        } catch (...) {
            return;
        }
    }
}

void VQPlayerDemuxerTS::dropUnlistedPrograms(const uint8_t* entries, int32_t count)
{
    auto listed = [entries, count](int32_t pmtPid) {
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* e = entries + 4 * i;
            if (((e[0] << 8) | e[1]) != 0 && read13(e + 2) == pmtPid)
                return true;
        }
        return false;
    };
    for (auto it = programs.begin(); it != programs.end();) {
        if (listed((*it)->pmtPid)) {
            ++it;
            continue;
        }
        if ((*it)->pmtPid == videoProgramPid)
            videoProgramPid = -1;
        if ((*it)->pmtPid == audioProgramPid)
            audioProgramPid = -1;
        it = programs.erase(it);
    }
}

void VQPlayerDemuxerTS::parsePmt()
{
    const uint8_t* d = pmtSection.data;
    const int32_t n = pmtSection.len;
    const int32_t pid = pmtSectionPid;
    pmtSection.len = 0;
    pmtSectionPid = -1;
    VQTSProgram* program = findProgram(pid);
    if (!d || n < 1 || !program)
        return;
    const int32_t p = 1 + d[0];
    if (p + kPmtHeaderBytes > n)
        return;
    const int32_t sectionLength = read12(d + p + 1);
    const int32_t infoLength = read12(d + p + 10);
    const int32_t descriptors = p + kPmtHeaderBytes;
    if (descriptors + infoLength > n || !descriptorsFit(d + descriptors, infoLength))
        return;
    // The stream entries and the CRC follow the program descriptors; read
    // no further than the bytes collected.
    const int32_t entriesStart = descriptors + infoLength;
    int32_t entriesSize = sectionLength - infoLength - 9;
    entriesSize = std::min(entriesSize, n - entriesStart);
    const bool checked = sectionChecked(d, p, n, sectionLength);
    if (entriesSize > 0)
        readPmtStreams(program, d + entriesStart, entriesSize, checked);
    followProgram(*program, checked);
}

void VQPlayerDemuxerTS::readPmtStreams(VQTSProgram* program, const uint8_t* entries, int32_t size,
                                       bool checked)
{
    if (checked) {
        program->audioStreams.clear();
        program->videoStreams.clear();
    }
    int32_t at = 0;
    while (size - at > kPmtEntryBytes + kCrcBytes - 1) {
        const uint8_t* e = entries + at;
        const int32_t streamType = e[0];
        const int32_t pid = read13(e + 1);
        const int32_t infoLength = read12(e + 3);
        VQTSStream* stream = findStream(pid);
        if (!stream)
            stream = addStream(pid, streamType);
        else if (checked && stream->streamType != streamType && !retypeStream(stream, streamType))
            stream = nullptr;
        if (stream) {
            try {
                addOnce(stream->audio ? program->audioStreams : program->videoStreams, stream);
            } catch (...) {
            }
        }
        at += kPmtEntryBytes + infoLength;
    }
}

void VQPlayerDemuxerTS::followProgram(const VQTSProgram& program, bool checked)
{
    if (!program.videoStreams.empty() &&
        (videoProgramPid == program.pmtPid || (videoProgramPid < 0 && (videoPid < 0 || checked)))) {
        const VQTSStream& stream = *program.videoStreams[0];
        if (videoPid < 0) {
            followVideoStream(stream);
        } else if (checked && (stream.pid != videoPid || stream.streamType != videoStreamType)) {
            // The frames of the old stream come out first (GetFrame).
            pendingVideo = stream;
            switchPending = 1;
        }
        videoProgramPid = program.pmtPid;
    }
    const size_t choice = static_cast<size_t>(audioChoice);
    if (audioChoice >= 0 && program.audioStreams.size() > choice &&
        (audioProgramPid == program.pmtPid || (audioProgramPid < 0 && (audioPid < 0 || checked)))) {
        const VQTSStream& stream = *program.audioStreams[choice];
        if (audioPid < 0 ||
            (checked && (stream.pid != audioPid || stream.streamType != audioStreamType)))
            followAudioStream(stream);
        audioProgramPid = program.pmtPid;
    }
}

int32_t VQPlayerDemuxerTS::GetFrame(VQPacket* frame)
{
    if (!frame)
        return 0;
    frameBeginsNewStream = 0;
    const int32_t got = nextFrame(frame);
    if (got)
        bytesWithoutFrame = 0;
    return got;
}

int32_t VQPlayerDemuxerTS::nextFrame(VQPacket* frame)
{
    if (takeAudioFrame(frame))
        return 1;
    for (;;) {
        if (takeVideoFrame(frame))
            return 1;
        if (cutPesPackets(frame))
            return 1;
        if (!switchPending)
            break;
        // The old video stream ends here: what it still holds comes out, then
        // the new one is followed and the packets held back are read.
        if (flushPesPackets(frame))
            return 1;
        switchPending = 0;
        followVideoStream(pendingVideo);
        takeHeldPackets();
    }
    if (endOfInput)
        return flushPesPackets(frame);
    return 0;
}
