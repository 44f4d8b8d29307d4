// Scanning a transport stream into an index of its video pictures, and
// gathering a picture's bytes from its packets.
#include "source/splitter_ts.h"

#include "codec/codec_libraries.h"
#include "codec/parser_base.h"
#include "foundation/input_accumulator.h"
#include "source/demuxer_ts.h"
#include "source/splitter_es.h"

#include <algorithm>
#include <deque>
#include <new>
#include <vector>

namespace {

constexpr int32_t kPacketBytes = 188;
constexpr int32_t kChunkPackets = 4096;
constexpr int64_t kPtsWrap = int64_t{1} << 33;
// Pictures looked at to measure the frame spacing when the stream declares
// no rate.
constexpr size_t kSpacingSample = 32;

struct PacketGrid {
    int32_t size = 0;  // 188, 192 or 204
    int64_t first = 0; // offset of the first sync byte
};

// The packet grid from the sync bytes near the start of the file.
PacketGrid findGrid(VQPlayerFileSourceBase& file)
{
    PacketGrid grid;
    std::vector<uint8_t> head(64 * 1024);
    file.SeekTo(0);
    const int32_t n = file.Read(head.data(), static_cast<int32_t>(head.size()));
    file.SeekTo(0);
    for (int32_t at = 0; at < n && at < 2 * kVQTSMaxPacketSize; ++at) {
        const int32_t size = VQTSPacketSizeAt(head.data(), n, at, kVQTSGridPackets, true);
        if (size != 0) {
            grid.size = size;
            grid.first = at;
            return grid;
        }
    }
    return grid;
}

int32_t packetPid(const uint8_t* p)
{
    return ((p[1] & 0x1F) << 8) | p[2];
}

// The payload of a 188-byte packet: its offset in the packet, or -1 when it
// has none.
int32_t payloadOffset(const uint8_t* p)
{
    const int32_t control = (p[3] >> 4) & 3;
    if ((control & 1) == 0)
        return -1;
    int32_t at = 4;
    if (control & 2)
        at += 1 + p[4];
    return at < kPacketBytes ? at : -1;
}

// The PES header at the start of a payload: the offset of the PES payload
// (or -1 when the header is not whole in this packet) and its PTS (-1 when
// it carries none).
int32_t pesPayload(const uint8_t* payload, int32_t size, int64_t* pts)
{
    *pts = -1;
    if (size < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1)
        return -1;
    const uint8_t id = payload[3];
    // Streams without the optional header (padding, private stream 2...).
    if (id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xFF || id == 0xF2 ||
        id == 0xF8)
        return 6;
    if ((payload[6] & 0xC0) != 0x80)
        return -1;
    const int32_t end = 9 + payload[8];
    if (end > size)
        return -1;
    if ((payload[7] & 0x80) && size >= 14) {
        const uint8_t* t = payload + 9;
        *pts = (int64_t{t[0] & 0x0E} << 29) | (int64_t{t[1]} << 22) | (int64_t{t[2] & 0xFE} << 14) |
               (int64_t{t[3]} << 7) | (t[4] >> 1);
    }
    return end;
}

// Gathers a picture: the payload of the stream's packets from the packet at
// the entry's offset, past skip bytes, size bytes.
class TransportEntryReader : public VQEntryReader {
public:
    explicit TransportEntryReader(int32_t packetSize) : packetSize_(packetSize) {}

