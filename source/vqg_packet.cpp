// VQG packets: header fields, checking, parsing, building and escaping.
#include "source/vqg_packet.h"

#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/md5.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Turns a VQGPacket into its stored bytes and back. A packet is a 14-byte header, the optional
// records its flags announce, the escaped payload and a 5-byte trailer that repeats the header's
// length. Building computes the digest over the plain payload, scrambles it, then escapes it;
// parsing undoes these steps in reverse and checks the digest last. Both directions must agree on
// the record order and on the size bounds from which the output buffer is allocated. Escaping
// relies on a fast search for pairs of zero bytes.
constexpr int32_t kLengthOffset = 10;
constexpr int32_t kTrailerLengthOffset = 1;
constexpr int32_t kAuxFillBytes = 8;
constexpr uint8_t kFill = 0xFF;
constexpr uint32_t kTimestampMask = (1u << 30) - 1;

// Two 15-bit halves, each followed by a marker bit that is dropped here; parsePacket tests the
// markers itself. For example 105 is stored as 00 01 00 D3: the high half is 0, and the low half
// is D3 >> 1 = 105.
uint32_t readS30At(const uint8_t* p)
{
    const uint32_t high = (uint32_t{p[0]} << 7) | (p[1] >> 1);
    const uint32_t low = (uint32_t{p[2]} << 7) | (p[3] >> 1);
    return (high << 15) | low;
}

int64_t base64Bound(int32_t n)
{
    return int64_t{4} * n / 3;
}

// A packet object may be parsed into repeatedly, and a record absent this time must not show the
// bytes of the previous one. VQGPacketToFrame relies on this for rawData, which it passes on
// without testing the flag.
void clearOptionalRecords(VQGPacket* packet)
{
    packet->scrambleKey.bytes.len = 0;
    packet->digest.bytes.len = 0;
    packet->rawData.bytes.len = 0;
    packet->aux.bytes.len = 0;
}

// Eight bytes, highest first, each with a marker bit: 72 bits, or 9 whole bytes, so the reader is
// aligned again for the strings that follow.
int32_t readCaptureTime(VQBitReader& reader, VQTime* time)
{
    uint64_t ms = 0;
    for (int i = 0; i < 8; ++i) {
        uint32_t byte = 0;
        reader.ReadMarkedBits(8, &byte);
        ms = (ms << 8) | byte;
    }
    TimeFromMilliseconds(time, static_cast<int64_t>(ms), 0);
    return 1;
}

int32_t readKindString(VQBitReader& reader, VQGString* string)
{
    uint32_t kind = 0;
    reader.ReadMarkedBits(7, &kind);
    string->kind = static_cast<int32_t>(kind);
    return VQGReadString(reader, &string->mode, &string->bytes);
}

// The optional records, in their stored order.
int32_t readRecords(VQBitReader& reader, VQGPacket* packet)
{
    // Nothing in the stream names a record; only the flags and this order tell them apart, so a
    // change here needs the same change in writeRecords.
    const int32_t flags = packet->flags;
    if (flags & kVqgFlagFrameNumber) {
        uint32_t ordinal = 0;
        reader.ReadS30(&ordinal);
        packet->ordinal = static_cast<int32_t>(ordinal);
    }
    if ((flags & kVqgFlagCaptureTime) && !readCaptureTime(reader, &packet->captureTime))
        return 0;
    if (flags & kVqgFlagRawData) {
        reader.ReadBits(8);
        if (!VQGReadString(reader, &packet->rawData.mode, &packet->rawData.bytes))
            return 0;
    }
    if ((flags & kVqgFlagMediaFormat) && !VQGReadMediaFormat(reader, &packet->mediaFormat))
        return 0;
    if (flags & kVqgFlagAux) {
        uint32_t kind = 0;
        reader.ReadMarkedBits(7, &kind);
        packet->aux.kind = static_cast<int32_t>(kind);
        reader.SkipBytes(kAuxFillBytes);
        if (!VQGReadString(reader, &packet->aux.mode, &packet->aux.bytes))
            return 0;
    }
    if ((flags & kVqgFlagScrambleKey) && !readKindString(reader, &packet->scrambleKey))
        return 0;
    if ((flags & kVqgFlagDigest) && !readKindString(reader, &packet->digest))
        return 0;
    return 1;
}

