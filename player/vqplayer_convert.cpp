// Converters through the embedding header: streams into VQG files, the demo
// clip, and AVS streams rewritten with arithmetic coding.
#include "player/vqplayer.h"

#include "avsdec/avs_transcode.h"
#include "foundation/codec_id.h"
#include "codec/codec_libraries.h"
#include "foundation/output_file.h"
#include "player/demo_clip.h"
#include "source/vqg_convert.h"
#include "source/vqg_writer.h"


// Maps the public conversion, demo clip and AVS rewrite calls onto the engine's own functions,
// copying options in and results out. A conversion picks one engine converter by input kind, gives
// it a progress adapter and returns its counters and reason code unchanged. The demo clip instead
// runs its own loop, in which each clip frame goes through the writer and the resulting packet
// into the output file. Reason codes and the AVS codec id cross this boundary as plain numbers, so
// the assertions stop the build if the two sets of constants drift apart.
static_assert(kVQMediaConvertInputFailed == kVqgConvertInputFailed &&
              kVQMediaConvertOutputExists == kVqgConvertOutputExists &&
              kVQMediaConvertOutputFailed == kVqgConvertOutputFailed &&
              kVQMediaConvertWriteFailed == kVqgConvertWriteFailed &&
              kVQMediaConvertNothing == kVqgConvertNothing &&
              kVQMediaConvertNoFrame == kVqgConvertNoFrameFound &&
              kVQMediaConvertCancelled == kVqgConvertCancelled);
static_assert(kVQMediaCodecAvs == kVQCodecAVS);

namespace {

// The stream description every key packet of the demo clip carries. Capture
// times count from a fixed start so that the file does not depend on the
// wall clock.
void describeDemoClip(VQGWriter* writer, int32_t width, int32_t height)
{
    VQMediaFormat& format = writer->templatePacket.mediaFormat;
    format.flags |= kVQFormatHasVideo | kVQFormatHasAudio;
    format.video.codec = kVQCodecH264;
    format.video.width = width;
    format.video.height = height;
    format.video.rateMode = 2;
    format.video.rateNumerator = kVQDemoFrameRate;
    format.video.rateDenominator = 1;
    format.video.frameDuration = kVQDemoFrameMs;
    format.audio.codec = kVQCodecPCMA;
    format.audio.sampleFormat = 1;
    format.audio.channelLayout = 4;
    format.audio.sampleRate = kVQDemoAudioRate;
    writer->timeMode = kVqgTimeFromCaller;
    writer->startTimestamp = 0;
    writer->startTime = VQTime{2020, 1, 1, 0, 0, 0, 0};
}

// The converter's progress report, passed on into the caller's record.
bool reportProgress(void* user, int64_t read, int64_t total)
{
    auto* progress = static_cast<VQMediaConvertProgress*>(user);
    // The total goes in before the read count, so a thread that loads read first and total second
    // gets a total at least as new as that count.
    progress->total.store(total);
    progress->read.store(read);
    // The cancel flag is looked at only here, so a request to stop is noticed no sooner than the
    // converter's next report.
    return progress->cancel.load() == 0;
}

} // namespace

int32_t VQMediaConvertToVqg(const char* name, VQMediaConvertInput input, bool replace,
                            VQMediaConvertResult* result, VQMediaConvertProgress* progress,
                            int32_t audioStream)
{
    // A result record is required even for a failing conversion, because it carries the reason;
    // progress may be null, and then the report keeps its defaults.
    if (!name || !result)
        return kVQMediaFail;
    VQGConvertResult converted;
    VQGConvertProgress report;
    if (progress) {
        report.report = reportProgress;
        report.user = progress;
    }
    const int32_t overwrite = replace ? 1 : 0;
    int32_t ok = 0;
    switch (input) {
    case VQMediaConvertInput::TransportStream:
        ok = VQGConvertTSWithAudio(name, audioStream, overwrite, &converted, &report);
        break;
    case VQMediaConvertInput::RawAvs:
        // This converter takes no audio stream choice, so audioStream is ignored for raw AVS
        // input.
        ok = VQGConvertAVS(name, overwrite, &converted, &report);
        break;
    default:
        ok = VQGConvertFileWithAudio(name, audioStream, overwrite, &converted, &report);
        break;
    }
    // Copied on failure as well as on success, so that the caller can look up the reason with
    // VQMediaConvertReasonText.
    result->packets = converted.packets;
    result->bytes = converted.bytes;
    result->reason = converted.error;
    return ok ? kVQMediaOk : kVQMediaFail;
}

const char* VQMediaConvertReasonText(int32_t reason)
{
    return VQGConvertErrorText(reason);
}

const char* VQMediaConvertSuffix()
{
    return VQGConvertSuffix();
}

int32_t VQMediaWriteDemoClip(const char* path, const VQMediaDemoClipSettings& settings,
                             VQMediaDemoClipResult* result, std::string* error)
{
    if (!path || !result || !error)
        return kVQMediaFail;
    LoadEncoderLibrary();
    VQDemoClip clip;
    if (!clip.Open(settings.width, settings.height, settings.seconds, error))
        return kVQMediaFail;
    VQOutputFile file; // renamed over path once complete, removed otherwise
    if (file.Open(path, true) != kVQOutputOk)
        return kVQMediaCannotWrite;
    VQGWriter writer;
    describeDemoClip(&writer, settings.width, settings.height);
    VQDemoFrame frame;
    *result = VQMediaDemoClipResult{};
    bool ok = true;
    while (ok && clip.Next(&frame)) {
        if (!VQGWriterPut(&writer, frame.data, frame.size, frame.type, frame.timestamp)) {
            ok = false;
            break;
        }
        const bool audio = frame.type == kVQMediaFrameAudio;
        // The put leaves its packet in one of two buffers inside the writer, chosen by frame type,
        // so the bytes are written out before the next put.
        const VQBuffer& packet = audio ? writer.audioPacket.bytes : writer.videoPacket.bytes;
        ok = file.Write(packet.data, static_cast<size_t>(packet.len));
        result->bytes += packet.len;
        (audio ? result->audioBlocks : result->pictures) += 1;
    }
    // Next returns false both at the end of the clip and on an error; failed() tells the two
    // apart, so a clip that broke off is not committed.
    ok = ok && !clip.failed();
    // The short circuit matters: Commit runs only when every put and write succeeded, so a partial
    // clip never takes the place of path.
    if (!ok || file.Commit() != kVQOutputOk)
        return kVQMediaWriteFailed;
    return kVQMediaOk;
}

int32_t VQMediaAvsRewriteAsGuangdian(const std::vector<uint8_t>& in, const VQMediaAvsRewriteOptions& options,
                                     std::vector<uint8_t>* out, std::string* error)
{
    if (!out || !error)
        return kVQMediaFail;
    AvsTranscodeOptions transcode;
    transcode.aec = options.aec;
    transcode.weighting = options.weighting;
    // The transcoder reports success as 0, the opposite of the converters above, whose non-zero
    // result means success.
    return AvsTranscodeToGuangdian(in, transcode, out, error) == 0 ? kVQMediaOk : kVQMediaFail;
}
