// `vqtool decode FILE [--md5] [--y4m OUT] [--limit N] [--audio]`: decodes a
// file's video (or with --audio its sound) through the engine's splitter and
// decoder factories, the path the player takes, draining at the end.
#include "tools/command.h"
#include "tools/splitter_text.h"

#include "player/vqplayer.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

// Decodes one file's pictures or sound and reports them as digests, a YUV4MPEG2 file or totals.
// runDecode parses the options, and decodeFile then sends a raw AVS stream through the parser loop
// and anything else through the container reader. Both feed VideoRun, which owns the decoder and
// passes each converted picture to Y4mWriter; sound goes to AudioRun instead. A run describes the
// stream first, then decodes, and for video drains, closes the output and only then judges the
// result. The option struct is shared by reference throughout.
struct DecodeOptions {
    bool md5 = false;
    bool audio = false;
    std::string y4m;
    int64_t limit = -1;
};

// Writes pictures as YUV4MPEG2 (4:2:0); the header comes with the first one.
// The file is written under a temporary name and takes its name at Close, so
// a decode that fails leaves no partial file.
class Y4mWriter {
public:
    int32_t Open(const std::string& path, bool replace)
    {
        VQMediaOutput* output = nullptr;
        const int32_t result = VQMediaOutputOpen(path.c_str(), replace, &output);
        output_.reset(output);
        return result;
    }
    bool Write(const VQMediaPicture& i420, int32_t rateNumerator, int32_t rateDenominator)
    {
        // Without --y4m nothing was opened and this succeeds at once, so VideoRun can call it for
        // each picture unconditionally.
        if (!output_)
            return true;
        frame_.clear();
        if (!headerWritten_) {
            // A stream that states no usable frame rate is written as 25:1, since the header needs
            // a ratio.
            if (rateNumerator <= 0 || rateDenominator <= 0) {
                rateNumerator = 25;
                rateDenominator = 1;
            }
            char header[128];
            std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg\n",
                          i420.width, i420.height, rateNumerator, rateDenominator);
            frame_ = header;
            headerWritten_ = true;
        }
        frame_ += "FRAME\n";
        // Chroma is halved rounding up, so that an odd last column or row keeps its sample:
        // 1281x721 gives planes of 641x361.
        const int32_t chromaWidth = (i420.width + 1) / 2;
        const int32_t chromaHeight = (i420.height + 1) / 2;
        for (int32_t row = 0; row < i420.height; ++row)
            appendRow(i420, 0, row, i420.width);
        // Plane 1 goes out whole before plane 2, after all of the luma: the planar order the
        // format expects.
        for (int plane = 1; plane < 3; ++plane)
            for (int32_t row = 0; row < chromaHeight; ++row)
                appendRow(i420, plane, row, chromaWidth);
        // The picture, with the stream header before the first one, goes out in a single write
        // from the buffer built above.
        return VQMediaOutputWrite(output_.get(), frame_.data(), frame_.size()) == kVQMediaOk;
    }
    // Completes the file; false when writing it failed.
    bool Close()
    {
        // Only the commit gives the file its final name. With no output open there is nothing to
        // complete, which counts as success.
        const bool ok = !output_ || VQMediaOutputCommit(output_.get()) == kVQMediaOk;
        output_.reset();
        return ok;
    }

private:
    void appendRow(const VQMediaPicture& i420, int plane, int32_t row, int32_t count)
    {
        // Rows lie stride bytes apart, which may be more than the count copied, so padding stays
        // out of the file. The offset is computed as ptrdiff_t to keep a large picture from
        // overflowing 32 bits.
        const uint8_t* bytes = i420.plane[plane] + static_cast<ptrdiff_t>(i420.stride[plane]) * row;
        frame_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    }

    VQMediaPtr<VQMediaOutput> output_;
    std::string frame_;
    bool headerWritten_ = false;
};

// Opens the --y4m output if one was asked for; false after reporting why not.
bool openY4m(Y4mWriter* y4m, const DecodeOptions& options)
{
    if (options.y4m.empty())
        return true;
    const int32_t result = y4m->Open(options.y4m, VQToolOptions().force);
    if (result == kVQMediaOk)
        return true;
    VQToolError(options.y4m, result == kVQMediaOutputExists ? "exists (use --force)" : "cannot be written");
    return false;
}

