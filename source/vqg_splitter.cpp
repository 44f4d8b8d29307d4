// VQG splitter: reading, stepping, key-frame search, resynchronisation and
// seeking over a VQG file.
#include "source/vqg_splitter.h"

#include "foundation/media_format.h"

#include <new>

namespace {

// Steps through the packets of a VQG file in both directions, finds key frames and seeks by time.
// Open locates the packet that starts playback, measures the duration from the file's end and sets
// up the buffers that the stepping calls need. The source's read position is the only cursor: each
// step starts from it and moves it. A step first trusts the length stored in a packet's header or
// trailer, and when that does not hold, VQGScanner searches for start codes instead. Parsed frames
// refer to the shared member packet, so the next parse replaces them.
constexpr int32_t kChunkSize = 64 * 1024;
constexpr int64_t kOpenScanLimit = 2 * 1024 * 1024;
constexpr int64_t kPacketBufferStep = 64 * 1024;
constexpr int32_t kSeekProbes = 50;
// Compared with timestamps on both sides of the target: for time 40000, a key packet from 29800 to
// 50200 ends the probing in SeekTime.
constexpr int64_t kSeekWindow = 10200;
// The smallest L whose trailer lies after the header.
constexpr uint32_t kMinLength = kVqgHeaderSize - 9;

// A packet whose time counts for the duration: a key or predicted picture,
// or in a file of sound alone an audio packet.
bool isDurationPacket(const uint8_t* bytes, int32_t size, bool soundAlone)
{
    // The scanner can hand out a piece shorter than a header, so the size is tested before byte 4,
    // the type, is read.
    if (size < kVqgHeaderSize || !VQGHasStartCode(bytes))
        return false;
    if (soundAlone)
        return bytes[4] == kVQFrameAudio;
    return bytes[4] == kVQFrameKey || bytes[4] == kVQFramePredicted;
}

// An audio packet that opens a file of sound alone: it describes the sound
// and no video.
bool opensSoundAlone(const VQGPacket& packet)
{
    return packet.type == kVQFrameAudio && (packet.flags & kVqgFlagMediaFormat) &&
           !(packet.mediaFormat.flags & kVQFormatHasVideo) && (packet.mediaFormat.flags & kVQFormatHasAudio);
}

} // namespace

// A failed allocation leaves scanner null instead of throwing; Open and ready() test for it.
VQPlayerSplitterVQG::VQPlayerSplitterVQG()
    : scanner(new (std::nothrow) VQGScanner)
{
}

VQPlayerSplitterVQG::~VQPlayerSplitterVQG()
{
    VQPlayerSplitterVQG::Close();
}

// The two buffers are allocated in Open, so the stepping calls fail until it has run.
bool VQPlayerSplitterVQG::ready() const
{
    return scanner && source && source->IsOpen() && packetBytes_.data && chunk_.data;
}

// Returns the bytes now in chunk_, possibly fewer than want. A read error becomes 0, so callers
// cannot tell it from the end of the file.
int32_t VQPlayerSplitterVQG::readChunk(int32_t want)
{
    const int32_t n = source->Read(chunk_.data, want);
    chunk_.len = n > 0 ? n : 0;
    return chunk_.len;
}

// --- Open ---

int32_t VQPlayerSplitterVQG::Open()
{
    if (!source || !scanner || !source->IsOpen())
        return E_VQ_NOTOPEN;
    if (!chunk_.Alloc(kChunkSize) || !packetBytes_.Reserve(kChunkSize)) {
        opened = 0;
        return E_VQ_FAIL;
    }
    // The order matters: scanDuration measures from firstTimestamp and picks its packet types by
    // mediaFormat, both set by findFirstKeyPacket.
    int32_t result = findFirstKeyPacket();
    if (result == 0)
        result = scanDuration();
    if (result != 0) {
        opened = 0;
        return result;
    }
    // Both scans moved the source, so it is put back for the first ReadNextFrame to return the
    // opening packet.
    scanner->Reset();
    source->SeekTo(firstOffset);
    opened = 1;
    return 0;
}

// Takes the packet as the start of playback if it is a key or audio packet carrying a media
// format. The type byte is tested first, which spares most other packets a full parse.
bool VQPlayerSplitterVQG::offerOpeningPacket(const uint8_t* bytes, int32_t size, int64_t position)
{
    if (size < kVqgHeaderSize || !VQGHasStartCode(bytes) ||
        !(VQIsKeyFrameType(bytes[4]) || bytes[4] == kVQFrameAudio))
        return false;
    if (!VQGParsePacket(&packet, bytes, size) || !(packet.flags & kVqgFlagMediaFormat))
        return false;
    // Sound that belongs to a video stream is passed over, so that a key picture sets the format
    // and the zero point of time.
    if (packet.type == kVQFrameAudio && !opensSoundAlone(packet))
        return false;
    CopyFormat(&mediaFormat, packet.mediaFormat);
    firstTimestamp = packet.timestamp;
    firstOffset = position;
    return true;
}

