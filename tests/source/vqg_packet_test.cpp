// VQG packets: the stored bytes, escaping, optional records, and rejection of
// damaged packets.
#include "source/vqg_packet.h"

#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Checks that packets are built to exact stored bytes, parse back to what went in, turn into
// frames correctly and are refused when damaged. A test fills a packet, the build leaves the
// stored form in the packet's own bytes, and a copy of that is parsed into a second packet, so the
// two sides can be compared and the copy altered freely. The framing check and the full parse are
// tested apart: the first accepts a changed payload byte, the second catches it through the
// digest.
Bytes stored(const VQGPacket& packet)
{
    return Bytes(packet.bytes.data, packet.bytes.data + packet.bytes.len);
}

// Builds a packet with no optional records. A failed build is recorded by EXPECT_EQ and does not
// stop the caller, since the ASSERT macros cannot be used in a function that returns a value.
Bytes buildPlain(const Bytes& payload, int32_t type = kVQFramePredicted, int64_t timestamp = 0)
{
    VQGPacket packet;
    packet.type = type;
    packet.timestamp = timestamp;
    packet.payload.Assign(payload.data(), static_cast<int32_t>(payload.size()));
    EXPECT_EQ(VQGBuildPacket(&packet), 1);
    return stored(packet);
}

// Returns a copy of the payload, so the result stays usable after a temporary passed as bytes is
// gone. The other parsed fields stay in the caller's packet for further checks.
Bytes parsedPayload(const Bytes& bytes, VQGPacket* packet)
{
    EXPECT_EQ(VQGParsePacket(packet, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    return Bytes(packet->payload.data, packet->payload.data + packet->payload.len);
}

TEST(VqgPacket, FiveBytePayloadIsTwentyFourBytes)
{
    const Bytes bytes = buildPlain({1, 2, 3, 4, 5}, kVQFrameKey, 0);
    const Bytes expected = {0x00, 0x00, 0x01, 0xFA, 0x10, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01,
                            0x00, 0x15, 1,    2,    3,    4,    5,    0xFF, 0x00, 0x01, 0x00, 0x15};
    EXPECT_EQ(bytes, expected);
    // The length counts what follows the 14 header bytes: 5 of payload, the FF and 4 of trailer
    // make 10. It is stored in two halves of 15 bits, each with its lowest bit set, so 10 appears
    // as 00 01 00 15, and the trailer repeats it.
    EXPECT_EQ(VQGReadLength(bytes.data()), 10u);
    EXPECT_EQ(VQGCheckPacket(bytes.data(), 24), 1);
    EXPECT_EQ(VQGReadType(bytes.data()), kVQFrameKey);
}

// An FF is put in after 00 00 01 when the next byte is F0 or above. FF itself must be escaped too,
// or a stored 00 00 01 FF could mean either an escape or plain data. EF and 65 stay as they are,
// as does a prefix at the very end with no byte after it. In the row with three zeros the last two
// form the prefix.
TEST(VqgPacket, EscapingTable)
{
    struct Case {
        Bytes payload;
        Bytes escaped;
    };
    const Case cases[] = {
        {{0, 0, 1, 0xFA}, {0, 0, 1, 0xFF, 0xFA}},
        {{0, 0, 1, 0xFF}, {0, 0, 1, 0xFF, 0xFF}},
        {{0, 0, 1, 0xF0, 0, 0, 1, 0xF5}, {0, 0, 1, 0xFF, 0xF0, 0, 0, 1, 0xFF, 0xF5}},
        {{0, 0, 1, 0xEF}, {0, 0, 1, 0xEF}},
        {{0, 0, 1, 0x65, 0, 0, 1}, {0, 0, 1, 0x65, 0, 0, 1}},
        {{0, 0, 0, 1, 0xF1}, {0, 0, 0, 1, 0xFF, 0xF1}},
        {{0, 1, 0xFA}, {0, 1, 0xFA}},
        {{0, 0, 1}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        // Escaping adds at most one byte for every four, and the extra 2 makes up for the integer
        // division: 8 bytes of payload get 12 of room and need 10 in the third row.
        Bytes out(c.payload.size() * 5 / 4 + 2);
        const int32_t n = VQGEscape(c.payload.data(), static_cast<int32_t>(c.payload.size()), out.data());
        out.resize(static_cast<size_t>(n));
        EXPECT_EQ(out, c.escaped);
        Bytes back(out.size());
        // Unescaping does not lengthen the data, so a buffer of the escaped size is enough. The
        // call runs before the resize, which then only shortens the vector and keeps what was
        // written.
        back.resize(static_cast<size_t>(VQGUnescape(out.data(), n, back.data())));
        EXPECT_EQ(back, c.payload);

        // Inside a packet the payload comes back unchanged and the stored
        // bytes hold no start code 00 00 01 Fx after the header but the
        // escape 00 00 01 FF.
        const Bytes packet = buildPlain(c.payload);
        // The scan begins right after the packet's own start code and runs to the end, so it
        // covers the header fields and the trailer as well as the payload.
        for (size_t i = 4; i + 3 < packet.size(); ++i)
            EXPECT_FALSE(packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 && packet[i + 3] >= 0xF0 &&
                         packet[i + 3] != 0xFF);
        VQGPacket parsed;
        EXPECT_EQ(parsedPayload(packet, &parsed), c.payload);
    }
}

TEST(VqgPacket, TimestampKeepsThirtyBits)
{
    // Bit 30 lies just above the 30 bits stored, so it is lost and only the 5 comes back.
    const Bytes bytes = buildPlain({9}, kVQFramePredicted, (int64_t{1} << 30) + 5);
    VQGPacket packet;
    parsedPayload(bytes, &packet);
    EXPECT_EQ(packet.timestamp, 5);
}

// A packet with every optional record set, scrambled and with a digest.
void fillFullPacket(VQGPacket* packet, const Bytes& payload)
{
    packet->type = kVQFrameKey;
    packet->timestamp = 123456;
    packet->ordinal = 77;
    packet->flags = kVqgFlagMediaFormat | kVqgFlagFrameNumber | kVqgFlagCaptureTime | kVqgFlagRawData |
                    kVqgFlagScrambleKey | kVqgFlagDigest | kVqgFlagAux;
    VQMediaFormat& format = packet->mediaFormat;
    format.flags = 1 | kVQFormatHasVideo | kVQFormatHasAudio;
    format.video.codec = 0x48323634; // 'H264'
    format.video.width = 1280;
    format.video.height = 720;
    format.video.rateMode = 2;
    format.video.rateNumerator = 25;
    format.video.rateDenominator = 1;
    const uint8_t config[] = {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68};
    format.video.config.Assign(config, sizeof config);
    format.audio.codec = 0x41414320; // 'AAC '
    format.audio.sampleRate = 48000;
    format.audio.channelLayout = 3;
    format.audio.sampleFormat = 1;
    const uint8_t asc[] = {0x11, 0x90};
    format.audio.config.Assign(asc, sizeof asc);
    format.audio.configFlags = 0; // stored as raw bytes
    // The length of 8 leaves out the terminating zero of the literal.
    format.userData.Assign(reinterpret_cast<const uint8_t*>("camera 7"), 8);
    packet->captureTime = VQTime{2013, 5, 17, 10, 20, 30, 456};
    // The raw data ends in the packet start code 00 00 01 FA, so the round trip also covers a
    // record whose content looks like the beginning of a packet.
    const uint8_t raw[] = {0xDE, 0xAD, 0, 0, 1, 0xFA};
    packet->rawData.bytes.Assign(raw, sizeof raw);
    packet->aux.kind = 3;
    packet->aux.bytes.Assign(reinterpret_cast<const uint8_t*>("aux"), 3);
    packet->scrambleKey.kind = kVqgKindXorKey;
    const uint8_t key[] = {0x5A, 0xA5, 0x3C};
    packet->scrambleKey.bytes.Assign(key, sizeof key);
    // Only the kind is set here. The build computes the digest bytes itself.
    packet->digest.kind = kVqgKindMd5;
    packet->payload.Assign(payload.data(), static_cast<int32_t>(payload.size()));
}

TEST(VqgPacket, EveryOptionalRecordRoundTrips)
{
    // The payload holds a sequence that needs escaping, the key's own bytes, and 00 00 01 B3,
    // which stays below the escaped range.
    const Bytes payload = {0, 0, 1, 0xFA, 0x5A, 0xA5, 0x3C, 0, 0, 1, 0xB3, 7, 8, 9};
    VQGPacket packet;
    fillFullPacket(&packet, payload);
    ASSERT_EQ(VQGBuildPacket(&packet), 1);
    const Bytes bytes = stored(packet);
    EXPECT_LE(packet.bytes.len, VQGPacketCapacity(packet));
    EXPECT_EQ(VQGCheckPacket(bytes.data(), static_cast<int32_t>(bytes.size())), 1);

    VQGPacket parsed;
    EXPECT_EQ(parsedPayload(bytes, &parsed), payload);
    EXPECT_EQ(parsed.type, kVQFrameKey);
    EXPECT_EQ(parsed.timestamp, 123456);
    EXPECT_EQ(parsed.ordinal, 77);
    EXPECT_EQ(parsed.flags, packet.flags);
    const VQTime& t = parsed.captureTime;
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
              (std::vector<int>{2013, 5, 17, 10, 20, 30, 456}));
    EXPECT_TRUE(VQDataEqual(parsed.rawData.bytes.View(), packet.rawData.bytes.View()));
    EXPECT_TRUE(VQDataEqual(parsed.aux.bytes.View(), packet.aux.bytes.View()));
    EXPECT_EQ(parsed.aux.kind, 3);
    EXPECT_EQ(parsed.scrambleKey.kind, kVqgKindXorKey);
    EXPECT_TRUE(VQDataEqual(parsed.scrambleKey.bytes.View(), packet.scrambleKey.bytes.View()));
    // The digest covers the plain payload, before it is scrambled and escaped.
    EXPECT_EQ(VQMd5ToHex(parsed.digest.bytes.data), VQMd5Hex(payload.data(), payload.size()));

    const VQMediaFormat& f = parsed.mediaFormat;
    EXPECT_EQ(f.flags, packet.mediaFormat.flags);
    EXPECT_EQ(CompareFormat(&packet.mediaFormat, f), kVQFormatChangeNone);
    EXPECT_EQ(f.video.rateMode, 2);
    // The duration was not set when the format was filled; the parse derives it from 25 frames a
    // second, 1000 / 25.
    EXPECT_EQ(f.video.frameDuration, 40);
    EXPECT_EQ(f.audio.configFlags, 0u);
    EXPECT_EQ(f.video.configFlags, 1u);

    // The scrambled payload is stored XOR-ed with the key: the plain bytes do
    // not appear in the stored form.
    const Bytes tail(payload.begin() + 4, payload.end());
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), tail.begin(), tail.end()), bytes.end());

    VQFrame frame;
    VQFramePrepare(&frame);
    VQGPacketToFrame(&frame, &parsed, 4096, packet.bytes.len, 123000);
    EXPECT_EQ(frame.position, 4096);
    EXPECT_EQ(frame.storedSize, packet.bytes.len);
    // The last argument is a base time taken off the timestamp: 123456 - 123000 is 456. The
    // capture time's 456 milliseconds below are a separate value that happens to match.
    EXPECT_EQ(frame.packet.timestamp, 456);
    EXPECT_EQ(frame.tag, 77);
    // The frame points at the format inside the parsed packet, so that packet must outlive the
    // frame's use of it.
    EXPECT_EQ(frame.format, &parsed.mediaFormat);
    EXPECT_EQ(frame.raw.len, 6);
    EXPECT_EQ(frame.captureTime.millisecond, 456);
}

