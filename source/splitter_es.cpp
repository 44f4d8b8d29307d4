// Scanning a raw elementary stream into an index of its pictures.
#include "source/splitter_es.h"

#include "codec/codec_libraries.h"
#include "codec/parser_base.h"
#include "foundation/codec_id.h"
#include "foundation/input_accumulator.h"

#include <new>
#include <vector>

namespace {

// Bytes read per ScanMore call, and the size of the buffer Begin allocates for them.
constexpr int32_t kScanChunkBytes = 256 * 1024;
constexpr int64_t kDefaultRateNumerator = 25;

// MPEG-2 video has a sequence extension (00 00 01 B5, extension id 1) right
// after its sequence header; MPEG-1 has none.
uint32_t mpegVideoCodec(VQPlayerFileSourceBase& file)
{
    // Only the first 4096 bytes are searched; with no extension found there, the stream counts as
    // MPEG-1.
    uint8_t head[4096];
    file.SeekTo(0);
    const int32_t n = file.Read(head, sizeof head);
    file.SeekTo(0);
    // The bound leaves room for head[at + 4], the byte after the start code, which holds the
    // extension id in its upper half: 0x14 >> 4 is 1, so MPEG-2.
    for (int32_t at = 0; at + 4 < n; ++at) {
        if (head[at] == 0 && head[at + 1] == 0 && head[at + 2] == 1 && head[at + 3] == 0xB5)
            return (head[at + 4] >> 4) == 1 ? kVQCodecMPG2 : kVQCodecMPG1;
        if (head[at] == 0 && head[at + 1] == 0 && head[at + 2] == 1 && head[at + 3] == 0x00)
            break; // the first picture: no extension came before it
    }
    return kVQCodecMPG1;
}

// Whether the start code's unit carries picture data (so the units before it
// in a key frame are its sequence-level headers).
bool isPictureUnit(uint32_t codec, const uint8_t* unit)
{
    // The unit must begin at 00 00 01 with a fourth byte readable; that byte alone decides for all
    // five codecs.
    const uint8_t code = unit[3];
    switch (codec) {
    case kVQCodecH264: {
        // The low five bits are the NAL unit type: 0x65 & 0x1F is 5, an IDR slice, while 0x67
        // gives 7, a parameter set.
        const int32_t type = code & 0x1F;
        return type == 1 || type == 5;
    }
    case kVQCodecH265:
        // The type sits above the lowest bit: 0x26 gives 19, a picture, and 0x40 gives 32, a
        // parameter set.
        return ((code >> 1) & 0x3F) < 32; // video coding layer units
    case kVQCodecMPG1:
    case kVQCodecMPG2:
        return code == 0x00;
    case kVQCodecMPG4:
        return code == 0xB6;
    case kVQCodecAVS:
        return code == 0xB3 || code == 0xB6;
    default:
        return false;
    }
}

} // namespace

// Returns how many bytes precede the first picture unit. 0 means either that the picture comes
// first or that none was found, so a caller can only read it as "no headers".
int32_t VQHeaderBytesBeforePicture(uint32_t codec, const uint8_t* bytes, int32_t size)
{
    for (int32_t at = 0; at + 3 < size; ++at) {
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && isPictureUnit(codec, bytes + at)) {
            // A 4-byte start code's leading zero belongs to the unit.
            return at > 0 && bytes[at - 1] == 0 ? at - 1 : at;
        }
    }
    return 0;
}

namespace {

// Feeds the file to a parser chunk by chunk and turns each picture it cuts into an index entry.
// Entries wait in decoded_, in decoding order, until the order queue has given them a display
// number, and leave from the front once timed. Begin must succeed before ScanMore, which is called
// until it stops returning 1; Describe has an answer only after the first key frame.
class ElementaryStreamScanner : public VQIndexScanner {
public:
    explicit ElementaryStreamScanner(VQContainer kind) : kind_(kind) {}