int32_t VQPlayerSplitterVQG::findFirstKeyPacket()
{
    scanner->Reset(VQGScanner::kForward);
    source->SeekTo(0);
    int64_t total = 0;
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    // Packets after the first key packet have no effect, so reading stops
    // there; otherwise at 2 MiB or the end of the file.
    for (;;) {
        const int32_t n = readChunk(kChunkSize);
        // A chunk that would pass the limit is not added to the scanner or to total, so total
        // stays the offset of the scanner's data end, as Tail() needs. With full reads, 32 chunks
        // of 64 KiB fit.
        if (n <= 0 || total + n > kOpenScanLimit)
            break;
        total += n;
        if (!scanner->AddChunk(chunk_.data, n))
            return E_VQ_FAIL;
        while (scanner->NextPacket(&bytes, &size)) {
            if (offerOpeningPacket(bytes, size, total - scanner->Tail()))
                return 0;
        }
    }
    // The packet still pending at the end of what was read.
    if (scanner->Flush(&bytes, &size) && offerOpeningPacket(bytes, size, total - scanner->Tail()))
        return 0;
    return E_VQ_FAIL;
}

// Walks back from the end of the file to the last packet that counts for the duration. Only its
// header is read, so the packet need not parse.
int32_t VQPlayerSplitterVQG::scanDuration()
{
    const int64_t size = source->GetSize();
    // The size is that of the previous scan, so the duration found then still stands.
    if (size == extent)
        return 0;
    extent = size;
    scanner->Reset(VQGScanner::kBackward);
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    for (int64_t end = size; end > 0;) {
        const int32_t n = static_cast<int32_t>(end < kChunkSize ? end : kChunkSize);
        const int64_t start = end - n;
        source->SeekTo(start);
        // A short read would leave a gap between this chunk and the later bytes already in the
        // scanner, so it ends the scan.
        if (readChunk(n) != n || !scanner->AddChunk(chunk_.data, n))
            return E_VQ_FAIL;
        while (scanner->PrevPacket(&bytes, &length)) {
            if (isDurationPacket(bytes, length, !(mediaFormat.flags & kVQFormatHasVideo))) {
                duration = static_cast<int64_t>(VQGReadTimestamp(bytes)) - firstTimestamp;
                return 0;
            }
        }
        end = start;
    }
    return E_VQ_FAIL;
}

// --- reading forwards ---

bool VQPlayerSplitterVQG::growPacketBuffer(int64_t size)
{
    if (size <= packetBytes_.capacity)
        return true;
    // Rounds up to whole 64 KiB steps, so slowly growing packets do not reallocate each time:
    // 70000 bytes become 131072.
    const int64_t rounded = (size + kPacketBufferStep - 1) / kPacketBufferStep * kPacketBufferStep;
    if (rounded > INT32_MAX)
        return false;
    // At most the header counts as content here: ReadNextFrame has already read it and the parse
    // still needs it, while stepBack fills the buffer afterwards.
    packetBytes_.len = kVqgHeaderSize;
    return packetBytes_.Reserve(static_cast<int32_t>(rounded)) != 0;
}

// Expects the header in packetBytes_ and the source just behind it; position is the packet's
// start. Returns false for a short read or a packet that does not parse, and the caller then
// resynchronises.
bool VQPlayerSplitterVQG::readPacketBody(int64_t position, uint32_t length)
{
    const int64_t size = int64_t{length} + kVqgHeaderSize;
    // A length from the file is checked against the file before the buffer
    // grows for it.
    if (size > packetBytes_.capacity && position + size > source->GetSize())
        return false;
    if (!growPacketBuffer(size))
        return false;
    const int32_t body = static_cast<int32_t>(length);
    if (source->Read(packetBytes_.data + kVqgHeaderSize, body) != body)
        return false;
    packetBytes_.len = static_cast<int32_t>(size);
    // The payload is unescaped inside packetBytes_ and borrowed from there, so it lasts only until
    // that buffer is used again.
    return VQGParsePacketInPlace(&packet, packetBytes_.data, static_cast<int32_t>(size)) != 0;
}