// Applying the same key twice restores the input, so building and parsing share this. The key
// repeats: with 16 key bytes, byte 16 of the data uses key byte 0 again. The key must not be
// empty, since its first byte is read before the length is compared; in and out may be the same.
void xorWithKey(const uint8_t* in, int32_t n, const VQBuffer& key, uint8_t* out)
{
    for (int32_t i = 0, k = 0; i < n; ++i) {
        out[i] = in[i] ^ key.data[k];
        if (++k == key.len)
            k = 0;
    }
}

bool digestMatches(const VQGPacket& packet)
{
    if (packet.digest.kind != kVqgKindMd5 || packet.digest.bytes.len != kVqgDigestSize)
        return false;
    VQMd5 md5;
    md5.Update(packet.payload.data, static_cast<size_t>(packet.payload.len));
    uint8_t digest[kVqgDigestSize];
    md5.Final(digest);
    return std::memcmp(digest, packet.digest.bytes.data, kVqgDigestSize) == 0;
}

// Size of the header and of the records the flags announce, as bounded for
// the packet's capacity.
int64_t recordsBound(const VQGPacket& packet)
{
    const int32_t flags = packet.flags;
    // Uses the packet's own flags, not the reduced set from storedFlags, so it can only come out
    // larger than what is written. VQGBuildPacket also clears this many bytes, which makes a bound
    // that is too small harmful twice: too little room and records OR-ed into old data.
    int64_t n = kVqgHeaderSize;
    if (flags & kVqgFlagMediaFormat)
        n += VQGMediaFormatSize(packet.mediaFormat);
    if (flags & kVqgFlagFrameNumber)
        n += 4;
    if (flags & kVqgFlagCaptureTime)
        n += 9;
    if (flags & kVqgFlagScrambleKey)
        n += 11 + base64Bound(packet.scrambleKey.bytes.len);
    if (flags & kVqgFlagRawData)
        n += 11 + base64Bound(packet.rawData.bytes.len);
    if (flags & kVqgFlagAux)
        n += 19 + base64Bound(packet.aux.bytes.len);
    if (flags & kVqgFlagDigest) {
        // The builder replaces the digest by the payload's 16-byte MD5.
        const int32_t digestLength =
            packet.digest.bytes.len > kVqgDigestSize ? packet.digest.bytes.len : kVqgDigestSize;
        n += 11 + base64Bound(digestLength);
    }
    return n;
}

int32_t writeRecords(VQBitWriter& writer, const VQGPacket& packet, int32_t flags)
{
    if (flags & kVqgFlagFrameNumber)
        writer.WriteS30(static_cast<uint32_t>(packet.ordinal));
    if (flags & kVqgFlagCaptureTime) {
        const uint64_t ms = static_cast<uint64_t>(MillisecondsFromTime(packet.captureTime));
        for (int shift = 56; shift >= 0; shift -= 8)
            writer.WriteMarkedBits(8, static_cast<uint32_t>((ms >> shift) & 0xFF));
    }
    if (flags & kVqgFlagRawData) {
        writer.WriteBits(8, kFill);
        if (!VQGWriteString(writer, static_cast<uint32_t>(packet.rawData.mode), packet.rawData.bytes.View()))
            return 0;
    }
    if ((flags & kVqgFlagMediaFormat) && !VQGWriteMediaFormat(writer, packet.mediaFormat))
        return 0;
    if (flags & kVqgFlagAux) {
        writer.WriteMarkedBits(7, static_cast<uint32_t>(packet.aux.kind));
        for (int i = 0; i < kAuxFillBytes; ++i)
            writer.WriteBits(8, kFill);
        if (!VQGWriteString(writer, static_cast<uint32_t>(packet.aux.mode), packet.aux.bytes.View()))
            return 0;
    }
    const VQGString* kindStrings[2] = {nullptr, nullptr};
    if (flags & kVqgFlagScrambleKey)
        kindStrings[0] = &packet.scrambleKey;
    if (flags & kVqgFlagDigest)
        kindStrings[1] = &packet.digest;
    for (const VQGString* string : kindStrings) {
        if (!string)
            continue;
        writer.WriteMarkedBits(7, static_cast<uint32_t>(string->kind));
        if (!VQGWriteString(writer, static_cast<uint32_t>(string->mode), string->bytes.View()))
            return 0;
    }
    return writer.Overflow() ? 0 : 1;
}

