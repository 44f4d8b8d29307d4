// Scanning a program stream into an index of its video pictures and audio
// frames, and gathering a frame's bytes from its PES packets.
#include "source/splitter_ps.h"

#include "codec/codec_libraries.h"
#include "codec/declared_frame_rate.h"
#include "codec/parser_audio.h"
#include "codec/parser_base.h"
#include "foundation/codec_id.h"
#include "source/ps_packet.h"
#include "source/splitter_es.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

namespace {

// Read at a time; more than twice the largest packet, so a packet cut by the
// end of one piece is whole in the next.
constexpr int32_t kChunkBytes = 1 << 20;
constexpr int32_t kReaderBytes = 256 * 1024;
constexpr int64_t kPtsWrap = int64_t{1} << 33;
constexpr size_t kSpacingSample = 32;
// After the video is described, how far the scan looks for the first audio
// stream (and for its first frame) before the file is taken as silent.
constexpr int64_t kAudioSearchBytes = 2 << 20;
// Audio packets remembered while their bytes are not yet cut into frames,
// and audio frames held for their place among the pictures, at most.
constexpr size_t kAudioPacketsHeld = 4096;
constexpr size_t kAudioFramesHeld = 4096;
// Video bytes looked at to tell the codec of a stream the file does not name.
constexpr size_t kCodecSearchBytes = 256 * 1024;

// Gathers a frame: the stream's PES payload from the packet at the entry's
// offset, past skip bytes, size bytes.
class ProgramEntryReader : public VQEntryReader {
public:
    int32_t Fetch(VQPlayerFileSourceBase& source, const VQIndexEntry& entry, VQBuffer* out) override
    {
        if (entry.size < 0 || entry.size > kVQParserMaxInput || !out->Alloc(entry.size))
            return entry.size < 0 ? E_VQ_END : E_VQ_NOMEM;
        if (!buffer_) {
            buffer_.reset(new (std::nothrow) uint8_t[kReaderBytes]);
            if (!buffer_)
                return E_VQ_NOMEM;
        }
        out->len = 0;
        const int32_t gathered = gather(source, entry, out);
        if (gathered != 0 || !VQPSIsLpcm(entry.stream) || lpcm_.bits == 16)
            return gathered;
        // 20- and 24-bit samples are handed out as 24-bit big-endian ones.
        const int32_t blocks = out->len / VQLpcmBlockBytes(lpcm_);
        if (blocks == 0) {
            out->len = 0; // a damaged header: no whole block
            return 0;
        }
        if (!scratch_.Assign(out->data, out->len) || !out->Alloc(blocks * 6 * lpcm_.channels))
            return E_VQ_NOMEM;
        out->len = VQUnpackLpcm(scratch_.data, scratch_.len, lpcm_, out->data);
        return 0;
    }

    static int32_t readFull(VQPlayerFileSourceBase& source, uint8_t* to, int32_t want)
    {
        int32_t got = 0;
        while (got < want) {
            const int32_t n = source.Read(to + got, want - got);
            if (n <= 0)
                break;
            got += n;
        }
        return got;
    }

private:
    int32_t gather(VQPlayerFileSourceBase& source, const VQIndexEntry& entry, VQBuffer* out)
    {
        int64_t skip = entry.skip;
        int64_t position = entry.offset;
        bool first = true;
        // The frame's packets lie close together: a little more than its
        // bytes is read first, then larger pieces.
        int32_t want = static_cast<int32_t>(std::min<int64_t>(kReaderBytes, 2 * (skip + entry.size) + 16384));
        while (out->len < entry.size) {
            source.SeekTo(position);
            const int32_t n = readFull(source, buffer_.get(), want);
            int32_t at = 0;
            int32_t start = 0;
            for (;;) {
                const int32_t len = VQPSNextPacket(buffer_.get(), n, at, &start);
                if (len == 0 || len > n - start)
                    break;
                at = start + len;
                VQPSPayload pes;
                if (!VQPSReadPayload(buffer_.get() + start, len, &pes) || pes.key != entry.stream)
                    continue;
                if (first && VQPSIsLpcm(pes.key))
                    lpcm_ = VQLpcmLayoutOf(pes.lpcm);
                first = false;
                int32_t from = pes.at;
                int32_t count = pes.size;
                if (skip > 0) {
                    const int32_t passed = static_cast<int32_t>(std::min<int64_t>(skip, count));
                    skip -= passed;
                    from += passed;
                    count -= passed;
                }
                count = std::min(count, entry.size - out->len);
                if (count > 0) {
                    std::memcpy(out->data + out->len, buffer_.get() + start + from, static_cast<size_t>(count));
                    out->len += count;
                }
                if (out->len >= entry.size)
                    return 0;
            }
            if (n < want)
                return E_VQ_END; // the file ends first
            if (start > 0)
                position += start;
            else if (want == kReaderBytes)
                return E_VQ_END; // cannot be: no packet is this long
            want = kReaderBytes;
        }
        return 0;
    }