// One video decode from description to verdict. Describe comes first, then Decode per frame, Drain
// at the end of the input and Finish last. The bool results of Describe, Decode and Drain concern
// the output file alone: a frame that fails to decode is passed over, and only the counters tell
// Finish about it.
class VideoRun {
public:
    VideoRun(const DecodeOptions& options, Y4mWriter* y4m)
        : options_(options), y4m_(y4m), decoder_(VQMediaVideoDecoderCreate())
    {
    }

    // A new stream description (at start or on a key frame that changes the
    // video) recreates the decoder; the pictures the old one still holds come
    // out first. False when writing them failed.
    bool Describe(const VQMediaFormat* format)
    {
        // Draining has to come before the two steps below: Emit fetches the picture from the
        // decoder and takes the frame rate from stream_, and both are about to change.
        const bool ok = !replacesStream(format) || Drain();
        hasDecoder_ = decoder_ && VQMediaVideoDecoderDescribe(decoder_.get(), format) == kVQMediaOk;
        if (decoder_)
            VQMediaVideoDecoderStream(decoder_.get(), &stream_);
        return ok;
    }
    bool HasDecoder() const { return hasDecoder_; }
    // A negative limit never ends the run. A limit of 0 is reached at once, so no frame is decoded
    // and Finish still returns 0.
    bool Done() const { return options_.limit >= 0 && pictures_ >= options_.limit; }

    bool Decode(const VQPacket* packet)
    {
        if (!hasDecoder_ || Done())
            return true;
        // Counted before decoding, whether or not a picture results, so that Finish can tell an
        // input without frames from one whose frames all failed.
        ++frames_;
        VQMediaPicture picture;
        // A result other than kVQMediaOk means no picture to emit for this packet and is not an
        // error here; false comes only from a failed write in Emit.
        return VQMediaVideoDecode(decoder_.get(), packet, &picture) != kVQMediaOk || Emit(picture);
    }
    bool Drain()
    {
        VQMediaPicture picture;
        // Asks for one held picture at a time until the decoder has no more. The limit applies
        // here too: with --limit 10 and 8 pictures already out, at most 2 are emitted.
        while (hasDecoder_ && !Done() && VQMediaVideoDrain(decoder_.get(), &picture) == kVQMediaOk) {
            if (!Emit(picture))
                return false;
        }
        return true;
    }
    int64_t pictures() const { return pictures_; }

    // After the input: 0 when pictures came out (or none were asked for),
    // otherwise the failure reported with what went wrong.
    int Finish(const std::string& path) const
    {
        // One picture is enough for success, even when other frames failed.
        if (pictures_ > 0 || options_.limit == 0)
            return 0;
        // Tested before the decoding messages, because here the decoder did produce pictures and
        // blaming the stream would mislead.
        if (unconvertible_ > 0)
            return VQToolError(path, "no picture could be converted: the decoder gives pictures in a pixel format or "
                                     "bit depth the engine does not support" +
                                         (unconvertibleFormat_ >= 0 ? " (format " + std::to_string(unconvertibleFormat_) + ")"
                                                                    : std::string()));
        const std::string codec = VQToolCodecName(stream_.codec);
        if (frames_ == 0)
            return VQToolError(path, "no video frame found for the " + codec + " decoder");
        return VQToolError(path, "no picture could be decoded from " + std::to_string(frames_) + " " + codec +
                                     " frames (a stream form the decoder does not support, or damaged)");
    }

private:
    // Whether the description gives the video another codec, size or
    // configuration than the decoder's.
    bool replacesStream(const VQMediaFormat* format) const
    {
        VQMediaStreams streams;
        // With no working decoder there is nothing to drain, and without a readable description
        // nothing to compare.
        if (!hasDecoder_ || !format || VQMediaDescribe(format, &streams) != kVQMediaOk)
            return false;
        const VQMediaVideoStream& next = streams.video;
        // The frame rate is left out: a change of rate alone does not force the held pictures out.
        return next.codec != stream_.codec || next.width != stream_.width ||
               next.height != stream_.height || next.configBytes != stream_.configBytes;
    }

