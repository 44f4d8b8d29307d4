// Media access through the embedding header: files opened by the splitter
// factory, their descriptions and frames, digests and the version text.
#include "player/vqplayer.h"
#include "player/vqplayer_media_internal.h"

#include "foundation/md5.h"
#include "foundation/media_format.h"
#include "foundation/media_records.h"
#include "foundation/version.h"
#include "source/splitter_base.h"

#include <new>
#include <sys/stat.h>

// Opens a media file through the splitter factory and translates the engine's records into public
// ones. A file handle owns one splitter and one frame; sequential reads and key frame searches
// share readFrame, which refills that frame and publishes pointers into it. The same translation
// serves the raw stream reader and the decoders' stream descriptions. Small helpers for digests,
// codec names and result texts complete it. Splitter results and frame types reach the caller
// unconverted, which is why the assertions require equal values on both sides.
static_assert(kVQMediaEnd == E_VQ_END && kVQMediaFail == E_VQ_FAIL && kVQMediaNoMemory == E_VQ_NOMEM);
static_assert(kVQMediaFrameKeyAlt == kVQFrameKeyAlt && kVQMediaFrameKey == kVQFrameKey &&
              kVQMediaFramePredicted == kVQFramePredicted && kVQMediaFrameBidir == kVQFrameBidir &&
              kVQMediaFrameAudio == kVQFrameAudio);

// The splitter and the frame its reads fill; the frame's bytes are the
// splitter's until its next call.
struct VQMediaFile {
    std::unique_ptr<VQPlayerSplitterBase> splitter;
    VQFrame frame;
};

struct VQMediaMd5 {
    VQMd5 md5;
};

namespace {

void describeVideo(const VQVideoFormat& v, VQMediaVideoStream* out)
{
    out->codec = v.codec;
    out->width = v.width;
    out->height = v.height;
    out->rateMode = v.rateMode;
    out->rateNumerator = v.rateNumerator;
    out->rateDenominator = v.rateDenominator;
    out->frameDuration = v.frameDuration;
    out->rotation = v.rotation;
    // Only the size of the codec configuration is published; the bytes themselves remain in the
    // engine format.
    out->configBytes = v.config.len;
}

void describeAudio(const VQAudioFormat& a, VQMediaAudioStream* out)
{
    out->codec = a.codec;
    out->sampleFormat = a.sampleFormat;
    out->channelLayout = a.channelLayout;
    out->sampleRate = a.sampleRate;
    out->configBytes = a.config.len;
}

// Reads into the file's frame with op and copies what the caller sees.
template <typename Op>
int32_t readFrame(VQMediaFile* file, VQMediaFrame* out, Op op)
{
    if (!file || !out)
        return kVQMediaFail;
    // The one frame is reused by each read, so it has to be made ready again before the splitter
    // fills it.
    VQFramePrepare(&file->frame);
    const int32_t result = op(file->splitter.get(), &file->frame);
    // Any non-zero splitter result goes to the caller as it is, and out keeps its earlier
    // contents.
    if (result != 0)
        return result;
    VQMediaFrameFromEngine(file->frame, out);
    return kVQMediaOk;
}

} // namespace

// The record borrows from frame, so frame has to outlive it. Both callers pass the frame stored in
// their handle, not a local one.
void VQMediaFrameFromEngine(const VQFrame& frame, VQMediaFrame* out)
{
    const VQData& payload = frame.packet.payload;
    out->position = frame.position;
    out->type = frame.packet.type;
    out->timestamp = frame.packet.timestamp;
    out->storedSize = frame.storedSize;
    out->tag = frame.tag;
    out->payload = payload.data;
    // A frame without data reports 0 bytes whatever its stored length says, so a loop over
    // payloadBytes never touches a null pointer.
    out->payloadBytes = payload.data ? payload.len : 0;
    // The whole engine packet is reachable too, in the form that VQMediaVideoDecode and
    // VQMediaAudioDecode take.
    out->packet = &frame.packet;
    out->format = frame.format;
}