    std::unique_ptr<uint8_t[]> buffer_;
    VQLpcmLayout lpcm_;
    VQBuffer scratch_;
};

class ProgramStreamScanner : public VQIndexScanner {
public:
    int32_t Begin(const char* name) override
    {
        file_ = VQPlayerFileSourceCreate(name);
        if (!file_)
            return E_VQ_FAIL;
        chunk_.reset(new (std::nothrow) uint8_t[kChunkBytes]);
        if (!chunk_)
            return E_VQ_FAIL;
        // The video parsers of MPEG-1/2 and MPEG-4 are FFmpeg's.
        LoadCodecLibraries();
        return 0;
    }

    int32_t ScanMore(std::vector<VQIndexEntry>* out) override
    {
        file_->SeekTo(position_);
        const int32_t got = ProgramEntryReader::readFull(*file_, chunk_.get(), kChunkBytes);
        int32_t at = 0;
        int32_t start = 0;
        for (;;) {
            const int32_t len = VQPSNextPacket(chunk_.get(), got, at, &start);
            if (len == 0 || len > got - start)
                break;
            if (!takePacket(chunk_.get() + start, len, position_ + start))
                return E_VQ_NOMEM;
            at = start + len;
        }
        const bool end = got < kChunkBytes;
        position_ += end ? got : start;
        // Sound with no video stream this far after it: a file of sound alone.
        if (!soundOnly_ && videoKey_ == 0 && audioDescribed_ && (end || position_ > kAudioSearchBytes))
            soundOnly_ = true;
        if (!feedVideo(end))
            return E_VQ_NOMEM;
        if (end) {
            if (parser_)
                parser_->Flush();
            if (audioParser_)
                audioParser_->Flush();
            takeAudioFrames();
        }
        takeFrames(out, end);
        if (!end && esBytes_ - lastFrameEnd_ > kVQNoFrameLimit && position_ > kVQNoFrameLimit)
            return E_VQ_FAIL; // this far without a picture
        if (!end && videoKey_ == 0 && !soundOnly_ && position_ > kVQNoFrameLimit)
            return E_VQ_FAIL; // no video stream, no sound
        return end ? 0 : 1;
    }

    bool Describe(VQMediaFormat* format, VQBuffer* keyPrefix) override
    {
        if (soundOnly_) {
            describeSound(format);
            return true;
        }
        if (!described_ || (!spacingKnown_ && !scanEnded_))
            return false;
        // The first audio stream is waited for a little way past the first
        // key frame; a file without one by then plays silent.
        const bool searching = !scanEnded_ && position_ - describedAt_ < kAudioSearchBytes;
        if (!audioDescribed_ && searching)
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
        if (audioDescribed_) {
            describeSound(format);
        } else {
            audioOff_ = true;
            audioHeld_.clear();
        }
        return prefix_.len == 0 || keyPrefix->Assign(prefix_.data, prefix_.len);
    }

    int64_t FrameDuration() const override { return spacing_ > 0 ? spacing_ : 40; }

    std::unique_ptr<VQEntryReader> MakeReader() override
    {
        return std::unique_ptr<VQEntryReader>(new (std::nothrow) ProgramEntryReader);
    }

private:
    struct PesStart {
        int64_t esOffset = 0;
        int64_t filePosition = 0;
        int64_t pts = -1;
    };