// Flags actually stored: a scrambling record needs a key and a digest record
// a payload, else neither is written and its flag must not be set.
int32_t storedFlags(const VQGPacket& packet)
{
    int32_t flags = packet.flags & 0x7F;
    if ((flags & kVqgFlagScrambleKey) && packet.scrambleKey.bytes.len == 0)
        flags &= ~kVqgFlagScrambleKey;
    // computeDigest leaves the length 0 for an empty payload, so it has to run before this
    // function for the flag to be right.
    if ((flags & kVqgFlagDigest) && packet.digest.bytes.len == 0)
        flags &= ~kVqgFlagDigest;
    return flags;
}

int32_t computeDigest(VQGPacket* packet)
{
    packet->digest.bytes.len = 0;
    if (packet->payload.len == 0)
        return 1;
    if (packet->digest.kind != kVqgKindMd5)
        return 0;
    uint8_t digest[kVqgDigestSize];
    VQMd5 md5;
    md5.Update(packet->payload.data, static_cast<size_t>(packet->payload.len));
    md5.Final(digest);
    if (!packet->digest.bytes.own)
        packet->digest.bytes.Clear();
    return packet->digest.bytes.Assign(digest, kVqgDigestSize);
}

// The first i >= from with p[i] and p[i + 1] both zero, or -1. Payloads are
// long and pairs of zeros rare, so 64 bytes are tested at a time: one bit
// per zero byte, and a pair where a bit and the next are both set. zeros64
// gives the bits of the 64 bytes at p.
template <uint64_t (*zeros64)(const uint8_t*)>
int32_t findZeroPairWith(const uint8_t* p, int32_t from, int32_t n)
{
    int32_t k = from;
    uint64_t carry = 0; // the last byte of the previous block was zero
    while (k + 64 <= n) {
        const uint64_t zeros = zeros64(p + k);
        // A pair can straddle two blocks, which the test within one block cannot see. With zeros
        // at bytes 63 and 64, the first block sets carry, the second has bit 0 set, and the result
        // is 64 - 1 = 63. It is tested first because it lies before any pair inside the block.
        if (carry && (zeros & 1))
            return k - 1;
        // Bit i survives when bytes i and i + 1 are both zero, and the lowest such bit is the
        // first pair: zeros at bytes 5 and 6 leave bit 5.
        const uint64_t pairs = zeros & (zeros >> 1);
        if (pairs)
            return k + __builtin_ctzll(pairs);
        carry = zeros >> 63;
        k += 64;
    }
    if (carry && k < n && p[k] == 0)
        return k - 1;
    for (; k + 1 < n; ++k) {
        if (p[k] == 0 && p[k + 1] == 0)
            return k;
    }
    return -1;
}

#if !defined(__SSE2__)
uint64_t zerosScalar(const uint8_t* p)
{
    uint64_t zeros = 0;
    for (int i = 0; i < 64; ++i)
        zeros |= static_cast<uint64_t>(p[i] == 0) << i;
    return zeros;
}
#else
uint64_t zerosSse2(const uint8_t* p)
{
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))))
                 << (16 * i);
    }
    return zeros;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) uint64_t zerosAvx2(const uint8_t* p)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // The mask is an int, negative when byte 31 is zero. Going through uint32_t keeps the sign
    // from spreading into the upper 32 bits when it is widened.
    const uint32_t lowZeros = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)));
    const uint32_t highZeros = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, zero)));
    return uint64_t{lowZeros} | uint64_t{highZeros} << 32;
}

// Code for AVX2 cannot be inlined into a function built without it, so this wrapper carries the
// same target and lets the search loop and zerosAvx2 be combined.
__attribute__((target("avx2"))) int32_t findZeroPairAvx2(const uint8_t* p, int32_t from, int32_t n)
{
    return findZeroPairWith<zerosAvx2>(p, from, n);
}
#endif

int32_t findZeroPair(const uint8_t* p, int32_t from, int32_t n)
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The processor is asked once, on the first call, so the program need not be built for AVX2 as
    // a whole.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return findZeroPairAvx2(p, from, n);
#endif
#if defined(__SSE2__)
    return findZeroPairWith<zerosSse2>(p, from, n);
#else
    return findZeroPairWith<zerosScalar>(p, from, n);
#endif
}