    int32_t Fetch(VQPlayerFileSourceBase& source, const VQIndexEntry& entry, VQBuffer* out) override
    {
        if (entry.size < 0 || entry.size > kVQParserMaxInput || !out->Alloc(entry.size))
            return entry.size < 0 ? E_VQ_END : E_VQ_NOMEM;
        out->len = 0;
        int64_t skip = entry.skip;
        uint8_t packet[kVQTSMaxPacketSize];
        source.SeekTo(entry.offset);
        bool first = true;
        while (out->len < entry.size) {
            if (source.Read(packet, kPacketBytes) < kPacketBytes)
                return E_VQ_END;
            if (packetSize_ > kPacketBytes)
                source.Seek(packetSize_ - kPacketBytes, 1);
            if (packet[0] != kVQTSSyncByte || packetPid(packet) != entry.stream)
                continue;
            int32_t at = payloadOffset(packet);
            if (at < 0)
                continue;
            if (packet[1] & 0x40) {
                int64_t pts = -1;
                const int32_t header = pesPayload(packet + at, kPacketBytes - at, &pts);
                if (header < 0) {
                    if (!first)
                        return E_VQ_END; // the stream is damaged here
                    continue;
                }
                at += header;
            }
            first = false;
            int32_t n = kPacketBytes - at;
            if (skip > 0) {
                const int32_t passed = static_cast<int32_t>(std::min<int64_t>(skip, n));
                skip -= passed;
                at += passed;
                n -= passed;
            }
            n = std::min(n, entry.size - out->len);
            if (n > 0) {
                std::copy(packet + at, packet + at + n, out->data + out->len);
                out->len += n;
            }
        }
        return 0;
    }

private:
    int32_t packetSize_;
};

class TransportStreamScanner : public VQIndexScanner {
public:
    int32_t Begin(const char* name) override
    {
        file_ = VQPlayerFileSourceCreate(name);
        if (!file_)
            return E_VQ_FAIL;
        grid_ = findGrid(*file_);
        chunk_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kChunkPackets) * kVQTSMaxPacketSize]);
        if (grid_.size == 0 || !chunk_)
            return E_VQ_FAIL;
        // The video parsers of MPEG-1/2 and MPEG-4 are FFmpeg's.
        LoadCodecLibraries();
        position_ = grid_.first;
        return 0;
    }

    int32_t ScanMore(std::vector<VQIndexEntry>* out) override
    {
        file_->SeekTo(position_);
        const int32_t want = kChunkPackets * grid_.size;
        const int32_t got = file_->Read(chunk_.get(), want);
        const int32_t packets = got / grid_.size + (got % grid_.size >= kPacketBytes ? 1 : 0);
        for (int32_t i = 0; i < packets; ++i) {
            const uint8_t* packet = chunk_.get() + static_cast<size_t>(i) * grid_.size;
            const int64_t at = position_ + static_cast<int64_t>(i) * grid_.size;
            if (packet[0] != kVQTSSyncByte)
                continue; // off the grid: damaged; the packets after it still count
            takePacket(packet, at);
        }
        position_ += static_cast<int64_t>(packets) * grid_.size;
        if (parser_ && !staged_.empty()) {
            if (!parser_->PutData(staged_.data(), static_cast<int32_t>(staged_.size())))
                return E_VQ_NOMEM;
            staged_.clear();
        }
        const bool end = got < want;
        if (end && parser_)
            parser_->Flush();
        takeFrames(out, end);
        if (!end && esBytes_ - lastFrameEnd_ > kVQNoFrameLimit && position_ - grid_.first > kVQNoFrameLimit)
            return E_VQ_FAIL; // this far without a picture
        if (!end && !parser_ && position_ - grid_.first > kVQTSEarlyPacketBytes)
            return E_VQ_FAIL; // no program with video
        return end ? 0 : 1;
    }

    bool Describe(VQMediaFormat* format, VQBuffer* keyPrefix) override
    {
        if (!described_ || (!spacingKnown_ && !scanEnded_))
            return false;
        format->flags |= kVQFormatHasVideo;
        format->video.codec = codec_;
        format->video.width = width_;
        format->video.height = height_;
        format->video.frameDuration = static_cast<int32_t>(FrameDuration());
        if (rateNumerator_ > 0 && rateDenominator_ > 0) {
            format->video.rateNumerator = rateNumerator_;
            format->video.rateDenominator = rateDenominator_;
        }
        return prefix_.len == 0 || keyPrefix->Assign(prefix_.data, prefix_.len);
    }

    int64_t FrameDuration() const override { return spacing_ > 0 ? spacing_ : 40; }

    std::unique_ptr<VQEntryReader> MakeReader() override
    {
        return std::unique_ptr<VQEntryReader>(new (std::nothrow) TransportEntryReader(grid_.size));
    }