    // Line-continuous PTS: later values go on past 2^33.
    struct Unwrap {
        int64_t last = -1;
        int64_t operator()(int64_t pts)
        {
            if (last >= 0) {
                while (pts < last - kPtsWrap / 2)
                    pts += kPtsWrap;
                while (pts > last + kPtsWrap / 2)
                    pts -= kPtsWrap;
            }
            last = pts;
            return pts;
        }
    };

    bool takePacket(const uint8_t* packet, int32_t len, int64_t at)
    {
        if (packet[3] == 0xBC) {
            readStreamMap(packet, len);
            return true;
        }
        VQPSPayload pes;
        if (!VQPSReadPayload(packet, len, &pes))
            return true;
        if (videoKey_ == 0 && VQPSIsVideoStream(pes.key))
            videoKey_ = pes.key;
        if (pes.key == videoKey_)
            return takeVideo(packet, pes, at);
        if (audioKey_ == 0 && !audioOff_ && VQPSAudioCodec(pes.key) != 0)
            chooseAudio(pes);
        if (audioKey_ != 0 && pes.key == audioKey_ && !audioOff_)
            return takeAudio(packet, pes, at);
        return true;
    }

    void describeSound(VQMediaFormat* format) const
    {
        format->flags |= kVQFormatHasAudio;
        format->audio.codec = audioFormat_.codec;
        format->audio.sampleRate = audioFormat_.sampleRate;
        format->audio.sampleFormat = 1;
        format->audio.channelLayout = audioFormat_.channelLayout;
    }

    // The program stream map: the stream types of the elementary streams.
    void readStreamMap(const uint8_t* p, int32_t len)
    {
        if (len < 12)
            return;
        int32_t at = 10 + ((p[8] << 8) | p[9]);
        if (at + 2 > len)
            return;
        const int32_t mapEnd = std::min(len, at + 2 + ((p[at] << 8) | p[at + 1]));
        at += 2;
        while (at + 4 <= mapEnd) {
            const uint8_t type = p[at];
            const uint8_t id = p[at + 1];
            if (VQPSIsVideoStream(id) && mappedCodec_ == 0 && (videoKey_ == 0 || videoKey_ == id)) {
                switch (type) {
                case 0x01: mappedCodec_ = kVQCodecMPG1; break;
                case 0x02: mappedCodec_ = kVQCodecMPG2; break;
                case 0x10: mappedCodec_ = kVQCodecMPG4; break;
                case 0x1B: mappedCodec_ = kVQCodecH264; break;
                case 0x24: mappedCodec_ = kVQCodecH265; break;
                default: break;
                }
            }
            at += 4 + ((p[at + 2] << 8) | p[at + 3]);
        }
    }

    bool takeVideo(const uint8_t* packet, const VQPSPayload& pes, int64_t at)
    {
        try {
            pes_.push_back({esBytes_, at, pes.pts});
            staged_.insert(staged_.end(), packet + pes.at, packet + pes.at + pes.size);
        } catch (...) {
            return false;
        }
        esBytes_ += pes.size;
        return true;
    }

    // The video codec: the one the stream map names, else MPEG-1/2 video
    // for a stream with sequence headers (MPEG-2 when an extension follows
    // one), H.264 for one with its parameter sets. 0 while undecided.
    uint32_t videoCodec(bool end) const
    {
        if (mappedCodec_ != 0)
            return mappedCodec_;
        const uint8_t* b = staged_.data();
        const size_t n = staged_.size();
        bool sequence = false;
        // H.264: a sequence and a picture parameter set and then a slice or
        // SEI (MPEG video slices, whose codes these can be, only count up).
        int32_t parameterSets = 0;
        for (size_t i = 0; i + 4 < n; ++i) {
            if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
                continue;
            const uint8_t code = b[i + 3];
            if (code == 0xB3)
                sequence = true;
            else if (sequence && code == 0xB5)
                return (b[i + 4] >> 4) == 1 ? kVQCodecMPG2 : kVQCodecMPG1;
            else if (sequence && code == 0x00)
                return kVQCodecMPG1;
            if (sequence)
                continue;
            const bool forbiddenClear = (code & 0x80) == 0;
            const int32_t type = code & 0x1F;
            if (forbiddenClear && type == 7 && (code & 0x60))
                parameterSets = 1;
            else if (parameterSets == 1 && forbiddenClear && type == 8 && (code & 0x60))
                parameterSets = 2;
            else if (parameterSets == 2 && forbiddenClear && (type == 1 || type == 5 || type == 6))
                return kVQCodecH264;
            else
                parameterSets = 0;
        }
        if (end || n > kCodecSearchBytes)
            return sequence ? kVQCodecMPG1 : kVQCodecMPG2;
        return 0;
    }