int32_t VQMediaDescribe(const VQMediaFormat* format, VQMediaStreams* streams)
{
    if (!format || !streams)
        return kVQMediaFail;
    *streams = VQMediaStreams{};
    // The flags decide whether a stream exists. Both halves are filled regardless, so callers
    // should test hasVideo or hasAudio before using the fields.
    streams->hasVideo = (format->flags & kVQFormatHasVideo) != 0;
    streams->hasAudio = (format->flags & kVQFormatHasAudio) != 0;
    describeVideo(format->video, &streams->video);
    describeAudio(format->audio, &streams->audio);
    return kVQMediaOk;
}

int32_t VQMediaFileOpen(const char* name, VQMediaFile** file)
{
    if (!name || !file)
        return kVQMediaFail;
    *file = nullptr;
    struct stat info {};
    // Checked ahead of the factory so that a path that cannot be examined gets its own result,
    // apart from a file no splitter accepts.
    if (::stat(name, &info) != 0)
        return kVQMediaNoSuchFile;
    // Size is judged for regular files only, since a pipe or device can report 0 and still deliver
    // data.
    if (S_ISREG(info.st_mode) && info.st_size == 0)
        return kVQMediaEmptyFile;
    int32_t why = kSplitterOpenOk;
    std::unique_ptr<VQPlayerSplitterBase> splitter = VQPlayerSplitterCreateByFileName(name, &why);
    // The two reasons with results of their own are sorted out first; any other failure, including
    // a splitter that exists but did not open, becomes kVQMediaCannotOpen.
    if (why == kSplitterOpenUnrecognised)
        return kVQMediaUnrecognised;
    if (why == kSplitterOpenNoMemory)
        return kVQMediaNoMemory;
    if (!splitter || !splitter->opened)
        return kVQMediaCannotOpen;
    auto* opened = new (std::nothrow) VQMediaFile;
    if (!opened)
        return kVQMediaNoMemory;
    // The handle takes over the splitter, so VQMediaFileClose frees both with a single delete.
    // Until this succeeds the caller's pointer stays null.
    opened->splitter = std::move(splitter);
    *file = opened;
    return kVQMediaOk;
}

void VQMediaFileClose(VQMediaFile* file)
{
    delete file;
}

int32_t VQMediaFileDescribe(const VQMediaFile* file, VQMediaFileInfo* info)
{
    if (!file || !info)
        return kVQMediaFail;
    info->duration = file->splitter->duration;
    info->extent = file->splitter->extent;
    // The streams are described from the splitter's current format, so a later call reflects any
    // change the splitter has made to it.
    return VQMediaDescribe(&file->splitter->mediaFormat, &info->streams);
}

const VQMediaFormat* VQMediaFileFormat(const VQMediaFile* file)
{
    return file ? &file->splitter->mediaFormat : nullptr;
}

int32_t VQMediaFileReadNext(VQMediaFile* file, VQMediaFrame* frame)
{
    return readFrame(file, frame, [](VQPlayerSplitterBase* s, VQFrame* f) { return s->ReadNextFrame(f); });
}

int32_t VQMediaFileReadPrev(VQMediaFile* file, VQMediaFrame* frame)
{
    return readFrame(file, frame, [](VQPlayerSplitterBase* s, VQFrame* f) { return s->ReadPrevFrame(f); });
}

int32_t VQMediaFileFindNextKey(VQMediaFile* file, VQMediaFrame* frame)
{
    return readFrame(file, frame, [](VQPlayerSplitterBase* s, VQFrame* f) { return s->FindNextKeyFrame(f); });
}

int32_t VQMediaFileFindPrevKey(VQMediaFile* file, VQMediaFrame* frame)
{
    return readFrame(file, frame, [](VQPlayerSplitterBase* s, VQFrame* f) { return s->FindPrevKeyFrame(f); });
}