    int32_t Begin(const char* name) override
    {
        file_ = VQPlayerFileSourceCreate(name);
        if (!file_)
            return E_VQ_FAIL;
        switch (kind_) {
        case VQContainer::H264: codec_ = kVQCodecH264; break;
        case VQContainer::H265: codec_ = kVQCodecH265; break;
        case VQContainer::MPEGVideo: codec_ = mpegVideoCodec(*file_); break;
        case VQContainer::MPEG4Video: codec_ = kVQCodecMPG4; break;
        case VQContainer::AVS: codec_ = kVQCodecAVS; break;
        default: return E_VQ_FAIL;
        }
        // MPEG-1/2 and MPEG-4 pictures are cut by FFmpeg's parsers.
        LoadCodecLibraries();
        parser_.reset(VQPlayerParserCreate(codec_));
        chunk_.reset(new (std::nothrow) uint8_t[kScanChunkBytes]);
        if (!parser_ || !chunk_)
            return E_VQ_NOMEM;
        // mpegVideoCodec may have read from the file, and ScanMore reads on from wherever the
        // position stands.
        file_->SeekTo(0);
        return 0;
    }

    // Returns 1 while there is more to scan, 0 once the end is reached and a negative code on
    // failure.
    int32_t ScanMore(std::vector<VQIndexEntry>* out) override
    {
        const int32_t n = end_ ? 0 : file_->Read(chunk_.get(), kScanChunkBytes);
        if (n > 0) {
            fed_ += n;
            if (!parser_->PutData(chunk_.get(), n))
                return E_VQ_NOMEM;
        } else if (!end_) {
            // The flush makes the parser give up the picture it still holds, which no following
            // start code will end.
            end_ = true;
            parser_->Flush();
        }
        takeFrames(out);
        // Tested after takeFrames, so a picture completed by this chunk already counts. The
        // distance is in bytes from the end of the last picture cut, key frame or not.
        if (!end_ && fed_ - lastFrameEnd_ > kVQNoFrameLimit)
            return E_VQ_FAIL; // this far without a picture: not a stream of the kind
        if (end_) {
            if (order_.Flush())
                drainOrder(out);
            return 0;
        }
        return 1;
    }

    bool Describe(VQMediaFormat* format, VQBuffer* keyPrefix) override
    {
        if (!described_)
            return false;
        format->flags |= kVQFormatHasVideo;
        format->video.codec = codec_;
        format->video.width = width_;
        format->video.height = height_;
        format->video.rateNumerator = static_cast<int32_t>(rateNumerator_);
        format->video.rateDenominator = static_cast<int32_t>(rateDenominator_);
        format->video.frameDuration = static_cast<int32_t>(FrameDuration());
        return prefix_.len == 0 || keyPrefix->Assign(prefix_.data, prefix_.len);
    }

    // Rounded to the nearest millisecond: 25/1 gives (1000 + 12) / 25 = 40. The divisor stays
    // positive, since describeFrom replaces the default only with positive rates.
    int64_t FrameDuration() const override { return (1000 * rateDenominator_ + rateNumerator_ / 2) / rateNumerator_; }

private:
    void takeFrames(std::vector<VQIndexEntry>* out)
    {
        VQPacket packet;
        while (parser_->GetFrame(&packet)) {
            const int64_t start = parser_->frameSpanStart;
            const int64_t end = parser_->frameSpanEnd;
            if (start < 0 || end <= start) {
                parser_->DiscardConsumed();
                continue;
            }
            lastFrameEnd_ = end;
            if (!described_)
                describeFrom(packet);
            VQIndexEntry entry;
            entry.type = static_cast<uint16_t>(packet.type == kVQFrameKeyAlt ? kVQFrameKey : packet.type);
            // Counts the entries handed out as well: with 100 gone and 3 waiting, the next is 103.
            entry.ordinal = static_cast<uint32_t>(decoded_.size() + decodedBase_);
            entry.offset = start;
            entry.size = static_cast<int32_t>(end - start);
            // -1 marks a time not yet known; drainOrder stops at the first such entry.
            entry.timestamp = -1;
            // describeFrom has just run, so the first key frame itself passes. Skipped pictures
            // take no ordinal, and numbering starts at that key frame.
            if (!described_ && entry.type != kVQFrameKey) {
                // Pictures before the first key frame cannot be decoded.
                parser_->DiscardConsumed();
                continue;
            }
            try {
                decoded_.push_back(entry);
            } catch (...) {
                parser_->DiscardConsumed();
                return;
            }
            // The order queue numbers the frames in display order; the
            // entry's place rides along in the timestamp.
            VQPacket numbered = packet;
            numbered.type = entry.type;
            numbered.timestamp = entry.ordinal;
            // A frame the queue does not take would keep -1 and hold back every entry behind it,
            // so it gets the next unused display number.
            if (!order_.Put(numbered, parser_->LastFrameOrder()))
                decoded_.back().timestamp = presentationTime(nextGuess_++);
            drainOrder(out);
            parser_->DiscardConsumed();
        }
        parser_->DiscardConsumed();
    }

