// Decoding through the embedding header: the player's decoder factories,
// remade when the description changes, and raw streams cut by the parsers.
#include "player/vqplayer.h"
#include "player/vqplayer_media_internal.h"

#include "codec/audio_decoder.h"
#include "codec/decoder_threads.h"
#include "codec/parser_base.h"
#include "codec/video_decoder.h"
#include "codec/video_decoder_avs.h"
#include "codec/codec_libraries.h"
#include "foundation/frame_interval.h"
#include "foundation/media_format.h"
#include "codec/image_digest.h"
#include "codec/pixel_format.h"
#include "source/container_probe.h"
#include "source/input_file.h"

#include <cstdio>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

// Wraps the engine's decoders and raw stream parsers in handles that the embedding application
// creates and destroys. A decoder handle must be described before it decodes, and its inner
// decoder is remade only when the part of the format it uses changes. Decoded pictures are
// published as plane pointers, not copies, and the handle remembers the last one so that a 4:2:0
// version can be asked for afterwards. Raw streams are pushed into a parser chunk by chunk, and
// its order queue gives back one frame per read. The assertion keeps the public and engine numbers
// for 4:2:0 equal, since formats are copied across untranslated.
static_assert(kVQMediaPixI420 == kVQPixI420);

// Bytes read from a raw stream's file at a time.
constexpr size_t kRawChunkBytes = 64 * 1024;

// The stream decoder for the current description, and the picture last
// handed out with its 4:2:0 scratch copy.
struct VQMediaVideoDecoder {
    // Only scratch is released beside the decoder, being the image this record has allocated for
    // itself; picture is filled in by the decoder.
    ~VQMediaVideoDecoder()
    {
        VQPlayerVideoDecoderDestroy(decoder);
        ReleaseImage(&scratch);
    }
    VQMediaFormat current;
    // Null until a description has produced a decoder, and null again if a later description finds
    // none.
    VQVideoDecoderHandle* decoder = nullptr;
    VQImage picture;
    VQImage scratch;
};

struct VQMediaAudioDecoder {
    ~VQMediaAudioDecoder() { VQPlayerAudioDecoderDestroy(decoder); }
    VQMediaFormat current;
    VQAudioDecoderHandle* decoder = nullptr;
};

// The file, its parser with the order queue, and the unit last handed out.
struct VQMediaRawStream {
    ~VQMediaRawStream()
    {
        // The file is still null here when opening it failed, since VQMediaRawStreamOpen drops its
        // half-built stream through this destructor.
        if (file)
            std::fclose(file);
    }
    FILE* file = nullptr;
    // Becomes null when the parser refuses data, which makes each later read report the end.
    std::unique_ptr<VQPlayerParserBase> parser;
    VQMediaFormat format;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(kRawChunkBytes);
    VQFrame frame;
    bool handedOut = false; // frame.packet is the parser's until DiscardConsumed
    bool end = false;       // no more input will be put
};