int32_t VQPlayerSplitterVQG::ReadNextFrame(VQFrame* frame)
{
    if (!ready() || !frame)
        return E_VQ_FAIL;
    const int64_t position = source->GetPosition();
    if (source->Read(packetBytes_.data, kVqgHeaderSize) < kVqgHeaderSize)
        return E_VQ_END;
    if (VQGHasStartCode(packetBytes_.data)) {
        const uint32_t length = VQGReadLength(packetBytes_.data);
        if (readPacketBody(position, length)) {
            VQGPacketToFrame(frame, &packet, position, static_cast<int32_t>(length) + kVqgHeaderSize,
                             firstTimestamp);
            return 0;
        }
    }
    // The search resumes one byte on, not behind the stated length, because a damaged length could
    // jump over good packets.
    return resyncForward(position + 1, frame);
}

// Searches from the given offset for the first packet that parses, and leaves the source directly
// behind it.
int32_t VQPlayerSplitterVQG::resyncForward(int64_t from, VQFrame* frame)
{
    scanner->Reset(VQGScanner::kForward);
    source->SeekTo(from);
    int64_t dataEnd = from;
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    auto deliver = [&]() {
        // With from = 1001 and one chunk of 65536 bytes, dataEnd is 66537; a Tail() of 60000 puts
        // the packet at 6537.
        const int64_t position = dataEnd - scanner->Tail();
        // The size comes from the header, since the scanner's piece runs to the next start code
        // and may include stray bytes. The seek below also takes back what was read ahead.
        const int32_t stored = static_cast<int32_t>(VQGReadLength(bytes)) + kVqgHeaderSize;
        VQGPacketToFrame(frame, &packet, position, stored, firstTimestamp);
        source->SeekTo(position + stored);
        return 0;
    };
    for (;;) {
        const int32_t n = readChunk(kChunkSize);
        if (n <= 0) {
            // The last packet of the file has no start code after it.
            if (scanner->Flush(&bytes, &size) && VQGParsePacket(&packet, bytes, size))
                return deliver();
            return E_VQ_END;
        }
        if (!scanner->AddChunk(chunk_.data, n))
            return E_VQ_FAIL;
        dataEnd += n;
        while (scanner->NextPacket(&bytes, &size)) {
            if (VQGParsePacket(&packet, bytes, size))
                return deliver();
        }
    }
}

// Fills in what the header alone tells, with the timestamp counted from the opening packet; the
// payload is not read.
void VQPlayerSplitterVQG::describe(VQFrame* frame, int64_t position, const uint8_t* header)
{
    frame->position = position;
    frame->storedSize = static_cast<int32_t>(VQGReadLength(header)) + kVqgHeaderSize;
    frame->packet.type = header[4];
    frame->packet.timestamp = static_cast<int64_t>(VQGReadTimestamp(header)) - firstTimestamp;
}

// The frame is input as well as output: the step goes storedSize bytes on from the source
// position, which must be the start of the frame described last. A storedSize of 0 examines the
// packet at the position itself. On success the source stands at the start of the frame found.
int32_t VQPlayerSplitterVQG::PeekNextFrame(VQFrame* frame)
{
    if (!ready() || !frame)
        return E_VQ_FAIL;
    const int64_t next = source->GetPosition() + frame->storedSize;
    source->SeekTo(next);
    uint8_t header[kVqgHeaderSize];
    if (source->Read(header, kVqgHeaderSize) < kVqgHeaderSize)
        return E_VQ_END;
    if (VQGHasStartCode(header)) {
        const uint32_t length = VQGReadLength(header);
        describe(frame, next, header);
        uint8_t trailer[kVqgTrailerSize];
        // The trailer starts at byte L + 9: for L = 100 the packet has 114 bytes and the trailer
        // is bytes 109 to 113. Checking it confirms the length without reading the payload.
        source->SeekTo(next + length + 9);
        if (length >= kMinLength && source->Read(trailer, kVqgTrailerSize) == kVqgTrailerSize &&
            VQGIsTrailer(trailer, length)) {
            source->SeekTo(next);
            return 0;
        }
    }
    const int32_t result = resyncForward(next + 1, frame);
    if (result == 0)
        source->SeekTo(frame->position);
    return result;
}

// Clearing storedSize makes the search include the packet at the current position, so a key frame
// there is found again until SkipFrame passes it.
int32_t VQPlayerSplitterVQG::FindNextKeyFrame(VQFrame* frame)
{
    if (!frame)
        return E_VQ_FAIL;
    frame->position = 0;
    frame->storedSize = 0;
    for (;;) {
        const int32_t result = PeekNextFrame(frame);
        if (result != 0)
            return result;
        if (VQIsKeyFrameType(frame->packet.type))
            return 0;
    }
}