private:
    struct PesStart {
        int64_t esOffset = 0;
        int64_t filePosition = 0;
        int64_t pts = -1;
    };

    void takePacket(const uint8_t* packet, int64_t at)
    {
        const int32_t pid = packetPid(packet);
        if (pid == kVQTSPatPid || isProgramMapPid(pid)) {
            // The demuxer reads the program tables; only they are given to it.
            psi_.TakeTablePacket(packet);
            if (!parser_)
                chooseVideo();
            return;
        }
        if (!parser_ || pid != videoPid_)
            return;
        int32_t payload = payloadOffset(packet);
        if (payload < 0)
            return;
        if (packet[1] & 0x40) {
            int64_t pts = -1;
            const int32_t header = pesPayload(packet + payload, kPacketBytes - payload, &pts);
            if (header < 0)
                return;
            payload += header;
            try {
                pes_.push_back({esBytes_, at, pts});
            } catch (...) {
                return;
            }
        } else if (pes_.empty()) {
            return; // before the first PES start: no place to read it from
        }
        const int32_t n = kPacketBytes - payload;
        try {
            staged_.insert(staged_.end(), packet + payload, packet + payload + n);
        } catch (...) {
            return;
        }
        esBytes_ += n;
    }

    bool isProgramMapPid(int32_t pid) const
    {
        for (const auto& program : psi_.programs) {
            if (program && program->pmtPid == pid)
                return true;
        }
        return false;
    }

    void chooseVideo()
    {
        for (const auto& program : psi_.programs) {
            if (!program)
                continue;
            for (const VQTSStream* stream : program->videoStreams) {
                if (!stream || stream->codec == 0)
                    continue;
                parser_.reset(VQPlayerParserCreate(stream->codec));
                if (!parser_)
                    continue;
                codec_ = stream->codec;
                videoPid_ = stream->pid;
                return;
            }
        }
    }

    // The PES the stream byte lies in; null before the first.
    const PesStart* pesOf(int64_t esOffset) const
    {
        auto after = std::upper_bound(pes_.begin(), pes_.end(), esOffset,
                                      [](int64_t offset, const PesStart& p) { return offset < p.esOffset; });
        return after == pes_.begin() ? nullptr : &*(after - 1);
    }

    // The PTS on a line that does not wrap: later values continue past 2^33.
    int64_t unwrap(int64_t pts)
    {
        if (lastPts_ >= 0) {
            while (pts < lastPts_ - kPtsWrap / 2)
                pts += kPtsWrap;
            while (pts > lastPts_ + kPtsWrap / 2)
                pts -= kPtsWrap;
        }
        lastPts_ = pts;
        return pts;
    }

    void takeFrames(std::vector<VQIndexEntry>* out, bool end)
    {
        if (!parser_)
            return;
        VQPacket packet;
        while (parser_->GetFrame(&packet)) {
            const int64_t start = parser_->frameSpanStart;
            const int64_t stop = parser_->frameSpanEnd;
            const PesStart* pes = start >= 0 && stop > start ? pesOf(start) : nullptr;
            if (!pes) {
                parser_->DiscardConsumed();
                continue;
            }
            lastFrameEnd_ = stop;
            const int32_t type = packet.type == kVQFrameKeyAlt ? kVQFrameKey : packet.type;
            if (!described_ && type != kVQFrameKey) {
                parser_->DiscardConsumed(); // undecodable before the first key frame
                continue;
            }
            if (!described_)
                describeFrom(packet);
            VQIndexEntry entry;
            entry.type = static_cast<uint16_t>(type);
            entry.stream = static_cast<uint16_t>(videoPid_);
            entry.offset = pes->filePosition;
            entry.skip = static_cast<int32_t>(std::min<int64_t>(start - pes->esOffset, INT32_MAX));
            entry.size = static_cast<int32_t>(stop - start);
            // A PTS belongs to the first picture that begins in its PES.
            const bool timed = pes->pts >= 0 && pes->esOffset != lastTimedPes_;
            if (timed)
                lastTimedPes_ = pes->esOffset;
            entry.timestamp = timed ? unwrap(pes->pts) : -1;
            parser_->DiscardConsumed();
            try {
                pending_.push_back(entry);
            } catch (...) {
                continue;
            }
        }
        // Stream bytes before the oldest frame still being cut are not looked up again.
        while (pes_.size() > 1 && pes_[1].esOffset <= lastFrameEnd_)
            pes_.pop_front();
        timePending(out, end);
    }

    void describeFrom(const VQPacket& key)
    {
        const VQVideoFormat* info = parser_->GetVideoInfo();
        if (info) {
            width_ = info->width;
            height_ = info->height;
            if (info->rateNumerator > 0 && info->rateDenominator > 0) {
                rateNumerator_ = info->rateNumerator;
                rateDenominator_ = info->rateDenominator;
            }
        }
        const int32_t headers = VQHeaderBytesBeforePicture(codec_, key.payload.data, key.payload.len);
        if (headers > 0)
            prefix_.Assign(key.payload.data, headers);
        described_ = true;
    }

    // Gives the pending pictures their times once the spacing is known:
    // milliseconds from the first key frame's PTS; a picture without a PTS
    // follows the one before it by one spacing. Pictures shown before the
    // first key frame (leading pictures of an open group) are dropped.
    void timePending(std::vector<VQIndexEntry>* out, bool end)
    {
        scanEnded_ = end;
        if (!spacingKnown_) {
            if (pending_.size() < kSpacingSample && !end)
                return;
            measureSpacing();
        }
        for (VQIndexEntry& entry : pending_) {
            int64_t time = 0;
            if (entry.timestamp >= 0) {
                if (basePts_ < 0)
                    basePts_ = entry.timestamp;
                if (entry.timestamp < basePts_)
                    continue;
                time = (entry.timestamp - basePts_ + 45) / 90;
            } else {
                time = lastTime_ >= 0 ? lastTime_ + FrameDuration() : 0;
            }
            lastTime_ = time;
            entry.timestamp = time;
            try {
                out->push_back(entry);
            } catch (...) {
                break;
            }
        }
        pending_.clear();
    }

    // The declared rate, else the smallest step between the PTS of the first
    // pictures in display order.
    void measureSpacing()
    {
        spacingKnown_ = true;
        if (rateNumerator_ > 0 && rateDenominator_ > 0) {
            spacing_ = (1000 * int64_t{rateDenominator_} + rateNumerator_ / 2) / rateNumerator_;
            return;
        }
        std::vector<int64_t> times;
        for (const VQIndexEntry& entry : pending_) {
            if (entry.timestamp >= 0)
                times.push_back(entry.timestamp);
        }
        std::sort(times.begin(), times.end());
        int64_t smallest = 0;
        for (size_t i = 1; i < times.size(); ++i) {
            const int64_t step = times[i] - times[i - 1];
            if (step > 0 && (smallest == 0 || step < smallest))
                smallest = step;
        }
        if (smallest > 0) {
            spacing_ = (smallest + 45) / 90;
            rateNumerator_ = 90000;
            rateDenominator_ = static_cast<int32_t>(smallest);
        }
    }

    std::unique_ptr<VQPlayerFileSourceBase> file_;
    PacketGrid grid_;
    std::unique_ptr<uint8_t[]> chunk_;
    int64_t position_ = 0;
    VQPlayerDemuxerTS psi_;
    std::unique_ptr<VQPlayerParserBase> parser_;
    uint32_t codec_ = 0;
    int32_t videoPid_ = -1;
    std::vector<uint8_t> staged_;
    std::deque<PesStart> pes_;
    int64_t esBytes_ = 0;
    int64_t lastFrameEnd_ = 0;
    int64_t lastTimedPes_ = -1;
    std::vector<VQIndexEntry> pending_;
    bool described_ = false;
    bool spacingKnown_ = false;
    bool scanEnded_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t rateNumerator_ = 0;
    int32_t rateDenominator_ = 0;
    int64_t spacing_ = 0;
    VQBuffer prefix_;
    int64_t lastPts_ = -1;
    int64_t basePts_ = -1;
    int64_t lastTime_ = -1;
};

} // namespace

std::unique_ptr<VQPlayerSplitterBase> VQTransportStreamSplitterCreate(const char* name)
{
    std::unique_ptr<VQIndexScanner> scanner(new (std::nothrow) TransportStreamScanner);
    if (!scanner)
        return nullptr;
    return std::unique_ptr<VQPlayerSplitterBase>(new (std::nothrow) VQPlayerSplitterScanned(std::move(scanner), name));
}
