// A small transport-stream writer for tests: PAT, PMT and PES packets with
// PTS, cut into 188-byte packets. It wraps elementary streams (AVS among
// them) that no other tool here puts into a transport stream.
#pragma once

#include <cstdint>
#include <vector>

// Builds a transport stream in memory by appending whole 188-byte packets to bytes. WriteTables
// makes the PAT and PMT as sections with length and CRC, WritePes puts a PES header before its
// payload, and both end in writePayload, which does the cutting and keeps one continuity counter
// per PID. Packets stand in the order of the calls, so tables come first only if WriteTables is
// called first.
class TsWriter {
public:
    using Bytes = std::vector<uint8_t>;

    struct Stream {
        int32_t pid;
        int32_t streamType;
    };

    TsWriter(std::vector<Stream> streams, int32_t pmtPid = 0x1000, int32_t programNumber = 1)
        : streams_(std::move(streams)), pmtPid_(pmtPid), programNumber_(programNumber)
    {
    }

    // One PAT and one PMT packet (PMT entries in the order given).
    void WriteTables()
    {
        // The section length is left zero here and in the PMT; writeSection fills it in.
        Bytes pat = {0x00, 0xB0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00,
                     uint8_t(programNumber_ >> 8), uint8_t(programNumber_),
                     uint8_t(0xE0 | (pmtPid_ >> 8)), uint8_t(pmtPid_)};
        writeSection(0, pat);
        Bytes pmt = {0x02, 0xB0, 0x00, uint8_t(programNumber_ >> 8), uint8_t(programNumber_),
                     0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00};
        for (const Stream& s : streams_) {
            const Bytes entry = {uint8_t(s.streamType), uint8_t(0xE0 | (s.pid >> 8)),
                                 uint8_t(s.pid), 0xF0, 0x00};
            pmt.insert(pmt.end(), entry.begin(), entry.end());
        }
        writeSection(pmtPid_, pmt);
    }

    // A PES packet with the given stream id; pts90k < 0 writes none. With
    // bounded false the PES packet length is 0.
    void WritePes(int32_t pid, int32_t streamId, const Bytes& payload, int64_t pts90k,
                  bool bounded = true)
    {
        Bytes pes = {0x00, 0x00, 0x01, uint8_t(streamId), 0, 0, 0x80,
                     uint8_t(pts90k >= 0 ? 0x80 : 0x00), uint8_t(pts90k >= 0 ? 5 : 0)};
        if (pts90k >= 0) {
            // The 33-bit PTS is split into 3, 15 and 15 bits, each group followed by a marker bit
            // of 1. A PTS of 3600 becomes 21 00 01 1C 21.
            const uint64_t v = static_cast<uint64_t>(pts90k);
            pes.push_back(uint8_t(0x21 | ((v >> 29) & 0x0E)));
            pes.push_back(uint8_t(v >> 22));
            pes.push_back(uint8_t(0x01 | ((v >> 14) & 0xFE)));
            pes.push_back(uint8_t(v >> 7));
            pes.push_back(uint8_t(0x01 | ((v << 1) & 0xFE)));
        }
        pes.insert(pes.end(), payload.begin(), payload.end());
        // The length field does not count the six bytes up to and including itself. A packet too
        // long for 16 bits keeps length 0, as with bounded false.
        const size_t length = pes.size() - 6;
        if (bounded && length <= 0xFFFF) {
            pes[4] = uint8_t(length >> 8);
            pes[5] = uint8_t(length);
        }
        writePayload(pid, pes);
    }

    Bytes bytes;

private:
    void writeSection(int32_t pid, Bytes section)
    {
        // Counts what follows the length field, including the four CRC bytes still to come: the
        // 12-byte PAT gives 13.
        const size_t length = section.size() - 3 + 4;
        section[1] = uint8_t(0xB0 | (length >> 8));
        section[2] = uint8_t(length);
        // The CRC covers the section with its final length but not the pointer field, so it is
        // taken between those two steps.
        const uint32_t crc = crc32(section);
        for (int shift = 24; shift >= 0; shift -= 8)
            section.push_back(uint8_t(crc >> shift));
        section.insert(section.begin(), 0x00); // pointer field
        writePayload(pid, section);
    }

    static uint32_t crc32(const Bytes& data)
    {
        uint32_t crc = 0xFFFFFFFF;
        for (uint8_t byte : data) {
            crc ^= uint32_t(byte) << 24;
            for (int k = 0; k < 8; ++k)
                crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
        }
        return crc;
    }

    void writePayload(int32_t pid, const Bytes& payload)
    {
        size_t at = 0;
        bool first = true;
        // The test of first makes an empty payload still produce one packet.
        while (at < payload.size() || first) {
            const size_t remaining = payload.size() - at;
            const size_t take = remaining < 184 ? remaining : 184;
            Bytes packet = {0x47, uint8_t((first ? 0x40 : 0x00) | (pid >> 8)), uint8_t(pid),
                            uint8_t(0x10 | (continuity_[pid & 0x1FFF]++ & 0x0F))};
            if (take < 184) {
                packet[3] |= 0x20;
                // The adaptation field fills the packet up to 188 bytes. With take 183 it is the
                // length byte alone; with take 100 stuffing is 83: the length byte, a flags byte
                // and 82 bytes of 0xFF.
                const size_t stuffing = 183 - take;
                packet.push_back(uint8_t(stuffing));
                if (stuffing > 0) {
                    packet.push_back(0x00);
                    packet.insert(packet.end(), stuffing - 1, 0xFF);
                }
            }
            packet.insert(packet.end(), payload.begin() + static_cast<long>(at),
                          payload.begin() + static_cast<long>(at + take));
            bytes.insert(bytes.end(), packet.begin(), packet.end());
            at += take;
            first = false;
        }
    }

    std::vector<Stream> streams_;
    int32_t pmtPid_;
    int32_t programNumber_;
    uint8_t continuity_[8192] = {};
};