int32_t VQMediaFileSkip(VQMediaFile* file, const VQMediaFrame* frame)
{
    if (!file || !frame)
        return kVQMediaFail;
    // An engine frame is rebuilt from position, stored size, tag, type and timestamp. The payload
    // is not used, so a record kept from an earlier read will do even after its bytes are gone.
    VQFrame described;
    described.position = frame->position;
    described.storedSize = frame->storedSize;
    described.tag = frame->tag;
    described.packet.type = frame->type;
    described.packet.timestamp = frame->timestamp;
    return file->splitter->SkipFrame(&described);
}

int32_t VQMediaFileSetPosition(VQMediaFile* file, int64_t position)
{
    return file ? file->splitter->SetPosition(position) : kVQMediaFail;
}

int32_t VQMediaFileSeekTime(VQMediaFile* file, int64_t time)
{
    return file ? file->splitter->SeekTime(time) : kVQMediaFail;
}

std::string VQMediaCodecName(uint32_t codec)
{
    std::string name;
    // The code is read as four characters, highest byte first: 0x48323634 gives "H264". Zero bytes
    // are left out wherever they stand.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((codec >> shift) & 0xFF);
        if (c != 0)
            name.push_back(c);
    }
    // Padding is removed from the end only, so 0x41565320, "AVS" and a space, becomes "AVS". A
    // code of 0 or of nothing but spaces ends up empty and is shown as "none".
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name.empty() ? "none" : name;
}

std::string VQMediaProbeFile(const char* name)
{
    // A null name is answered with the name of the unknown container, so the result can be printed
    // without a check.
    return name ? VQContainerName(VQProbeFile(name)) : VQContainerName(VQContainer::Unknown);
}

std::string VQMediaFileExtension(const char* name)
{
    return name ? VQSplitterFileExtension(name) : "";
}

std::string VQMediaMd5Hex(const void* data, size_t bytes)
{
    return VQMd5Hex(data, bytes);
}

VQMediaMd5* VQMediaMd5Create()
{
    return new (std::nothrow) VQMediaMd5;
}

void VQMediaMd5Destroy(VQMediaMd5* md5)
{
    delete md5;
}

void VQMediaMd5Update(VQMediaMd5* md5, const void* data, size_t bytes)
{
    if (md5)
        md5->md5.Update(data, bytes);
}

std::string VQMediaMd5Finish(VQMediaMd5* md5)
{
    if (!md5)
        return std::string();
    // An MD5 digest is 16 bytes long, which gives 32 hexadecimal digits. Finishing does not free
    // the handle; VQMediaMd5Destroy is still needed.
    uint8_t digest[16];
    md5->md5.Final(digest);
    return VQMd5ToHex(digest);
}

const char* VQMediaVersion()
{
    return VQEngineVersion();
}

const char* VQMediaResultText(int32_t result)
{
    // Success gives an empty text, and codes without a case, kVQMediaFail among them, share the
    // general message. The results are string literals, so the caller neither frees them nor needs
    // to copy them.
    switch (result) {
    case kVQMediaOk:
        return "";
    case kVQMediaNoOutput:
        return "nothing was handed out";
    case kVQMediaEnd:
        return "the end of the input";
    case kVQMediaNoMemory:
        return "out of memory";
    case kVQMediaNoSuchFile:
        return "there is no such file";
    case kVQMediaCannotOpen:
        return "no reader accepts the file (not a file of a known kind, or damaged)";
    case kVQMediaNoDecoder:
        return "no decoder for the file's video";
    case kVQMediaUnsupported:
        return "a picture of a kind that cannot be converted";
    case kVQMediaCannotWrite:
        return "the output cannot be created";
    case kVQMediaWriteFailed:
        return "writing the output failed";
    case kVQMediaUnrecognised:
        return "unrecognised format";
    case kVQMediaEmptyFile:
        return "the file is empty";
    default:
        return "the operation failed";
    }
}