// The next place at or after from where a prefix 00 00 01 is followed by a
// byte that accept() takes; the position of that byte, or -1.
template <typename Accept>
int32_t findAfterPrefix(const uint8_t* p, int32_t from, int32_t n, Accept accept)
{
    // The search resumes one byte after the pair, not two, because a longer run of zeros may hold
    // the prefix later: in 00 00 00 01 F0 the pair at 0 fails, the pair at 1 matches, and the
    // result is 4. A pair with fewer than two bytes behind it ends the search, since later pairs
    // have even fewer.
    for (int32_t i = findZeroPair(p, from, n); i >= 0 && i + 3 < n; i = findZeroPair(p, i + 1, n)) {
        if (p[i + 2] == 1 && accept(p[i + 3]))
            return i + 3;
    }
    return -1;
}

// The next FF to drop: one that follows a stored 00 00 01.
int32_t findEscape(const uint8_t* p, int32_t from, int32_t n)
{
    // In escaped data an FF at this place is always an inserted one: a payload's own FF there was
    // stored as FF FF, and only the first is dropped.
    return findAfterPrefix(p, from, n, [](uint8_t b) { return b == kFill; });
}

} // namespace

VQGPacket::VQGPacket()
{
    GetLocalTime(&captureTime);
}

// --- header fields ---

bool VQGHasStartCode(const uint8_t* bytes)
{
    return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == (kVqgStartCode & 0xFF);
}

int32_t VQGReadType(const uint8_t* header)
{
    return VQGHasStartCode(header) ? header[4] : 0;
}

uint32_t VQGReadLength(const uint8_t* header)
{
    return readS30At(header + kLengthOffset);
}

uint32_t VQGReadTimestamp(const uint8_t* header)
{
    return readS30At(header + 6);
}

uint32_t VQGReadTrailerLength(const uint8_t* trailer)
{
    return readS30At(trailer + kTrailerLengthOffset);
}

bool VQGIsTrailer(const uint8_t* trailer, uint32_t length)
{
    return trailer[0] == kVqgTrailerMark && VQGReadTrailerLength(trailer) == length;
}

int32_t VQGCheckPacket(const uint8_t* bytes, int32_t size)
{
    // A light test of the framing: start code, length and trailer agree, while markers, records
    // and digest are left to parsing. The block may be longer than the packet.
    if (!bytes || size < kVqgHeaderSize || !VQGHasStartCode(bytes))
        return 0;
    const uint32_t length = VQGReadLength(bytes);
    if (length == 0 || length > static_cast<uint32_t>(size - kVqgHeaderSize))
        return 0;
    return VQGIsTrailer(bytes + length + 9, length) ? 1 : 0;
}

// --- parsing ---

namespace {

// inPlace: the payload is unescaped inside bytes, which it then borrows.
int32_t parsePacket(VQGPacket* packet, uint8_t* bytes, int32_t size, bool inPlace)
{
    if (!packet || !bytes || size < kVqgHeaderSize)
        return 0;
    // Header fields are whole bytes: type, flags with their marker, and the
    // two s30 values, each marker the low bit of its second and fourth byte.
    if (!VQGHasStartCode(bytes))
        return 0;
    const uint32_t type = bytes[4];
    const uint32_t flags = bytes[5] >> 1;
    const bool markers = (bytes[5] & bytes[7] & bytes[9] & bytes[11] & bytes[13] & 1) != 0;
    if (!markers)
        return 0;
    const uint32_t timestamp = VQGReadTimestamp(bytes);
    const uint32_t length = VQGReadLength(bytes);
    // The whole packet is length + 14 bytes, so this also keeps the trailer read below inside the
    // block.
    if (length > static_cast<uint32_t>(size - kVqgHeaderSize))
        return 0;
    // The trailer lies after the header, or the payload length is negative.
    const int32_t trailerAt = static_cast<int32_t>(length) + 9;
    if (trailerAt < kVqgHeaderSize || !VQGIsTrailer(bytes + trailerAt, length))
        return 0;

    packet->type = static_cast<int32_t>(type);
    packet->flags = static_cast<int32_t>(flags);
    packet->timestamp = timestamp;
    clearOptionalRecords(packet);
    // The reader ends at the trailer, so a record with a damaged count fails instead of taking
    // trailer bytes as its own. It starts at the packet's first byte to make its offsets usable on
    // bytes.
    VQBitReader records(bytes, trailerAt);
    records.SeekByte(kVqgHeaderSize);
    if (!readRecords(records, packet) || records.Overrun() || !records.IsByteAligned())
        return 0;

    const int32_t payloadAt = records.ByteOffset();
    const int32_t stored = trailerAt - payloadAt;
    if (stored < 0)
        return 0;
    if (inPlace) {
        // The payload points into the caller's block, which must outlive its use. The block is
        // changed by unescaping and perhaps by the key, so it can't be parsed a second time.
        packet->payload.Attach(VQData{bytes + payloadAt, VQGUnescape(bytes + payloadAt, stored, bytes + payloadAt)});
    } else {
        // A payload left attached by an earlier in-place parse belongs to someone else, so it is
        // let go before a buffer is allocated. The stored size is room enough, as unescaping only
        // drops bytes.
        if (!packet->payload.own)
            packet->payload.Clear();
        packet->payload.len = 0;
        if (stored > 0) {
            if (!packet->payload.Alloc(stored))
                return 0;
            packet->payload.len = VQGUnescape(bytes + payloadAt, stored, packet->payload.data);
        }
    }
    const VQBuffer& key = packet->scrambleKey.bytes;
    // Escapes were inserted after scrambling, so they are removed before the key is applied, and
    // the digest covers the plain payload, so it is compared last. A key record of another kind
    // leaves the payload as it was stored.
    if ((flags & kVqgFlagScrambleKey) && packet->scrambleKey.kind == kVqgKindXorKey && key.len > 0)
        xorWithKey(packet->payload.data, packet->payload.len, key, packet->payload.data);
    if ((flags & kVqgFlagDigest) && !digestMatches(*packet))
        return 0;
    return 1;
}

} // namespace

