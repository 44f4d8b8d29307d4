// Scanning a transport stream into an index of the pictures and the sound of
// its first program, and gathering a frame's bytes from its packets.
#include "source/splitter_ts.h"

#include "codec/audio_frame_header.h"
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

// Gathers a frame: the payload of the stream's packets from the packet at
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

// The elementary stream of one PID cut by its parser: the bytes collected
// since the last hand-over, and where each PES began in the stream and in
// the file.
struct PesStart {
    int64_t esOffset = 0;
    int64_t filePosition = 0;
    int64_t pts = -1;
};

struct CutStream {
    std::unique_ptr<VQPlayerParserBase> parser;
    uint32_t codec = 0;
    int32_t pid = -1;
    std::vector<uint8_t> staged;
    std::deque<PesStart> pes;
    int64_t esBytes = 0;
    int64_t lastFrameEnd = 0;
    int64_t lastTimedPes = -1;

    bool Followed() const { return parser != nullptr; }

    // The PES the stream byte lies in; null before the first.
    const PesStart* PesOf(int64_t esOffset) const
    {
        auto after = std::upper_bound(pes.begin(), pes.end(), esOffset,
                                      [](int64_t offset, const PesStart& p) { return offset < p.esOffset; });
        return after == pes.begin() ? nullptr : &*(after - 1);
    }