namespace {

// A raw stream file, read from its start; null with the reason in *error
// (when not null). Only files read by position are taken: the probe reads
// their start before the stream is opened again, and a FIFO or a device
// (which may never end) is refused without waiting for its writer.
FILE* openRawStreamFile(const char* name, std::string* error)
{
    // Starting from Missing gives a null name the plain "cannot be opened" message, as the open
    // call that would set the kind is skipped.
    VQFileKind kind = VQFileKind::Missing;
    const int fd = name ? VQOpenSeekableFile(name, &kind) : -1;
    FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    // Once fdopen succeeds the FILE owns the descriptor and fclose closes it; only when it fails
    // must the descriptor be closed by hand.
    if (fd >= 0 && !file)
        ::close(fd);
    if (!file && error) {
        // The kind is named only for something that exists but cannot be read by position, such as
        // a FIFO. A missing file, or a seekable one that failed to open, gets the general message.
        const bool other = kind != VQFileKind::Missing && !VQFileKindIsSeekable(kind);
        *error = other ? std::string("is ") + VQFileKindName(kind) : "cannot be opened";
    }
    return file;
}

// Copies plane pointers, not pixels, so the record is good only as long as the memory behind the
// image.
void pictureFromImage(const VQImage& image, VQMediaPicture* out)
{
    out->width = image.width;
    out->height = image.height;
    out->format = image.format;
    out->timestamp = image.timestamp;
    for (int plane = 0; plane < 4; ++plane) {
        out->plane[plane] = image.plane[plane];
        out->stride[plane] = image.stride[plane];
    }
}

// A non-owning image over the record's planes.
VQImage imageFromPicture(const VQMediaPicture& picture)
{
    VQImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.format = picture.format;
    image.timestamp = picture.timestamp;
    for (int plane = 0; plane < 4; ++plane) {
        // The image type has writable plane pointers, so the const of the public record must be
        // cast away to fill it.
        image.plane[plane] = const_cast<uint8_t*>(picture.plane[plane]);
        image.stride[plane] = picture.stride[plane];
    }
    // The planes belong to the caller of the embedding header, so the image must not claim them as
    // its own.
    image.owns = false;
    return image;
}

// Reads the next chunk of the file into the parser; at the end of the file
// the parser is flushed.
void feedParser(VQMediaRawStream* stream)
{
    std::vector<uint8_t>& chunk = stream->chunk;
    // A short count marks the end of the input. With 65536-byte chunks, a file of 100000 bytes
    // gives 65536 and then 34464, which flushes at once; a file of exactly 65536 bytes needs a
    // second read that gives 0, skips PutData and still flushes.
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), stream->file);
    if (got > 0 && !stream->parser->PutData(chunk.data(), static_cast<int32_t>(got))) {
        stream->end = true;
        // Dropping the parser discards whatever it still queued and ends the loop in
        // VQMediaRawStreamRead.
        stream->parser.reset();
        return;
    }
    if (got < chunk.size()) {
        stream->parser->Flush();
        stream->end = true;
    }
}

} // namespace

VQMediaVideoDecoder* VQMediaVideoDecoderCreate()
{
    return new (std::nothrow) VQMediaVideoDecoder;
}

void VQMediaVideoDecoderDestroy(VQMediaVideoDecoder* decoder)
{
    delete decoder;
}

int32_t VQMediaVideoDecoderDescribe(VQMediaVideoDecoder* decoder, const VQMediaFormat* format)
{
    if (!decoder)
        return kVQMediaFail;
    // A null format means "keep what there is". A codec of 0 means nothing has been described yet,
    // so the first description goes on to create a decoder. A change in the audio half alone
    // leaves the video decoder, and the stored format, as they are.
    const bool same = !format ||
                      (decoder->current.video.codec != 0 && !(CompareFormat(&decoder->current, *format) & kVQFormatChangeVideo));
    if (!same) {
        // The copy comes first because the new decoder is created from the stored format. It also
        // stays when no decoder is found, so repeating the same description returns
        // kVQMediaNoDecoder without another attempt.
        CopyFormat(&decoder->current, *format);
        VQPlayerVideoDecoderDestroy(decoder->decoder);
        decoder->decoder = VQPlayerVideoDecoderCreate(decoder->current);
    }
    return decoder->decoder ? kVQMediaOk : kVQMediaNoDecoder;
}

// Reports the format last given to VQMediaVideoDecoderDescribe, not anything learned from decoded
// packets.
int32_t VQMediaVideoDecoderStream(const VQMediaVideoDecoder* decoder, VQMediaVideoStream* stream)
{
    if (!decoder || !stream)
        return kVQMediaFail;
    VQMediaStreams streams;
    VQMediaDescribe(&decoder->current, &streams);
    *stream = streams.video;
    return kVQMediaOk;
}

int32_t VQMediaVideoDecode(VQMediaVideoDecoder* decoder, const VQPacket* packet, VQMediaPicture* picture)
{
    if (!decoder || !packet || !picture)
        return kVQMediaFail;
    if (!decoder->decoder)
        return kVQMediaNoDecoder;
    // No output covers both a packet that yields no picture yet and one the decoder did not
    // accept; the caller cannot tell them apart from the result.
    if (!(*decoder->decoder)->Decode(packet))
        return kVQMediaNoOutput;
    // An empty image lets the decoder hand out the picture in its own form. decoderI420 makes the
    // same call with an allocated 4:2:0 image to get a conversion instead.
    decoder->picture = VQImage{};
    if (!(*decoder->decoder)->GetPicture(&decoder->picture))
        return kVQMediaNoOutput;
    pictureFromImage(decoder->picture, picture);
    return kVQMediaOk;
}