int32_t VQGParsePacket(VQGPacket* packet, const uint8_t* bytes, int32_t size)
{
    // The cast is sound because without inPlace the block is only read; unescaping and the key
    // work on the packet's own buffer.
    return parsePacket(packet, const_cast<uint8_t*>(bytes), size, false);
}

int32_t VQGParsePacketInPlace(VQGPacket* packet, uint8_t* bytes, int32_t size)
{
    return parsePacket(packet, bytes, size, true);
}

void VQGPacketToFrame(VQFrame* frame, VQGPacket* packet, int64_t position, int32_t storedSize,
                      int64_t firstTimestamp)
{
    // The frame borrows from the packet: payload and raw are views and format points at the
    // packet's member, so the packet must stay alive and unchanged while the frame is in use.
    if (!frame || !packet)
        return;
    frame->position = position;
    frame->storedSize = storedSize;
    frame->flags = 0;
    frame->packet.type = packet->type;
    frame->packet.timestamp = packet->timestamp - firstTimestamp;
    frame->packet.payload = packet->payload.View();
    frame->raw = packet->rawData.bytes.View();
    frame->tag = (packet->flags & kVqgFlagFrameNumber) ? packet->ordinal : -1;
    frame->format = (packet->flags & kVqgFlagMediaFormat) ? &packet->mediaFormat : nullptr;
    if (packet->flags & kVqgFlagCaptureTime)
        frame->captureTime = packet->captureTime;
    else
        frame->captureTime.year = 2000;
}

// --- building ---

int32_t VQGPacketCapacity(const VQGPacket& packet)
{
    int64_t payload = packet.payload.data ? packet.payload.len : 0;
    if (packet.flags & kVqgFlagScrambleKey)
        payload *= 2;
    // Escaping adds at most one byte to every four (00 00 01 F0 becomes five), hence 5/4, and the
    // 4 grows to the 5 trailer bytes. For 400 payload bytes without records this is 418 * 5 / 4 =
    // 522, against a worst case of 14 + 500 + 5 = 519. A key doubles the payload to make room for
    // its scrambled copy.
    const int64_t capacity = (recordsBound(packet) + payload + 4) * 5 / 4;
    return capacity > INT32_MAX ? 0 : static_cast<int32_t>(capacity);
}