    // Must directly follow the decode or drain call that filled picture, since the 4:2:0 version
    // is requested from the decoder and not made from the argument.
    bool Emit(const VQMediaPicture& picture)
    {
        VQMediaPicture i420;
        if (VQMediaVideoPictureI420(decoder_.get(), &i420) != kVQMediaOk) {
            // Skipped without ending the run, and not counted towards the limit; the last such
            // format is kept for the message in Finish.
            ++unconvertible_;
            unconvertibleFormat_ = picture.format;
            return true;
        }
        ++pictures_;
        // Time and size are those of the decoded picture, while the digest covers its 4:2:0
        // conversion, so it does not depend on the decoder's own pixel format.
        if (options_.md5)
            std::printf("%" PRId64 " %d %d %s\n", picture.timestamp, picture.width, picture.height,
                        VQMediaPictureMd5(i420).c_str());
        return y4m_->Write(i420, stream_.rateNumerator, stream_.rateDenominator);
    }

    // Held by reference, like y4m_ by pointer: both must outlive this object.
    const DecodeOptions& options_;
    Y4mWriter* y4m_;
    VQMediaPtr<VQMediaVideoDecoder> decoder_;
    // The description last given to the decoder: compared with the next one, and the source of the
    // output's frame rate and of the codec name in messages.
    VQMediaVideoStream stream_;
    bool hasDecoder_ = false;
    int64_t pictures_ = 0;
    int64_t frames_ = 0; // frames given to the decoder
    int64_t unconvertible_ = 0; // pictures that could not be converted to 4:2:0
    // -1 until a picture fails to convert; Finish then leaves the format number out.
    int32_t unconvertibleFormat_ = -1;
};

// The counterpart of VideoRun for sound. It writes no file: each decoded block is added to one
// running digest, and Summary prints that digest with the byte total. The limit counts blocks
// here.
class AudioRun {
public:
    explicit AudioRun(const DecodeOptions& options)
        : options_(options), decoder_(VQMediaAudioDecoderCreate()), all_(VQMediaMd5Create())
    {
    }

    void Describe(const VQMediaFormat* format)
    {
        hasDecoder_ = decoder_ && VQMediaAudioDecoderDescribe(decoder_.get(), format) == kVQMediaOk;
    }
    bool HasDecoder() const { return hasDecoder_; }
    bool Done() const { return options_.limit >= 0 && blocks_ >= options_.limit; }

    void Decode(const VQMediaFrame& frame)
    {
        VQMediaSamples samples;
        // A block that does not decode is dropped silently and does not count towards the limit.
        if (!hasDecoder_ || Done() || VQMediaAudioDecode(decoder_.get(), frame.packet, &samples) != kVQMediaOk)
            return;
        ++blocks_;
        bytes_ += samples.bytes;
        // The running digest covers the blocks' bytes joined together, so audio_md5 depends on the
        // samples and not on where the blocks are cut.
        VQMediaMd5Update(all_.get(), samples.data, static_cast<size_t>(samples.bytes));
        if (options_.md5)
            std::printf("%" PRId64 " %d %s\n", frame.timestamp, samples.bytes,
                        VQMediaMd5Hex(samples.data, static_cast<size_t>(samples.bytes)).c_str());
    }
    // Prints the totals; 0, or the failure when no sound came out.
    int Summary(const std::string& path)
    {
        // The totals are printed even when no sound came out, ahead of the failure. This ends the
        // running digest, so it belongs after the last block.
        std::printf("audio_bytes: %" PRId64 "\naudio_md5: %s\n", bytes_, VQMediaMd5Finish(all_.get()).c_str());
        if (bytes_ > 0 || options_.limit == 0)
            return 0;
        return VQToolError(path, "no sound could be decoded");
    }

private:
    const DecodeOptions& options_;
    VQMediaPtr<VQMediaAudioDecoder> decoder_;
    VQMediaPtr<VQMediaMd5> all_;
    bool hasDecoder_ = false;
    int64_t blocks_ = 0;
    int64_t bytes_ = 0;
};