TEST(VqgPacket, FrameWithoutRecords)
{
    VQGPacket parsed;
    parsedPayload(buildPlain({1, 2, 3}, kVQFrameAudio, 50), &parsed);
    VQFrame frame;
    VQFramePrepare(&frame);
    frame.captureTime.month = 9;
    // The stored size of 22 is the 14-byte header, 3 bytes of payload, the FF and 4 bytes of
    // trailer.
    VQGPacketToFrame(&frame, &parsed, 0, 22, 60);
    // A packet earlier than the base time gives a negative result, 50 - 60, and is not clamped to
    // zero.
    EXPECT_EQ(frame.packet.timestamp, -10);
    EXPECT_EQ(frame.tag, -1);
    EXPECT_EQ(frame.format, nullptr);
    EXPECT_EQ(frame.raw.len, 0);
    EXPECT_EQ(frame.captureTime.year, 2000);
    // Without a capture-time record only the year is seen to be reset, to 2000; the month set
    // before the call stays.
    EXPECT_EQ(frame.captureTime.month, 9);
}

TEST(VqgPacket, DigestAndScramblingWithoutTheirData)
{
    // A digest record needs a payload and scrambling a key: without them the
    // flags are not stored, so the packet still parses.
    VQGPacket packet;
    packet.flags = kVqgFlagDigest | kVqgFlagScrambleKey;
    packet.digest.kind = kVqgKindMd5;
    packet.scrambleKey.kind = kVqgKindXorKey;
    ASSERT_EQ(VQGBuildPacket(&packet), 1);
    VQGPacket parsed;
    EXPECT_TRUE(parsedPayload(stored(packet), &parsed).empty());
    EXPECT_EQ(parsed.flags, 0);

    // A digest of another kind cannot be computed.
    packet.digest.kind = 2;
    const uint8_t one = 1;
    packet.payload.Assign(&one, 1);
    EXPECT_EQ(VQGBuildPacket(&packet), 0);
    // The same packet was built with success above, so a length of 0 shows that a failed build
    // does not leave the earlier bytes behind.
    EXPECT_EQ(packet.bytes.len, 0);

    // A small payload with a digest fits its capacity.
    packet.digest.kind = kVqgKindMd5;
    packet.flags = kVqgFlagDigest;
    ASSERT_EQ(VQGBuildPacket(&packet), 1);
    EXPECT_EQ(parsedPayload(stored(packet), &parsed), Bytes{1});
}