int32_t VQPlayerSplitterVQG::ReadNextKeyFrame(VQFrame* frame)
{
    const int32_t result = FindNextKeyFrame(frame);
    return result != 0 ? result : ReadNextFrame(frame);
}

// --- reading backwards ---

int32_t VQPlayerSplitterVQG::stepBack(VQFrame* frame, bool read)
{
    if (!ready() || !frame)
        return E_VQ_FAIL;
    const int64_t end = source->GetPosition();
    // Nothing before the first key packet belongs to the stream as played.
    if (end <= firstOffset)
        return E_VQ_END;
    // The trailer repeats the length, which gives the start of the packet ending here: with end =
    // 1000 and L = 100 it is 886.
    if (end >= firstOffset + kVqgTrailerSize) {
        uint8_t trailer[kVqgTrailerSize];
        source->SeekTo(end - kVqgTrailerSize);
        if (source->Read(trailer, kVqgTrailerSize) < kVqgTrailerSize)
            return E_VQ_FAIL;
        const uint32_t length = VQGReadTrailerLength(trailer);
        const int64_t start = end - length - kVqgHeaderSize;
        // A start of at least 0 also bounds the buffer's growth, as the packet can then be no
        // larger than the bytes before end.
        if (trailer[0] == kVqgTrailerMark && length >= kMinLength && start >= 0) {
            source->SeekTo(start);
            // Describing needs the header only; reading takes the whole
            // packet in one read and checks its header afterwards.
            const int64_t size = read ? int64_t{length} + kVqgHeaderSize : kVqgHeaderSize;
            uint8_t* header = growPacketBuffer(size) ? packetBytes_.data : nullptr;
            if (header && source->Read(header, static_cast<int32_t>(size)) == size && VQGHasStartCode(header) &&
                VQGReadLength(header) == length) {
                if (!read) {
                    describe(frame, start, header);
                    source->SeekTo(start);
                    return 0;
                }
                packetBytes_.len = static_cast<int32_t>(size);
                if (VQGParsePacketInPlace(&packet, header, static_cast<int32_t>(size))) {
                    VQGPacketToFrame(frame, &packet, start, static_cast<int32_t>(size), firstTimestamp);
                    source->SeekTo(start);
                    return 0;
                }
            }
        }
    }
    // Reached for damaged data, and also when the position is not a packet boundary, as after a
    // seek to a guessed offset.
    return resyncBackward(end, frame);
}

// Searches backwards for the nearest packet that parses and lies wholly before end; one cut off by
// end fails to parse and is skipped. If none is found, the source returns to end.
int32_t VQPlayerSplitterVQG::resyncBackward(int64_t end, VQFrame* frame)
{
    scanner->Reset(VQGScanner::kBackward);
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    for (int64_t chunkEnd = end; chunkEnd > 0;) {
        const int32_t n = static_cast<int32_t>(chunkEnd < kChunkSize ? chunkEnd : kChunkSize);
        const int64_t start = chunkEnd - n;
        source->SeekTo(start);
        if (readChunk(n) != n || !scanner->AddChunk(chunk_.data, n)) {
            source->SeekTo(end);
            return E_VQ_FAIL;
        }
        while (scanner->PrevPacket(&bytes, &size)) {
            if (!VQGParsePacket(&packet, bytes, size))
                continue;
            const int64_t position = end - scanner->Tail();
            VQGPacketToFrame(frame, &packet, position,
                             static_cast<int32_t>(VQGReadLength(bytes)) + kVqgHeaderSize, firstTimestamp);
            source->SeekTo(position);
            return 0;
        }
        chunkEnd = start;
    }
    // The start of the file: no frame before the position.
    source->SeekTo(end);
    return E_VQ_END;
}

// Leaves the source at the start of the frame returned, so repeated calls walk towards the
// beginning.
int32_t VQPlayerSplitterVQG::ReadPrevFrame(VQFrame* frame)
{
    return stepBack(frame, true);
}

int32_t VQPlayerSplitterVQG::PeekPrevFrame(VQFrame* frame)
{
    return stepBack(frame, false);
}

int32_t VQPlayerSplitterVQG::FindPrevKeyFrame(VQFrame* frame)
{
    if (!frame)
        return E_VQ_FAIL;
    frame->position = 0;
    frame->storedSize = 0;
    for (;;) {
        const int32_t result = PeekPrevFrame(frame);
        if (result != 0)
            return result;
        if (VQIsKeyFrameType(frame->packet.type))
            return 0;
    }
}