int32_t VQGBuildPacket(VQGPacket* packet)
{
    if (!packet)
        return 0;
    packet->bytes.len = 0;
    if ((packet->flags & kVqgFlagDigest) && !computeDigest(packet))
        return 0;
    const int32_t flags = storedFlags(*packet);
    const int32_t capacity = VQGPacketCapacity(*packet);
    if (capacity == 0)
        return 0;
    VQBuffer& out = packet->bytes;
    if (!out.own)
        out.Clear();
    if (!out.Alloc(capacity))
        return 0;
    // Header and records are OR-ed into zeroed bytes; the payload is stored.
    const int64_t records = recordsBound(*packet);
    std::memset(out.data, 0, static_cast<size_t>(records < capacity ? records : capacity));

    VQBitWriter writer(out.data, capacity);
    writer.WriteBits(32, kVqgStartCode);
    writer.WriteBits(8, static_cast<uint32_t>(packet->type));
    writer.WriteMarkedBits(7, static_cast<uint32_t>(flags));
    writer.WriteS30(static_cast<uint32_t>(packet->timestamp) & kTimestampMask);
    // Holds the length's place until the payload has been escaped. The value bits stay zero so
    // that the real length can be OR-ed over them later, and the markers set now are the same ones
    // WriteS30 sets.
    writer.WriteMarkedBits(15, 0);
    writer.WriteMarkedBits(15, 0);
    if (!writeRecords(writer, *packet, flags) || !writer.IsByteAligned())
        return 0;

    int64_t at = writer.ByteOffset();
    const int32_t n = packet->payload.data ? packet->payload.len : 0;
    if (n > 0) {
        const uint8_t* source = packet->payload.data;
        const VQBuffer& key = packet->scrambleKey.bytes;
        if ((flags & kVqgFlagScrambleKey) && packet->scrambleKey.kind == kVqgKindXorKey) {
            // The scrambled copy sits at the end of the output buffer, far enough back that
            // escaping can't overwrite bytes it has yet to read. With a 16-byte key and 400
            // payload bytes, capacity is (46 + 800 + 4) * 5 / 4 = 1062, so the copy starts at 662
            // while the escaped payload ends by 546.
            uint8_t* scratch = out.data + capacity - n;
            xorWithKey(source, n, key, scratch);
            source = scratch;
        }
        at += VQGEscape(source, n, out.data + at);
    }
    // The length leaves out 14 of the packet's bytes: 100 payload bytes without records or escapes
    // put the trailer at 114, giving a length of 105 and 119 bytes in all.
    const int64_t length = at - 9;
    if (length > kVqgMaxLength || at + kVqgTrailerSize > capacity)
        return 0;
    // Only the space for header and records was cleared earlier, and the writer ORs its bits in,
    // so the trailer's bytes need zeroing first.
    std::memset(out.data + at, 0, kVqgTrailerSize);
    writer.SeekByte(kLengthOffset);
    writer.WriteS30(static_cast<uint32_t>(length));
    writer.SeekByte(static_cast<int32_t>(at));
    writer.WriteBits(8, kVqgTrailerMark);
    writer.WriteS30(static_cast<uint32_t>(length));
    if (writer.Overflow())
        return 0;
    out.len = static_cast<int32_t>(at) + kVqgTrailerSize;
    return 1;
}

// --- escaping ---

int32_t VQGEscape(const uint8_t* payload, int32_t n, uint8_t* out)
{
    // Puts an FF in front of any byte from F0 up that follows 00 00 01, so 00 00 01 F5 22 becomes
    // 00 00 01 FF F5 22. The byte itself is left for the next run, which starts at copied. out
    // needs room for n + n / 4 bytes and must not overlap the part of the payload still to be
    // read.
    int32_t written = 0;
    int32_t copied = 0;
    auto needsEscape = [](uint8_t b) { return b >= 0xF0; };
    for (int32_t at = findAfterPrefix(payload, 0, n, needsEscape); at >= 0;
         at = findAfterPrefix(payload, at + 1, n, needsEscape)) {
        std::memcpy(out + written, payload + copied, static_cast<size_t>(at - copied));
        written += at - copied;
        out[written++] = kFill;
        copied = at;
    }
    std::memcpy(out + written, payload + copied, static_cast<size_t>(n - copied));
    return written + n - copied;
}

int32_t VQGUnescape(const uint8_t* stored, int32_t n, uint8_t* out)
{
    int32_t written = 0;
    int32_t copied = 0;
    for (int32_t drop = findEscape(stored, 0, n); drop >= 0; drop = findEscape(stored, drop + 1, n)) {
        // out may be the stored bytes themselves: the write position does not pass the read
        // position, and memmove allows the overlap. In place, everything before the first dropped
        // byte already lies where it belongs and is not moved.
        if (out + written != stored + copied)
            std::memmove(out + written, stored + copied, static_cast<size_t>(drop - copied));
        written += drop - copied;
        copied = drop + 1;
    }
    if (n > copied && out + written != stored + copied)
        std::memmove(out + written, stored + copied, static_cast<size_t>(n - copied));
    // When the last stored byte was an escape, copied equals n and nothing remains to be added: 00
    // 00 01 FF gives 3.
    return written + (n > copied ? n - copied : 0);
}