    // The payload of one of the stream's packets.
    void Take(const uint8_t* packet, int64_t at)
    {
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
                pes.push_back({esBytes, at, pts});
            } catch (...) {
                return;
            }
        } else if (pes.empty()) {
            return; // before the first PES start: no place to read it from
        }
        const int32_t n = kPacketBytes - payload;
        try {
            staged.insert(staged.end(), packet + payload, packet + payload + n);
        } catch (...) {
            return;
        }
        esBytes += n;
    }

    // Hands the collected bytes to the parser; false when memory ran out.
    bool Feed(bool end)
    {
        if (!parser)
            return true;
        if (!staged.empty()) {
            if (!parser->PutData(staged.data(), static_cast<int32_t>(staged.size())))
                return false;
            staged.clear();
        }
        if (end)
            parser->Flush();
        return true;
    }

    // The entry of the frame the parser handed out last (timestamp: the PTS
    // of its PES when it is the first frame beginning there, else -1);
    // false when the frame lies before the first PES start.
    bool Entry(int32_t type, VQIndexEntry* entry)
    {
        const int64_t start = parser->frameSpanStart;
        const int64_t stop = parser->frameSpanEnd;
        const PesStart* p = start >= 0 && stop > start ? PesOf(start) : nullptr;
        if (!p)
            return false;
        lastFrameEnd = stop;
        entry->type = static_cast<uint16_t>(type);
        entry->stream = static_cast<uint16_t>(pid);
        entry->offset = p->filePosition;
        entry->skip = static_cast<int32_t>(std::min<int64_t>(start - p->esOffset, INT32_MAX));
        entry->size = static_cast<int32_t>(stop - start);
        const bool timed = p->pts >= 0 && p->esOffset != lastTimedPes;
        if (timed)
            lastTimedPes = p->esOffset;
        entry->timestamp = timed ? p->pts : -1;
        return true;
    }

    // Stream bytes before the oldest frame still being cut are not looked up again.
    void Forget()
    {
        while (pes.size() > 1 && pes[1].esOffset <= lastFrameEnd)
            pes.pop_front();
    }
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
        const bool end = got < want;
        if (!video_.Feed(end) || !audio_.Feed(end))
            return E_VQ_NOMEM;
        takeFrames();
        takeAudioFrames();
        if (audio_.Followed() && !audioDescribed_ && position_ - grid_.first > kAudioDescribeBytes)
            audio_ = CutStream(); // no frame header found: the pictures play without sound
        timePending(out, end);
        const CutStream& main = video_.Followed() ? video_ : audio_;
        if (!end && main.esBytes - main.lastFrameEnd > kVQNoFrameLimit && position_ - grid_.first > kVQNoFrameLimit)
            return E_VQ_FAIL; // this far without a frame
        if (!end && !main.Followed() && position_ - grid_.first > kVQTSEarlyPacketBytes)
            return E_VQ_FAIL; // no program with video or sound
        return end ? 0 : 1;
    }

    bool Describe(VQMediaFormat* format, VQBuffer* keyPrefix) override
    {
        if (!ready())
            return false;
        if (audio_.Followed() && audioDescribed_) {
            const VQAudioFormat* info = audio_.parser->GetAudioInfo();
            if (info) {
                format->flags |= kVQFormatHasAudio;
                format->audio.codec = info->codec;
                format->audio.sampleRate = info->sampleRate;
                format->audio.sampleFormat = info->sampleFormat;
                format->audio.channelLayout = info->channelLayout;
                format->audio.configFlags = info->configFlags;
                if (info->config.len > 0 && !format->audio.config.Assign(info->config.data, info->config.len))
                    return false;
            }
        }
        if (!video_.Followed())
            return true;
        format->flags |= kVQFormatHasVideo;
        format->video.codec = video_.codec;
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
    // Bytes scanned for the followed audio stream's first frame header
    // before the sound is given up.
    static constexpr int64_t kAudioDescribeBytes = 16 << 20;
    // Sound that begins up to this long before the first key frame is kept,
    // at times before 0 (a muxer's lead of the sound, an encoder's delay), so
    // that all of it plays; earlier sound is dropped.
    static constexpr int64_t kAudioLead90k = 90000;
    // A PTS this far before its stream's latest starts a new clock (for
    // pictures, at least kReorderFrames frames before).
    static constexpr int64_t kClockRestart90k = 90000;
    static constexpr int64_t kReorderFrames = 16;

    // Whether entries can be handed out: the pictures are described and
    // their spacing known, and the sound (if followed) is described.
    bool ready() const
    {
        if (audio_.Followed() && !audioDescribed_ && !scanEnded_)
            return false;
        if (video_.Followed())
            return described_ && (spacingKnown_ || scanEnded_);
        return audioDescribed_;
    }

    void takePacket(const uint8_t* packet, int64_t at)
    {
        const int32_t pid = packetPid(packet);
        if (pid == kVQTSPatPid || isProgramMapPid(pid)) {
            // The demuxer reads the program tables; only they are given to it.
            psi_.TakeTablePacket(packet);
            if (!video_.Followed() && !audio_.Followed() && !chosen_)
                chooseStreams();
            return;
        }
        if (video_.Followed() && pid == video_.pid)
            video_.Take(packet, at);
        else if (audio_.Followed() && pid == audio_.pid)
            audio_.Take(packet, at);
    }

    bool isProgramMapPid(int32_t pid) const
    {
        for (const auto& program : psi_.programs) {
            if (program && program->pmtPid == pid)
                return true;
        }
        return false;
    }

    static bool follow(const VQTSStream* stream, CutStream* cut)
    {
        if (!stream || stream->codec == 0)
            return false;
        cut->parser.reset(VQPlayerParserCreate(stream->codec));
        if (!cut->parser)
            return false;
        cut->codec = stream->codec;
        cut->pid = stream->pid;
        return true;
    }

    // The first program with pictures or sound: its first video stream and
    // its first audio stream.
    void chooseStreams()
    {
        for (const auto& program : psi_.programs) {
            if (!program)
                continue;
            for (const VQTSStream* stream : program->videoStreams) {
                if (follow(stream, &video_))
                    break;
            }
            for (const VQTSStream* stream : program->audioStreams) {
                if (follow(stream, &audio_))
                    break;
            }
            if (video_.Followed() || audio_.Followed()) {
                chosen_ = true;
                return;
            }
        }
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

    // A PTS that falls back further than a reordering can explain: the
    // clock started again (recordings joined one after the other). Each
    // stream goes on from where it was: the pictures a frame after the
    // latest, the sound where its last frame ends.
    int64_t videoTime(int64_t pts)
    {
        pts += videoShift_;
        const int64_t spacing = rateNumerator_ > 0 && rateDenominator_ > 0
                                    ? 90000 * int64_t{rateDenominator_} / rateNumerator_
                                    : 90 * FrameDuration();
        // Pictures come out of display order by a few frames at most.
        const int64_t restart = std::max(kClockRestart90k, kReorderFrames * spacing);
        if (latestVideoPts_ >= 0 && pts < latestVideoPts_ - restart) {
            videoShift_ += latestVideoPts_ + spacing - pts;
            pts = latestVideoPts_ + spacing;
        }
        latestVideoPts_ = std::max(latestVideoPts_, pts);
        return pts;
    }

    int64_t audioTime(int64_t pts)
    {
        pts += audioShift_;
        if (nextAudioPts_ >= 0 && pts < nextAudioPts_ - kClockRestart90k) {
            audioShift_ += nextAudioPts_ - pts;
            pts = nextAudioPts_;
        }
        return pts;
    }

    void takeFrames()
    {
        if (!video_.Followed())
            return;
        VQPlayerParserBase& parser = *video_.parser;
        VQPacket packet;
        while (parser.GetFrame(&packet)) {
            const int32_t type = packet.type == kVQFrameKeyAlt ? kVQFrameKey : packet.type;
            VQIndexEntry entry;
            if (!video_.Entry(type, &entry) || (!described_ && type != kVQFrameKey)) {
                parser.DiscardConsumed(); // undecodable before the first key frame
                continue;
            }
            if (!described_)
                describeFrom(packet);
            if (entry.timestamp >= 0)
                entry.timestamp = videoTime(unwrap(entry.timestamp));
            parser.DiscardConsumed();
            try {
                pending_.push_back(entry);
            } catch (...) {
                continue;
            }
            ++pendingVideo_;
        }
        video_.Forget();
    }

    // The sound's frames; one without a PTS of its own follows the frame
    // before it by that frame's samples.
    void takeAudioFrames()
    {
        if (!audio_.Followed())
            return;
        VQPlayerParserBase& parser = *audio_.parser;
        VQPacket packet;
        while (parser.GetFrame(&packet)) {
            VQIndexEntry entry;
            const bool placed = audio_.Entry(kVQFrameAudio, &entry);
            const VQAudioFormat* info = parser.GetAudioInfo();
            VQAudioFrameHeader header;
            int64_t samples = 0;
            if (VQReadAudioFrameHeader(packet.payload.data, packet.payload.len, &header))
                samples = header.samples > 0 ? header.samples : 1024;
            const int32_t rate = info && info->sampleRate > 0 ? info->sampleRate : 0;
            parser.DiscardConsumed();
            if (!placed || !info)
                continue;
            audioDescribed_ = true;
            if (entry.timestamp >= 0)
                entry.timestamp = audioTime(unwrap(entry.timestamp));
            else if (nextAudioPts_ >= 0)
                entry.timestamp = nextAudioPts_;
            else
                continue; // no time yet
            nextAudioPts_ = rate > 0 ? entry.timestamp + samples * 90000 / rate : -1;
            try {
                pending_.push_back(entry);
            } catch (...) {
                continue;
            }
        }
        audio_.Forget();
    }

    void describeFrom(const VQPacket& key)
    {
        const VQVideoFormat* info = video_.parser->GetVideoInfo();
        if (info) {
            width_ = info->width;
            height_ = info->height;
            if (info->rateNumerator > 0 && info->rateDenominator > 0) {
                rateNumerator_ = info->rateNumerator;
                rateDenominator_ = info->rateDenominator;
            }
        }
        const int32_t headers = VQHeaderBytesBeforePicture(video_.codec, key.payload.data, key.payload.len);
        if (headers > 0)
            prefix_.Assign(key.payload.data, headers);
        described_ = true;
    }

    // The clock's origin: the first key frame's PTS; without pictures, the
    // first sound's.
    void chooseOrigin()
    {
        basePts_ = -1;
        for (const VQIndexEntry& entry : pending_) {
            if (entry.type != kVQFrameAudio) {
                basePts_ = entry.timestamp;
                break;
            }
        }
        if (!video_.Followed()) {
            for (const VQIndexEntry& entry : pending_) {
                if (entry.timestamp >= 0 && (basePts_ < 0 || entry.timestamp < basePts_))
                    basePts_ = entry.timestamp;
            }
        }
        if (basePts_ < 0)
            basePts_ = 0;
    }

    // Milliseconds from the origin, rounded to the nearest.
    int64_t msFromOrigin(int64_t pts) const
    {
        const int64_t ticks = pts - basePts_ + 45;
        return ticks >= 0 ? ticks / 90 : -((-ticks + 89) / 90);
    }

    // Gives the pending frames their times once the stream is described:
    // milliseconds from the origin; a picture without a PTS follows the one
    // before it by one spacing. Pictures shown before the first key frame
    // (leading pictures of an open group) and sound long before it are
    // dropped. The first key frame opens the index; the rest follow in the
    // order of their place in the file.
    void timePending(std::vector<VQIndexEntry>* out, bool end)
    {
        scanEnded_ = end;
        if (video_.Followed() && described_ && !spacingKnown_) {
            if (pendingVideo_ < kSpacingSample && !end)
                return;
            measureSpacing();
        }
        if (!ready() || pending_.empty())
            return;
        if (basePts_ < 0)
            chooseOrigin();
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const VQIndexEntry& a, const VQIndexEntry& b) { return a.offset < b.offset; });
        if (!opened_) {
            auto key = std::find_if(pending_.begin(), pending_.end(),
                                    [](const VQIndexEntry& e) { return e.type != kVQFrameAudio; });
            if (key != pending_.end())
                std::rotate(pending_.begin(), key, key + 1);
        }
        for (VQIndexEntry& entry : pending_) {
            int64_t time = 0;
            if (entry.type == kVQFrameAudio) {
                if (entry.timestamp < basePts_ - kAudioLead90k)
                    continue;
                time = msFromOrigin(entry.timestamp);
            } else if (entry.timestamp >= 0) {
                if (entry.timestamp < basePts_)
                    continue;
                time = msFromOrigin(entry.timestamp);
                lastTime_ = time;
            } else {
                time = lastTime_ >= 0 ? lastTime_ + FrameDuration() : 0;
                lastTime_ = time;
            }
            entry.timestamp = time;
            try {
                out->push_back(entry);
            } catch (...) {
                break;
            }
            opened_ = true;
        }
        pending_.clear();
        pendingVideo_ = 0;
    }

    // The declared rate, else the smallest step between the PTS of the first
    // pictures in display order.
    void measureSpacing()
    {
        spacingKnown_ = true;
        std::vector<int64_t> times;
        for (const VQIndexEntry& entry : pending_) {
            if (entry.type != kVQFrameAudio && entry.timestamp >= 0)
                times.push_back(entry.timestamp);
        }
        spacing_ = VQPictureSpacing(std::move(times), &rateNumerator_, &rateDenominator_);
    }

    std::unique_ptr<VQPlayerFileSourceBase> file_;
    PacketGrid grid_;
    std::unique_ptr<uint8_t[]> chunk_;
    int64_t position_ = 0;
    VQPlayerDemuxerTS psi_;
    bool chosen_ = false;
    CutStream video_;
    CutStream audio_;
    bool audioDescribed_ = false;
    int64_t nextAudioPts_ = -1;
    std::vector<VQIndexEntry> pending_;
    size_t pendingVideo_ = 0;
    bool described_ = false;
    bool spacingKnown_ = false;
    bool scanEnded_ = false;
    bool opened_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t rateNumerator_ = 0;
    int32_t rateDenominator_ = 0;
    int64_t spacing_ = 0;
    VQBuffer prefix_;
    int64_t lastPts_ = -1;
    int64_t videoShift_ = 0;
    int64_t audioShift_ = 0;
    int64_t latestVideoPts_ = -1;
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