// A raw AVS stream: the AVS parser cuts access units (numbered in display
// order by its order queue), the engine's decoder decodes them, and the end of
// the input flushes the parser and drains the decoder.
int decodeRawAvs(const std::string& path, const DecodeOptions& options, Y4mWriter* y4m)
{
    std::string why;
    VQMediaPtr<VQMediaRawStream> stream(VQMediaRawStreamOpen(path.c_str(), kVQMediaCodecAvs, &why));
    if (!stream)
        return VQToolError(path, why);
    VideoRun video(options, y4m);
    video.Describe(VQMediaRawStreamFormat(stream.get()));
    if (!video.HasDecoder())
        return VQToolError(path, "no video decoder for the stream");
    bool ok = true;
    VQMediaFrame frame;
    // Any result but kVQMediaOk ends the input, and so does a failed write or a reached limit.
    while (ok && !video.Done() && VQMediaRawStreamRead(stream.get(), &frame) == kVQMediaOk)
        ok = video.Decode(frame.packet);
    ok = ok && video.Drain();
    // After a failed write Close is not reached, so the incomplete file never gets its name.
    if (!ok || !y4m->Close())
        return VQToolError(options.y4m, "writing failed");
    if (!options.md5)
        std::printf("pictures: %" PRId64 "\n", video.pictures());
    return video.Finish(path);
}

// Why the file's description gives the decoder nothing to do, or "".
std::string missingStream(const VQMediaFormat* format, bool audio)
{
    VQMediaStreams streams;
    if (!format || VQMediaDescribe(format, &streams) != kVQMediaOk || (!streams.hasVideo && !streams.hasAudio))
        return "no video and no audio found";
    if (audio && !streams.hasAudio)
        return "no sound in the file";
    if (!audio && !streams.hasVideo)
        return "no video in the file (--audio decodes its sound)";
    // Both kinds of absence are ruled out by now: the stream is there, and what is lacking is a
    // decoder for it.
    const uint32_t codec = audio ? streams.audio.codec : streams.video.codec;
    return "no decoder for " + VQMediaCodecName(codec) + (audio ? " sound" : " video");
}

int decodeFile(const std::string& path, const DecodeOptions& options)
{
    // The raw stream path handles pictures only, so with --audio the file is opened as a container
    // whatever it holds.
    if (!options.audio && VQMediaIsRawAvsStream(path.c_str())) {
        Y4mWriter y4m;
        if (!openY4m(&y4m, options))
            return kVqToolFailure;
        return decodeRawAvs(path, options, &y4m);
    }
    VQMediaFile* opened = nullptr;
    const int32_t opening = VQMediaFileOpen(path.c_str(), &opened);
    if (opening != kVQMediaOk) {
        // Asked only after opening failed: that the path is no regular file explains more than the
        // engine's result does.
        const std::string notAFile = VQToolNotAFile(path);
        if (!notAFile.empty())
            return VQToolError(path, notAFile);
        if (opening == kVQMediaUnrecognised || opening == kVQMediaNoSuchFile || opening == kVQMediaEmptyFile)
            return VQToolError(path, VQMediaResultText(opening));
        return VQToolError(path, "cannot be opened as " + VQToolContainerName(path) + " (damaged, or a form of it "
                                 "the engine does not read)");
    }
    VQMediaPtr<VQMediaFile> file(opened);
    Y4mWriter y4m;
    // Opened after the input, so that an unreadable input never touches the output. openY4m has
    // already reported its failure, hence the bare status.
    if (!openY4m(&y4m, options))
        return kVqToolFailure;
    VideoRun video(options, &y4m);
    AudioRun audio(options);
    if (options.audio) {
        audio.Describe(VQMediaFileFormat(file.get()));
        if (!audio.HasDecoder())
            return VQToolError(path, missingStream(VQMediaFileFormat(file.get()), true));
    } else {
        video.Describe(VQMediaFileFormat(file.get()));
        if (!video.HasDecoder())
            return VQToolError(path, missingStream(VQMediaFileFormat(file.get()), false));
    }
    bool ok = true;
    for (;;) {
        VQMediaFrame frame;
        const int32_t result = VQMediaFileReadNext(file.get(), &frame);
        if (result == kVQMediaEnd)
            break;
        // A read error ends the input but not the run: what was decoded so far is still drained,
        // written and judged below.
        if (result < 0) {
            std::fprintf(stderr, "vqtool: %s: read error, decoding stops\n", path.c_str());
            break;
        }
        const int32_t type = frame.type;
        if (options.audio) {
            // A key frame can carry a new description; it is applied before the same frame is
            // decoded, so that the sound decoder matches what follows.
            if (frame.format && VQMediaFrameIsKey(type))
                audio.Describe(frame.format);
            if (type == kVQMediaFrameAudio)
                audio.Decode(frame);
            if (audio.Done())
                break;
        } else {
            // Same order as for sound, but this can fail: a changed stream first drains the old
            // decoder's pictures into the output.
            if (frame.format && VQMediaFrameIsKey(type) && !video.Describe(frame.format)) {
                ok = false;
                break;
            }
            if (VQMediaFrameIsPicture(type) || type == kVQMediaFrameKeyAlt)
                ok = video.Decode(frame.packet);
            if (!ok || video.Done())
                break;
        }
    }
    if (options.audio)
        return audio.Summary(path);
    ok = ok && video.Drain();
    // ok turns false only when a write failed, which takes an open output, so options.y4m is there
    // to be named.
    if (!ok || !y4m.Close())
        return VQToolError(options.y4m, "writing failed");
    if (!options.md5)
        std::printf("pictures: %" PRId64 "\n", video.pictures());
    return video.Finish(path);
}