int32_t VQMediaVideoDrain(VQMediaVideoDecoder* decoder, VQMediaPicture* picture)
{
    if (!decoder || !picture)
        return kVQMediaFail;
    decoder->picture = VQImage{};
    // A handle without a decoder also reports the end, so a caller that drains until kVQMediaEnd
    // always stops there.
    if (!decoder->decoder || !(*decoder->decoder)->DrainPicture(&decoder->picture))
        return kVQMediaEnd;
    pictureFromImage(decoder->picture, picture);
    return kVQMediaOk;
}

namespace {

// The decoder's own conversion of the picture last handed out into the
// 4:2:0 scratch copy: it converts from what it decoded, so a 10-bit picture
// (handed out in 8 bits) is converted from its 10 bits.
bool decoderI420(VQMediaVideoDecoder& d)
{
    const VQImage& picture = d.picture;
    // False is not an error here: with no decoder, no picture, or a picture already in 4:2:0,
    // VQMediaVideoPictureI420 goes on to the general conversion.
    if (!d.decoder || !IsValidImage(picture) || picture.format == kVQPixI420)
        return false;
    VQImage& scratch = d.scratch;
    // The scratch image is reused from picture to picture and allocated again only when it is
    // unusable or the size differs, as when 1920x1080 changes to 1280x720.
    if (!IsValidImage(scratch) || scratch.format != kVQPixI420 ||
        scratch.width != picture.width || scratch.height != picture.height) {
        ReleaseImage(&scratch);
        if (!AllocateImage(kVQPixI420, picture.width, picture.height, &scratch))
            return false;
    }
    if (!(*d.decoder)->GetPicture(&scratch))
        return false;
    // Both records of one picture must show the same time, so the timestamp is taken from the
    // picture handed out.
    scratch.timestamp = picture.timestamp;
    return true;
}

} // namespace

int32_t VQMediaVideoPictureI420(VQMediaVideoDecoder* decoder, VQMediaPicture* i420)
{
    if (!decoder || !i420)
        return kVQMediaFail;
    if (decoderI420(*decoder)) {
        pictureFromImage(decoder->scratch, i420);
        return kVQMediaOk;
    }
    // The general path starts from the picture already handed out and gives null when its format
    // cannot be converted. Either way the result may lie in scratch, which the next conversion
    // overwrites.
    const VQImage* converted = ImageAsI420(decoder->picture, &decoder->scratch);
    if (!converted)
        return kVQMediaUnsupported;
    pictureFromImage(*converted, i420);
    return kVQMediaOk;
}

VQMediaAudioDecoder* VQMediaAudioDecoderCreate()
{
    return new (std::nothrow) VQMediaAudioDecoder;
}

void VQMediaAudioDecoderDestroy(VQMediaAudioDecoder* decoder)
{
    delete decoder;
}

int32_t VQMediaAudioDecoderDescribe(VQMediaAudioDecoder* decoder, const VQMediaFormat* format)
{
    if (!decoder)
        return kVQMediaFail;
    // The same test as for video, on the audio bits: a new picture size in an otherwise equal
    // format does not disturb the audio decoder.
    const bool same = !format ||
                      (decoder->current.audio.codec != 0 && !(CompareFormat(&decoder->current, *format) & kVQFormatChangeAudio));
    if (!same) {
        CopyFormat(&decoder->current, *format);
        VQPlayerAudioDecoderDestroy(decoder->decoder);
        decoder->decoder = VQPlayerAudioDecoderCreate(decoder->current);
    }
    return decoder->decoder ? kVQMediaOk : kVQMediaNoDecoder;
}