    bool feedVideo(bool end)
    {
        if (staged_.empty())
            return true;
        if (!parser_) {
            const uint32_t codec = videoCodec(end);
            if (codec == 0)
                return true;
            parser_.reset(VQPlayerParserCreate(codec));
            if (!parser_) {
                staged_.clear();
                return true;
            }
            codec_ = codec;
        }
        if (!parser_->PutData(staged_.data(), static_cast<int32_t>(staged_.size())))
            return false;
        staged_.clear();
        return true;
    }

    void chooseAudio(const VQPSPayload& pes)
    {
        const uint32_t codec = VQPSAudioCodec(pes.key);
        if (codec == kVQCodecPCMS16BE) {
            const VQLpcmLayout layout = VQLpcmLayoutOf(pes.lpcm);
            if (layout.bits > 24)
                return; // a reserved size
            lpcmFrameBytes_ = VQLpcmBlockBytes(layout);
            lpcmSampleFrames_ = layout.bits == 16 ? 1 : 2;
            lpcmRate_ = layout.rate;
            audioFormat_.codec = layout.bits == 16 ? kVQCodecPCMS16BE : kVQCodecPCMS24BE;
            audioFormat_.sampleRate = layout.rate;
            audioFormat_.channelLayout = layout.channels == 1 ? 4 : (layout.channels == 2 ? 3 : 0);
            audioDescribed_ = true;
        } else {
            // The framed-audio codecs are cut by VQPlayerParserAudio.
            audioParser_.reset(static_cast<VQPlayerParserAudio*>(VQPlayerParserCreate(codec)));
            if (!audioParser_)
                return;
        }
        audioKey_ = pes.key;
    }

    bool takeAudio(const uint8_t* packet, const VQPSPayload& pes, int64_t at)
    {
        const int64_t pts = pes.pts >= 0 ? audioUnwrap_(pes.pts) : -1;
        try {
            apes_.push_back({audioBytes_, at, pts});
        } catch (...) {
            return false;
        }
        audioBytes_ += pes.size;
        if (audioParser_) {
            audioParser_->SetNextTime(pts >= 0 ? (pts + 45) / 90 : -1);
            if (!audioParser_->PutData(packet + pes.at, pes.size))
                return false;
            takeAudioFrames();
        } else {
            takePcm();
        }
        // Stream bytes before the frame being cut are not looked up again.
        while (apes_.size() > 1 && (apes_[1].esOffset <= audioCut_ || apes_.size() > kAudioPacketsHeld))
            apes_.pop_front();
        return true;
    }

    // The PES the stream byte lies in; null before the first.
    static const PesStart* pesOf(const std::deque<PesStart>& list, int64_t esOffset)
    {
        auto after = std::upper_bound(list.begin(), list.end(), esOffset,
                                      [](int64_t offset, const PesStart& p) { return offset < p.esOffset; });
        return after == list.begin() ? nullptr : &*(after - 1);
    }

    void holdAudio(int64_t start, int64_t size, int64_t ms)
    {
        const PesStart* pes = pesOf(apes_, start);
        if (!pes || size <= 0)
            return;
        VQIndexEntry entry;
        entry.type = kVQFrameAudio;
        entry.stream = audioKey_;
        entry.offset = pes->filePosition;
        entry.skip = static_cast<int32_t>(std::min<int64_t>(start - pes->esOffset, INT32_MAX));
        entry.size = static_cast<int32_t>(size);
        entry.timestamp = ms;
        audioCut_ = start + size;
        if (audioOff_)
            return;
        try {
            audioHeld_.push_back(entry);
        } catch (...) {
        }
    }