int runDecode(const std::vector<std::string>& arguments)
{
    std::vector<std::string> args = arguments;
    DecodeOptions options;
    bool usage = false;
    std::string limit;
    options.md5 = VQToolTakeFlag(args, "--md5");
    options.audio = VQToolTakeFlag(args, "--audio");
    VQToolTakeValue(args, "--y4m", &options.y4m, &usage);
    if (VQToolTakeValue(args, "--limit", &limit, &usage)) {
        char* end = nullptr;
        options.limit = std::strtoll(limit.c_str(), &end, 10);
        // Negative numbers are refused because -1 inside DecodeOptions stands for no limit.
        usage = usage || *end != '\0' || options.limit < 0;
    }
    std::string skip;
    if (VQToolTakeValue(args, "--loop-filter-skip", &skip, &usage)) {
        char* end = nullptr;
        const long value = std::strtol(skip.c_str(), &end, 10);
        usage = usage || *end != '\0' || value < 0 || value > 3;
        // The setting belongs to no decoder object, so it is made here, before one is created, and
        // only if the options read so far are valid.
        if (!usage)
            VQMediaSetAvsLoopFilterSkip(static_cast<int32_t>(value));
    }
    if (usage || args.size() != 1 || args[0].empty() || args[0][0] == '-')
        return VQToolError("decode",
                           "usage: vqtool decode FILE [--md5] [--y4m OUT] [--limit N] [--audio] "
                           "[--loop-filter-skip N]",
                           kVqToolUsage);
    struct stat st {};
    // Refuses early, before libraries are loaded or the input is opened. openY4m still reports an
    // existing file if one appears in the meantime.
    if (!options.y4m.empty() && !VQToolOptions().force && stat(options.y4m.c_str(), &st) == 0)
        return VQToolError(options.y4m, "exists (use --force)");
    // Has to precede decodeFile, which creates the decoders.
    VQMediaLoadCodecLibraries();
    return decodeFile(args[0], options);
}

const VQToolCommand command(
    "decode", "decode a file's video or sound through the engine's decoders",
    "usage: vqtool decode FILE [--md5] [--y4m OUT] [--limit N] [--audio]\n"
    "                    [--loop-filter-skip N] [--force]\n\n"
    "Decodes the video stream through the engine's decoders and drains them.\n"
    "  --md5       one line per picture: timestamp width height md5 (of the\n"
    "              picture packed as planar 4:2:0)\n"
    "  --y4m OUT   writes the pictures as YUV4MPEG2\n"
    "  --limit N   stops after N pictures (or N sound blocks)\n"
    "  --audio     decodes the sound instead: with --md5 one line per block\n"
    "              (timestamp bytes md5), then audio_bytes and audio_md5\n"
    "  --loop-filter-skip N  AVS loop filter: 0 every picture (default), 1 not\n"
    "              on B pictures, 2 on I pictures only, 3 never\n",
    runDecode);

} // namespace