// The search stops at the start of the key frame, so it is read forwards, and the source ends up
// behind it, unlike after ReadPrevFrame.
int32_t VQPlayerSplitterVQG::ReadPrevKeyFrame(VQFrame* frame)
{
    const int32_t result = FindPrevKeyFrame(frame);
    return result != 0 ? result : ReadNextFrame(frame);
}

// --- positioning ---

int32_t VQPlayerSplitterVQG::probeKeyFrame(VQFrame* frame)
{
    // Fails when no key frame follows the guess; the backward search then starts where the forward
    // reading stopped.
    if (FindNextKeyFrame(frame) == 0)
        return 0;
    return FindPrevKeyFrame(frame) == 0 ? 0 : E_VQ_FAIL;
}

// Moves from the key frame found to the last one not later than time, or to the first one if all
// are later. With keys at 1000, 2000 and 3000 and time 2500, a start at 1000 goes on to 3000 and
// back to 2000; a start at 3000 goes back to 2000 at once.
void VQPlayerSplitterVQG::refine(int64_t time, int64_t found, VQFrame* frame)
{
    if (found < time) {
        int32_t result = FindNextKeyFrame(frame);
        while (result == 0 && frame->packet.timestamp < time) {
            SkipFrame(frame);
            result = FindNextKeyFrame(frame);
        }
        if (result != 0 || frame->packet.timestamp > time)
            FindPrevKeyFrame(frame);
    } else if (found > time) {
        for (;;) {
            if (FindPrevKeyFrame(frame) != 0) {
                FindNextKeyFrame(frame);
                break;
            }
            if (frame->packet.timestamp <= time)
                break;
        }
    }
}

// Leaves the source at the start of a key frame, without reading it; time counts from the opening
// packet.
int32_t VQPlayerSplitterVQG::SeekTime(int64_t time)
{
    if (!scanner || !source)
        return E_VQ_FAIL;
    scanner->Reset();
    VQFrame frame;
    VQFramePrepare(&frame);
    if (time <= 0) {
        source->SeekTo(firstOffset);
        return FindNextKeyFrame(&frame);
    }
    // Past this branch 0 < time < duration holds, so the divisions by duration below cannot divide
    // by zero.
    if (time >= duration) {
        source->SeekTo(extent);
        return FindPrevKeyFrame(&frame);
    }
    // Probing: a guess from the time's share of the duration, then guesses
    // corrected by the key packet found, until one lies within the window.
    int64_t guess = static_cast<int64_t>(static_cast<__int128>(time) * extent / duration);
    source->SeekTo(guess);
    int64_t found = 0;
    for (int probe = 0; probe < kSeekProbes; ++probe) {
        if (probeKeyFrame(&frame) != 0)
            return E_VQ_FAIL;
        found = frame.packet.timestamp;
        const int64_t at = frame.position;
        if (found >= time - kSeekWindow && found <= time + kSeekWindow)
            break;
        // 128 bits are needed: a time of 10^9 and an offset of 10^10 multiply to 10^19, beyond
        // int64_t. Example: time 40000, duration 100000, and a key at byte 2100000 with timestamp
        // 55000 give 2100000 - 15000 * 2100000 / 100000 = 1785000.
        __int128 next;
        if (found > time)
            next = at - static_cast<__int128>(found - time) * at / duration;
        else
            next = at + static_cast<__int128>(time - found) * (extent - at) / duration;
        const int64_t nextGuess = static_cast<int64_t>(next < 0 ? 0 : next > extent ? extent : next);
        // The same guess would find the same key frame again.
        if (nextGuess == guess)
            break;
        guess = nextGuess;
        source->SeekTo(guess);
    }
    refine(time, found, &frame);
    // refine reports no result, so this confirms that the source stands at a key frame; one at the
    // current position is found without moving on.
    if (FindNextKeyFrame(&frame) != 0 && FindPrevKeyFrame(&frame) != 0)
        return E_VQ_FAIL;
    return 0;
}

// Positions outside 0 to extent, negative ones included, go to the end of the file.
int32_t VQPlayerSplitterVQG::SetPosition(int64_t position)
{
    if (!source)
        return E_VQ_FAIL;
    source->SeekTo(position >= 0 && position <= extent ? position : extent);
    return 0;
}

// Goes by the frame's own position and size, so the source may stand anywhere beforehand.
int32_t VQPlayerSplitterVQG::SkipFrame(VQFrame* frame)
{
    if (!source || !frame)
        return E_VQ_FAIL;
    source->SeekTo(frame->position + frame->storedSize);
    return 0;
}

// Without a scanner, ready() is false, and Open returns E_VQ_NOTOPEN. The source is left as it is.
int32_t VQPlayerSplitterVQG::Close()
{
    scanner.reset();
    return 0;
}