    void takeAudioFrames()
    {
        if (!audioParser_)
            return;
        VQPacket packet;
        while (audioParser_->GetFrame(&packet)) {
            if (!audioDescribed_ && audioParser_->audioInfoValid && audioParser_->GetAudioInfo()) {
                const VQAudioFormat* info = audioParser_->GetAudioInfo();
                audioFormat_.codec = info->codec;
                audioFormat_.sampleRate = info->sampleRate;
                audioFormat_.channelLayout = info->channelLayout;
                audioDescribed_ = true;
            }
            const VQInputAccumulator& input = audioParser_->input;
            const int64_t start = input.droppedBytes + (packet.payload.data - input.data);
            holdAudio(start, packet.payload.len, packet.timestamp);
            audioParser_->DiscardConsumed();
        }
    }

    // LPCM: whole sample blocks, cut where each packet's bytes end.
    void takePcm()
    {
        const int64_t end = audioBytes_ - audioBytes_ % lpcmFrameBytes_;
        if (end <= audioCut_)
            return;
        const int64_t start = audioCut_;
        const PesStart* pes = pesOf(apes_, start);
        int64_t ms = -1;
        if (pes && pes->pts >= 0)
            ms = (pes->pts + 45) / 90 +
                 (start - pes->esOffset) / lpcmFrameBytes_ * lpcmSampleFrames_ * 1000 / lpcmRate_;
        holdAudio(start, end - start, ms);
    }

    void takeFrames(std::vector<VQIndexEntry>* out, bool end)
    {
        if (parser_) {
            VQPacket packet;
            while (parser_->GetFrame(&packet)) {
                const int64_t start = parser_->frameSpanStart;
                const int64_t stop = parser_->frameSpanEnd;
                const PesStart* pes = start >= 0 && stop > start ? pesOf(pes_, start) : nullptr;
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
                entry.stream = videoKey_;
                entry.offset = pes->filePosition;
                entry.skip = static_cast<int32_t>(std::min<int64_t>(start - pes->esOffset, INT32_MAX));
                entry.size = static_cast<int32_t>(stop - start);
                // A PTS belongs to the first picture that begins in its PES.
                const bool timed = pes->pts >= 0 && pes->esOffset != lastTimedPes_;
                if (timed)
                    lastTimedPes_ = pes->esOffset;
                entry.timestamp = timed ? videoUnwrap_(pes->pts) : -1;
                queuePicture(entry, parser_->LastFrameOrder());
                parser_->DiscardConsumed();
            }
            while (pes_.size() > 1 && pes_[1].esOffset <= lastFrameEnd_)
                pes_.pop_front();
        }
        if (end && heldReference_ >= 0) {
            display_[static_cast<size_t>(heldReference_)].number = nextDisplay_++;
            heldReference_ = -1;
        }
        timePending(out, end);
    }

    // Places the picture in display order: by the parser's order count
    // within its epoch where it has one (H.264), else by the frame-type
    // rule: a B picture is shown at once, a reference picture when the next
    // one comes.
    void queuePicture(const VQIndexEntry& entry, const VQFrameOrder* order)
    {
        try {
            pending_.push_back(entry);
            display_.push_back({});
        } catch (...) {
            if (pending_.size() > display_.size())
                pending_.pop_back();
            return;
        }
        Place& place = display_.back();
        if (order && order->valid) {
            if (order->newEpoch || !counting_)
                ++epoch_;
            else if (order->count != lastCount_ && std::llabs(order->count - lastCount_) < countStep_)
                countStep_ = std::llabs(order->count - lastCount_); // the smallest step seen
            lastCount_ = order->count;
            counting_ = true;
            place.counted = true;
            place.opensEpoch = epoch_ != lastEpoch_;
            lastEpoch_ = epoch_;
            place.epoch = epoch_;
            place.number = order->count;
            return;
        }
        const int64_t at = static_cast<int64_t>(pending_.size()) - 1;
        if (entry.type == kVQFrameBidir) {
            place.number = nextDisplay_++;
            return;
        }
        if (heldReference_ >= 0)
            display_[static_cast<size_t>(heldReference_)].number = nextDisplay_++;
        heldReference_ = at;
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
        // The rate the key frame's headers declare comes first: the PTS of
        // a program stream may stand on only some of the pictures.
        VQFrameRate declared;
        if (VQDeclaredFrameRate(codec_, key.payload.data, key.payload.len, &declared) && declared.numerator > 0 &&
            declared.denominator > 0) {
            rateNumerator_ = declared.numerator;
            rateDenominator_ = declared.denominator;
        }
        const int32_t headers = VQHeaderBytesBeforePicture(codec_, key.payload.data, key.payload.len);
        if (headers > 0)
            prefix_.Assign(key.payload.data, headers);
        described_ = true;
        describedAt_ = position_;
    }