TEST(VqgPacket, DamageIsRejected)
{
    VQGPacket packet;
    const Bytes payload = {10, 20, 30, 40, 50, 60, 70, 80};
    fillFullPacket(&packet, payload);
    ASSERT_EQ(VQGBuildPacket(&packet), 1);
    const Bytes good = stored(packet);
    const int32_t size = static_cast<int32_t>(good.size());
    VQGPacket parsed;

    // Every truncation fails. A flipped bit outside the flags byte (which
    // nothing checks: a cleared digest flag turns the digest record into
    // payload) either fails the packet or leaves its payload intact.
    for (int32_t cut = 0; cut < size; ++cut) {
        EXPECT_EQ(VQGParsePacket(&parsed, good.data(), cut), 0) << cut;
        EXPECT_EQ(VQGCheckPacket(good.data(), cut), 0) << cut;
    }
    for (int32_t at = 0; at < size; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes bad = good;
            bad[static_cast<size_t>(at)] ^= static_cast<uint8_t>(1 << bit);
            // The parse comes first in the condition, so flips in the flags byte at index 5 are
            // still parsed; only the payload comparison is left out for them.
            if (VQGParsePacket(&parsed, bad.data(), size) == 1 && at != 5) {
                EXPECT_EQ(Bytes(parsed.payload.data, parsed.payload.data + parsed.payload.len), payload) << at;
            }
        }
    }

    // The trailer disagreeing with the header.
    Bytes trailer = good;
    // Bit 1 is the lowest bit of the length, just above the marker bit, so the trailer stays well
    // formed and merely differs from the header by one.
    trailer[trailer.size() - 1] ^= 2;
    EXPECT_EQ(VQGCheckPacket(trailer.data(), size), 0);
    EXPECT_EQ(VQGParsePacket(&parsed, trailer.data(), size), 0);

    // A payload byte changed under the digest.
    Bytes body = good;
    // The last 5 bytes are the FF and the trailer, so size - 6 is the final payload byte. The
    // framing is untouched and the check still passes; only the digest comparison in the parse
    // fails.
    body[static_cast<size_t>(size - 6)] ^= 0x40;
    EXPECT_EQ(VQGCheckPacket(body.data(), size), 1);
    EXPECT_EQ(VQGParsePacket(&parsed, body.data(), size), 0);

    // A length that points past the end.
    Bytes longer = good;
    // Index 12 is the upper byte of the length's low half, so 7F makes the length at least 16256,
    // far more than this small packet holds.
    longer[12] = 0x7F;
    EXPECT_EQ(VQGParsePacket(&parsed, longer.data(), size), 0);
}