int32_t VQMediaAudioDecode(VQMediaAudioDecoder* decoder, const VQPacket* packet, VQMediaSamples* samples)
{
    if (!decoder || !packet || !samples)
        return kVQMediaFail;
    if (!decoder->decoder)
        return kVQMediaNoDecoder;
    if (!(*decoder->decoder)->Decode(packet))
        return kVQMediaNoOutput;
    VQAudioSamples block;
    // Empty blocks count as no output, so kVQMediaOk guarantees a non-null pointer and a positive
    // size.
    if (!(*decoder->decoder)->GetSamples(&block) || block.size <= 0 || !block.data)
        return kVQMediaNoOutput;
    // Only the pointer is passed on; the samples stay in the memory the decoder gave.
    samples->data = block.data;
    samples->bytes = block.size;
    return kVQMediaOk;
}

// The digest is taken over 4:2:0 planes, so other formats go through VQMediaVideoPictureI420
// first.
std::string VQMediaPictureMd5(const VQMediaPicture& i420)
{
    return ImageMd5I420(imageFromPicture(i420));
}

void VQMediaSetAvsLoopFilterSkip(int32_t skip)
{
    VQSetAvsLoopFilterSkip(skip);
}

void VQMediaSetDecoderThreads(int32_t threads)
{
    VQSetDecoderThreads(threads);
}

void VQMediaLoadCodecLibraries()
{
    LoadCodecLibraries();
}

bool VQMediaIsRawAvsStream(const char* name)
{
    FILE* f = openRawStreamFile(name, nullptr);
    if (!f)
        return false;
    std::vector<uint8_t> head(kContainerProbeBytes);
    const size_t got = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    // The probe is told how many bytes were really read, so a file shorter than the buffer is not
    // judged by the zeros behind its data.
    return VQProbeContainer(head.data(), static_cast<int32_t>(got), nullptr).container == VQContainer::AVS;
}

// On this path error must not be null, as it is written to directly. The stream is held by a
// unique_ptr until the end, so an early return also closes the file.
VQMediaRawStream* VQMediaRawStreamOpen(const char* name, uint32_t codec, std::string* error)
{
    std::unique_ptr<VQMediaRawStream> stream(new (std::nothrow) VQMediaRawStream);
    if (!stream) {
        *error = "out of memory";
        return nullptr;
    }
    stream->file = openRawStreamFile(name, error);
    if (!stream->file)
        return nullptr;
    stream->parser.reset(VQPlayerParserCreate(codec));
    if (!stream->parser || !VQParserAttachOrderQueue(stream->parser.get())) {
        *error = "out of memory";
        return nullptr;
    }
    // Only the codec is known at this point; reading frames does not fill in the rest of this
    // description.
    stream->format.flags |= kVQFormatHasVideo;
    stream->format.video.codec = codec;
    return stream.release();
}

void VQMediaRawStreamClose(VQMediaRawStream* stream)
{
    delete stream;
}

const VQMediaFormat* VQMediaRawStreamFormat(const VQMediaRawStream* stream)
{
    return stream ? &stream->format : nullptr;
}

int32_t VQMediaRawStreamRead(VQMediaRawStream* stream, VQMediaFrame* frame)
{
    if (!stream || !frame)
        return kVQMediaFail;
    // The previous frame's bytes are given back only now, which keeps them valid for the caller
    // until the next read.
    if (stream->handedOut && stream->parser)
        stream->parser->DiscardConsumed();
    stream->handedOut = false;
    while (stream->parser) {
        stream->frame.packet = VQPacket{};
        // The queue is asked before the file is read or the end is tested, so frames released by
        // the final flush still come out one per call.
        if (GetOrderedFrame(stream->parser.get(), &stream->frame.packet)) {
            const VQVideoFormat* info = stream->parser->GetVideoInfo();
            // Raw streams carry no times of their own here, so they are made from the frame's
            // index. With a frame duration of 40, index 3 gets 120; without a known duration the
            // default interval is used. The cast keeps the product in 64 bits.
            const int32_t spacing = info && info->frameDuration > 0 ? info->frameDuration : kVQDefaultFrameInterval;
            VQPacket& packet = stream->frame.packet;
            packet.timestamp = static_cast<int64_t>(packet.index) * spacing;
            stream->handedOut = true;
            VQMediaFrameFromEngine(stream->frame, frame);
            return kVQMediaOk;
        }
        if (stream->end)
            break;
        feedParser(stream);
    }
    return kVQMediaEnd;
}