    void describeFrom(const VQPacket& key)
    {
        if (key.type != kVQFrameKey && key.type != kVQFrameKeyAlt)
            return;
        const VQVideoFormat* info = parser_->GetVideoInfo();
        if (info) {
            width_ = info->width;
            height_ = info->height;
            // A rate pair is preferred; a duration alone becomes 1000 / duration, so 40 ms is 25
            // frames a second. With neither, the default stays.
            if (info->rateNumerator > 0 && info->rateDenominator > 0) {
                rateNumerator_ = info->rateNumerator;
                rateDenominator_ = info->rateDenominator;
            } else if (info->frameDuration > 0) {
                rateNumerator_ = 1000;
                rateDenominator_ = info->frameDuration;
            }
        }
        const int32_t headers = VQHeaderBytesBeforePicture(codec_, key.payload.data, key.payload.len);
        if (headers > 0)
            prefix_.Assign(key.payload.data, headers);
        described_ = true;
    }

    // Computed from the frame number rather than by adding durations, so rounding does not build
    // up: at 30000/1001, frame 30 is at 1001 ms, where thirty steps of 33 would give 990.
    int64_t presentationTime(int64_t number) const
    {
        return (number * 1000 * rateDenominator_ + rateNumerator_ / 2) / rateNumerator_;
    }

    // Times the entries the queue has numbered and hands out, in decoding
    // order, those whose time is known.
    void drainOrder(std::vector<VQIndexEntry>* out)
    {
        VQPacket ready;
        while (order_.Take(&ready)) {
            // The timestamp carries the ordinal back; less the entries already handed out, it is
            // the place in decoded_: 103 - 100 = 3.
            const int64_t slot = ready.timestamp - decodedBase_;
            if (slot >= 0 && slot < static_cast<int64_t>(decoded_.size()))
                decoded_[static_cast<size_t>(slot)].timestamp = presentationTime(ready.index);
            if (ready.index >= nextGuess_)
                nextGuess_ = ready.index + 1;
        }
        size_t done = 0;
        // Only the leading run of timed entries leaves. With times 0, -1, 40 the first goes and
        // the third waits for the second, which keeps the index in decoding order.
        while (done < decoded_.size() && decoded_[done].timestamp >= 0)
            ++done;
        if (done == 0)
            return;
        try {
            out->insert(out->end(), decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(done));
        } catch (...) {
        }
        decoded_.erase(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(done));
        // Must move together with the erase, or ordinals would no longer lead to their slots.
        decodedBase_ += static_cast<int64_t>(done);
    }

    VQContainer kind_;
    uint32_t codec_ = 0;
    std::unique_ptr<VQPlayerFileSourceBase> file_;
    std::unique_ptr<VQPlayerParserBase> parser_;
    std::unique_ptr<uint8_t[]> chunk_;
    VQFrameOrderQueue order_;
    // Entries in decoding order still waiting for their display time; the
    // first is entry number decodedBase_.
    std::vector<VQIndexEntry> decoded_;
    int64_t decodedBase_ = 0;
    // One past the highest display number used so far.
    int64_t nextGuess_ = 0;
    int64_t fed_ = 0;
    int64_t lastFrameEnd_ = 0;
    bool end_ = false;
    bool described_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int64_t rateNumerator_ = kDefaultRateNumerator;
    int64_t rateDenominator_ = 1;
    VQBuffer prefix_;
};

} // namespace

// Accepts the same five kinds as the switch in Begin; null for any other kind or when memory runs
// out.
std::unique_ptr<VQPlayerSplitterBase> VQElementaryStreamSplitterCreate(VQContainer kind, const char* name)
{
    if (kind != VQContainer::H264 && kind != VQContainer::H265 && kind != VQContainer::MPEGVideo &&
        kind != VQContainer::MPEG4Video && kind != VQContainer::AVS)
        return nullptr;
    std::unique_ptr<VQIndexScanner> scanner(new (std::nothrow) ElementaryStreamScanner(kind));
    if (!scanner)
        return nullptr;
    return std::unique_ptr<VQPlayerSplitterBase>(new (std::nothrow) VQPlayerSplitterScanned(std::move(scanner), name));
}