TEST(VqgPacket, CheckPacket)
{
    const Bytes good = buildPlain({1, 2, 3, 4, 5});
    Bytes withGarbage = good;
    withGarbage.insert(withGarbage.end(), {0xAA, 0xBB});
    Bytes zeroLength = good;
    // These four bytes spell a length of zero with both marker bits kept. That is too short for
    // the FF and the trailer, so the packet must be refused even though the markers are right.
    zeroLength[10] = 0;
    zeroLength[11] = 1;
    zeroLength[12] = 0;
    zeroLength[13] = 1;
    Bytes noStart = good;
    noStart[3] = 0xFB;
    struct Case {
        const Bytes* bytes;
        int32_t size;
        int32_t expected;
    };
    // Bytes after a complete packet do no harm, so 26 passes. A size of 23 is one byte short, and
    // 13 does not even cover the 14-byte header.
    const Case cases[] = {
        {&good, 24, 1}, {&withGarbage, 26, 1}, {&good, 23, 0}, {&good, 13, 0},
        {&zeroLength, 24, 0}, {&noStart, 24, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VQGCheckPacket(c.bytes->data(), c.size), c.expected) << c.size;
}

TEST(VqgPacket, RandomPayloadsFitCapacityAndRoundTrip)
{
    // A fixed seed gives the same payloads on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 599, so an empty payload is allowed.
        const size_t n = random() % 600;
        Bytes payload(n);
        // Mostly bytes that form start codes, so that escaping is exercised.
        const uint8_t alphabet[] = {0, 0, 0, 1, 0xF0, 0xFA, 0xFF, 0x47};
        for (uint8_t& b : payload)
            b = alphabet[random() % sizeof alphabet];
        VQGPacket packet;
        packet.type = kVQFrameBidir;
        // The value may need more than the 30 bits that are stored, so the timestamp is not
        // compared afterwards.
        packet.timestamp = static_cast<int64_t>(random());
        if (round % 3 == 0) {
            packet.flags = kVqgFlagScrambleKey | kVqgFlagDigest;
            packet.scrambleKey.kind = kVqgKindXorKey;
            const uint8_t key[] = {0xFF, 0x00, 0x01};
            packet.scrambleKey.bytes.Assign(key, 1 + round % 3);
            packet.digest.kind = kVqgKindMd5;
        }
        packet.payload.Assign(payload.data(), static_cast<int32_t>(n));
        ASSERT_EQ(VQGBuildPacket(&packet), 1);
        ASSERT_LE(packet.bytes.len, VQGPacketCapacity(packet));
        VQGPacket parsed;
        ASSERT_EQ(parsedPayload(stored(packet), &parsed), payload);
    }
    // The worst case of escaping: one FF for every four bytes.
    Bytes worst;
    for (int i = 0; i < 1000; ++i)
        worst.insert(worst.end(), {0, 0, 1, 0xFA});
    const Bytes bytes = buildPlain(worst);
    // The 4000 payload bytes grow to 5000, and with the 14-byte header and the 5 bytes of FF and
    // trailer the packet is 5019 bytes long.
    EXPECT_EQ(bytes.size(), 14 + worst.size() * 5 / 4 + 5);
}

} // namespace