    // The audio frame's time from the first key frame's, never before it.
    int64_t audioTime(const VQIndexEntry& entry)
    {
        if (entry.timestamp >= 0) {
            const int64_t base = basePts_ >= 0 ? (basePts_ + 45) / 90 : 0;
            lastAudioTime_ = std::max<int64_t>(0, entry.timestamp - base);
        } else if (lastAudioTime_ < 0) {
            lastAudioTime_ = 0;
        }
        return lastAudioTime_;
    }

    // Gives the pending pictures their times once the spacing is known:
    // milliseconds from the first key frame's PTS; a picture without a PTS
    // is placed from the last one with a PTS by their places in display
    // order. Pictures shown before the first key frame (leading pictures of
    // an open group) are dropped. The audio frames go in between, each
    // before the first picture that is not earlier than it. Pictures wait
    // until their place in display order is known.
    void timePending(std::vector<VQIndexEntry>* out, bool end)
    {
        scanEnded_ = end;
        if (soundOnly_) {
            timeSound(out);
            return;
        }
        if (!spacingKnown_) {
            if (pending_.size() < kSpacingSample && !end)
                return;
            measureSpacing();
        }
        const int64_t step = rateNumerator_ > 0 && rateDenominator_ > 0
                                 ? 90000 * int64_t{rateDenominator_} / rateNumerator_
                                 : 90 * FrameDuration();
        size_t done = 0;
        size_t audio = 0;
        try {
            for (; done < pending_.size() && display_[done].number >= 0; ++done) {
                VQIndexEntry entry = pending_[done];
                const Place& place = display_[done];
                // Order counts per picture: the smallest step seen (H.264
                // frames: 2).
                const int64_t count = !place.counted ? 1 : countStep_ == INT64_MAX ? 2 : countStep_;
                int64_t at = 0; // in 90 kHz units from the first key frame
                if (entry.timestamp >= 0) {
                    if (basePts_ < 0)
                        basePts_ = entry.timestamp;
                    at = entry.timestamp - basePts_;
                    anchor_ = at;
                    anchorPlace_ = place;
                } else if (anchorPlace_.number >= 0 && anchorPlace_.counted == place.counted &&
                           anchorPlace_.epoch == place.epoch) {
                    at = anchor_ + (place.number - anchorPlace_.number) * step / count;
                } else if (place.opensEpoch && latest_ >= 0) {
                    // Shown after every picture before it.
                    at = latest_ + step;
                    anchor_ = at;
                    anchorPlace_ = place;
                } else {
                    at = lastTime_ >= 0 ? (lastTime_ + FrameDuration()) * 90 : 0;
                }
                if (at < 0)
                    continue;
                latest_ = std::max(latest_, at);
                const int64_t time = (at + 45) / 90;
                lastTime_ = time;
                entry.timestamp = time;
                for (; audio < audioHeld_.size(); ++audio) {
                    VQIndexEntry sound = audioHeld_[audio];
                    sound.timestamp = audioTime(sound);
                    if (sound.timestamp > time)
                        break;
                    out->push_back(sound);
                }
                out->push_back(entry);
            }
            // Sound far ahead of the pictures (or with no pictures to go
            // with) goes on without them.
            if (end || audioOff_ || audioHeld_.size() - audio > kAudioFramesHeld) {
                for (; audio < audioHeld_.size(); ++audio) {
                    VQIndexEntry sound = audioHeld_[audio];
                    sound.timestamp = audioTime(sound);
                    out->push_back(sound);
                }
            }
        } catch (...) {
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
        display_.erase(display_.begin(), display_.begin() + static_cast<std::ptrdiff_t>(done));
        if (heldReference_ >= 0)
            heldReference_ -= static_cast<int64_t>(done);
        audioHeld_.erase(audioHeld_.begin(), audioHeld_.begin() + static_cast<std::ptrdiff_t>(audio));
    }

    // Sound alone: times from the first sound frame's PTS.
    void timeSound(std::vector<VQIndexEntry>* out)
    {
        try {
            for (const VQIndexEntry& held : audioHeld_) {
                if (basePts_ < 0 && held.timestamp >= 0)
                    basePts_ = held.timestamp * 90;
                VQIndexEntry sound = held;
                sound.timestamp = audioTime(sound);
                out->push_back(sound);
            }
        } catch (...) {
        }
        audioHeld_.clear();
    }

    // The declared rate, else the smallest step between the PTS of the first
    // pictures in display order.
    void measureSpacing()
    {
        spacingKnown_ = true;
        std::vector<int64_t> times;
        for (const VQIndexEntry& entry : pending_) {
            if (entry.timestamp >= 0)
                times.push_back(entry.timestamp);
        }
        spacing_ = VQPictureSpacing(std::move(times), &rateNumerator_, &rateDenominator_);
    }

    std::unique_ptr<VQPlayerFileSourceBase> file_;
    std::unique_ptr<uint8_t[]> chunk_;
    int64_t position_ = 0;

    // Video.
    uint16_t videoKey_ = 0;
    uint32_t mappedCodec_ = 0;
    std::unique_ptr<VQPlayerParserBase> parser_;
    uint32_t codec_ = 0;
    std::vector<uint8_t> staged_;
    std::deque<PesStart> pes_;
    int64_t esBytes_ = 0;
    int64_t lastFrameEnd_ = 0;
    int64_t lastTimedPes_ = -1;
    Unwrap videoUnwrap_;
    std::vector<VQIndexEntry> pending_;
    // A picture's place in display order: its order count in its epoch, or
    // its number by the frame-type rule (-1 while unknown).
    struct Place {
        bool counted = false;
        bool opensEpoch = false; // the first picture of its epoch
        int64_t epoch = 0;
        int64_t number = -1;
    };
    std::vector<Place> display_; // of each pending picture
    int64_t heldReference_ = -1; // the reference picture whose place waits
    int64_t nextDisplay_ = 0;
    int64_t epoch_ = 0;
    int64_t lastEpoch_ = 0;
    int64_t latest_ = -1; // the latest time given, 90 kHz
    int64_t lastCount_ = 0;
    bool counting_ = false;
    int64_t countStep_ = INT64_MAX;
    int64_t anchor_ = 0; // the last picture with a PTS: its time, 90 kHz
    Place anchorPlace_;
    bool described_ = false;
    int64_t describedAt_ = 0;
    bool spacingKnown_ = false;
    bool scanEnded_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t rateNumerator_ = 0;
    int32_t rateDenominator_ = 0;
    int64_t spacing_ = 0;
    VQBuffer prefix_;
    int64_t basePts_ = -1;
    int64_t lastTime_ = -1;

    // Audio: entries hold the frame's PTS in milliseconds (-1: none) until
    // they are placed among the pictures.
    uint16_t audioKey_ = 0;
    bool audioOff_ = false;
    bool audioDescribed_ = false;
    bool soundOnly_ = false; // no video stream: the sound is the file
    VQAudioFormat audioFormat_;
    std::unique_ptr<VQPlayerParserAudio> audioParser_;
    int32_t lpcmFrameBytes_ = 2; // a block of whole samples
    int32_t lpcmSampleFrames_ = 1; // sample times in a block
    int32_t lpcmRate_ = 48000;
    std::deque<PesStart> apes_;
    int64_t audioBytes_ = 0;
    int64_t audioCut_ = 0;
    Unwrap audioUnwrap_;
    std::vector<VQIndexEntry> audioHeld_;
    int64_t lastAudioTime_ = -1;
};

} // namespace

std::unique_ptr<VQPlayerSplitterBase> VQProgramStreamSplitterCreate(const char* name)
{
    std::unique_ptr<VQIndexScanner> scanner(new (std::nothrow) ProgramStreamScanner);
    if (!scanner)
        return nullptr;
    return std::unique_ptr<VQPlayerSplitterBase>(new (std::nothrow) VQPlayerSplitterScanned(std::move(scanner), name));
}
