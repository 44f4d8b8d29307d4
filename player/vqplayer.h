// The engine's embedding header: what Corvane, vqtool and the tests use to
// drive the engine, with only standard headers and opaque engine records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---- Media access: frames, decoders and converters ----
//
// Results: every int32_t result is kVQMediaOk (0) on success. kVQMediaEnd
// means nothing more is there (end of the file in the reading direction, a
// drained decoder); kVQMediaNoOutput (positive) means the call worked but
// handed nothing out (a packet that gave no picture yet). Every other
// negative value is a failure: one of the kVQMedia codes below, or a code of
// the engine's splitters passed through unchanged (reported as a number).
// Functions returning a pointer return null on failure. Questions return
// bool. None of these functions throws.
//
// Threads: one media object is used by one thread at a time; different
// objects may be used on different threads.

constexpr int32_t kVQMediaOk = 0;
constexpr int32_t kVQMediaNoOutput = 1;
constexpr int32_t kVQMediaEnd = static_cast<int32_t>(0x80001004u);
constexpr int32_t kVQMediaFail = static_cast<int32_t>(0x80001000u);
constexpr int32_t kVQMediaNoMemory = static_cast<int32_t>(0x80001001u);
constexpr int32_t kVQMediaNoSuchFile = -2;   // the name does not name a file
constexpr int32_t kVQMediaCannotOpen = -3;   // no splitter accepts the file
constexpr int32_t kVQMediaNoDecoder = -4;    // no decoder for the stream
constexpr int32_t kVQMediaUnsupported = -5;  // a picture that cannot be converted
constexpr int32_t kVQMediaCannotWrite = -6;  // the output cannot be created
constexpr int32_t kVQMediaWriteFailed = -7;  // writing the output failed

// Engine records the caller only passes on: a stream description and a
// compressed packet. Both are borrowed from the object that handed them out
// and stay valid until that object's next call.
struct VQMediaFormat;
struct VQPacket;

// Frame types of VQMediaFrame::type.
constexpr int32_t kVQMediaFrameKeyAlt = 8; // accepted like a key frame where a stream must start with one
constexpr int32_t kVQMediaFrameKey = 16;
constexpr int32_t kVQMediaFramePredicted = 17;
constexpr int32_t kVQMediaFrameBidir = 18;
constexpr int32_t kVQMediaFrameAudio = 32;

inline bool VQMediaFrameIsKey(int32_t type)
{
    return type == kVQMediaFrameKey || type == kVQMediaFrameKeyAlt;
}
// Key, predicted and bi-predicted pictures (not kVQMediaFrameKeyAlt).
inline bool VQMediaFrameIsPicture(int32_t type)
{
    return type >= kVQMediaFrameKey && type <= kVQMediaFrameBidir;
}

// Codec identifiers: four characters, the first in the high byte.
constexpr uint32_t kVQMediaCodecAvs = 0x41565320u; // "AVS "

// ---- Stream descriptions

struct VQMediaVideoStream {
    uint32_t codec = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rateMode = 0; // 2: the rate is declared and paces playback
    int32_t rateNumerator = 0;
    int32_t rateDenominator = 0;
    int32_t frameDuration = 0; // ms, 0 when unknown
    int32_t configBytes = 0;   // codec configuration carried with the description
};

struct VQMediaAudioStream {
    uint32_t codec = 0;
    int32_t sampleFormat = 0;  // 0 unsigned 8-bit, 1 signed 16-bit
    int32_t channelLayout = 0; // FFmpeg mask: 3 stereo, 4 mono
    int32_t sampleRate = 0;
    int32_t configBytes = 0;
};

struct VQMediaStreams {
    bool hasVideo = false;
    bool hasAudio = false;
    VQMediaVideoStream video; // meaningful when hasVideo
    VQMediaAudioStream audio; // meaningful when hasAudio
};

// The streams of a description; kVQMediaFail for null.
int32_t VQMediaDescribe(const VQMediaFormat* format, VQMediaStreams* streams);

// ---- Media files: the splitter factory, frames forwards and backwards

struct VQMediaFile;

struct VQMediaFileInfo {
    int64_t duration = 0; // ms from the first frame to the last
    int64_t extent = 0;   // range of VQMediaFileSetPosition
    VQMediaStreams streams;
};

// One compressed frame. payload, packet and format are borrowed from the
// file (or raw stream) and stay valid until its next call.
struct VQMediaFrame {
    int64_t position = 0; // where the frame starts; between two frames
    int32_t type = 0;     // kVQMediaFrame*
    int64_t timestamp = -1;
    int32_t storedSize = 0; // bytes the frame takes in the file
    int32_t tag = 0;
    const uint8_t* payload = nullptr;
    int32_t payloadBytes = 0; // 0 without payload
    const VQPacket* packet = nullptr;       // the frame as the decoders take it
    const VQMediaFormat* format = nullptr;  // the description the frame carries, or null
};

// Opens name with the splitter factory the player uses: kVQMediaOk with *file set, kVQMediaNoSuchFile or
// kVQMediaCannotOpen.
int32_t VQMediaFileOpen(const char* name, VQMediaFile** file);
// Closes the file; null does nothing.
void VQMediaFileClose(VQMediaFile* file);
int32_t VQMediaFileDescribe(const VQMediaFile* file, VQMediaFileInfo* info);
// The description the file was opened with (owned by the file).
const VQMediaFormat* VQMediaFileFormat(const VQMediaFile* file);

// The frame after the position, moving past it; kVQMediaEnd at the end.
int32_t VQMediaFileReadNext(VQMediaFile* file, VQMediaFrame* frame);
// The frame before the position, leaving the position just before it.
int32_t VQMediaFileReadPrev(VQMediaFile* file, VQMediaFrame* frame);
// The first key frame at or after the position, described (payload absent)
// with the position left just before it.
int32_t VQMediaFileFindNextKey(VQMediaFile* file, VQMediaFrame* frame);
// The nearest key frame before the position, described likewise.
int32_t VQMediaFileFindPrevKey(VQMediaFile* file, VQMediaFrame* frame);
// Moves the position past the frame the record describes (its position and
// stored size).
int32_t VQMediaFileSkip(VQMediaFile* file, const VQMediaFrame* frame);
// Sets the position, clamped to 0..extent (extent: the end).
int32_t VQMediaFileSetPosition(VQMediaFile* file, int64_t position);
// The position goes just before the key frame at or before time (ms from the
// first frame).
int32_t VQMediaFileSeekTime(VQMediaFile* file, int64_t time);

// The text after the last '.' of the name's file part; empty without one.
std::string VQMediaFileExtension(const char* name);

// ---- Raw elementary streams, cut into access units by the engine's parsers

struct VQMediaRawStream;

// True when the file's first start code is an AVS sequence header, whatever
// its name.
bool VQMediaIsRawAvsStream(const char* name);
// Opens a raw elementary stream of the codec; null with the reason in *error.
VQMediaRawStream* VQMediaRawStreamOpen(const char* name, uint32_t codec, std::string* error);
void VQMediaRawStreamClose(VQMediaRawStream* stream);
// The stream's description: video of the codec, nothing else known.
const VQMediaFormat* VQMediaRawStreamFormat(const VQMediaRawStream* stream);
// The next access unit in decoding order, numbered in display order, its
// timestamp the number times the frame duration the stream declares (40 ms
// when it declares none). The end of the file flushes the parser;
// kVQMediaEnd when it is empty (or when the parser refused input).
int32_t VQMediaRawStreamRead(VQMediaRawStream* stream, VQMediaFrame* frame);

// ---- Decoders: the factory the player uses

// A decoded picture; planes are borrowed from the decoder until its next call.
struct VQMediaPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = -1; // the engine's pixel format; kVQMediaPixI420 for 8-bit 4:2:0
    int64_t timestamp = -1;
    const uint8_t* plane[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t stride[4] = {0, 0, 0, 0};
};
constexpr int32_t kVQMediaPixI420 = 0;

// One block of decoded samples, borrowed from the decoder until its next call.
struct VQMediaSamples {
    const uint8_t* data = nullptr;
    int32_t bytes = 0;
};

struct VQMediaVideoDecoder;
struct VQMediaAudioDecoder;

// A decoder without a stream; null when out of memory.
VQMediaVideoDecoder* VQMediaVideoDecoderCreate();
void VQMediaVideoDecoderDestroy(VQMediaVideoDecoder* decoder);
// The first description, or one whose video part differs from the current
// one, makes a new decoder for it (others change nothing): kVQMediaOk when
// the decoder has a stream decoder afterwards, else kVQMediaNoDecoder.
int32_t VQMediaVideoDecoderDescribe(VQMediaVideoDecoder* decoder, const VQMediaFormat* format);
// The video stream the current stream decoder was made for.
int32_t VQMediaVideoDecoderStream(const VQMediaVideoDecoder* decoder, VQMediaVideoStream* stream);
// Decodes one packet: kVQMediaOk with a picture, kVQMediaNoOutput without
// one (or when the packet is refused), kVQMediaNoDecoder without a stream
// decoder.
int32_t VQMediaVideoDecode(VQMediaVideoDecoder* decoder, const VQPacket* packet, VQMediaPicture* picture);
// The next picture held back at the end of the input; kVQMediaEnd when none.
int32_t VQMediaVideoDrain(VQMediaVideoDecoder* decoder, VQMediaPicture* picture);
// The picture last handed out as 8-bit 4:2:0 (itself, or converted as
// FFmpeg converts to yuv420p into the decoder's own scratch picture);
// kVQMediaUnsupported when it cannot be converted.
int32_t VQMediaVideoPictureI420(VQMediaVideoDecoder* decoder, VQMediaPicture* i420);

VQMediaAudioDecoder* VQMediaAudioDecoderCreate();
void VQMediaAudioDecoderDestroy(VQMediaAudioDecoder* decoder);
// As for video, on the audio part.
int32_t VQMediaAudioDecoderDescribe(VQMediaAudioDecoder* decoder, const VQMediaFormat* format);
// Decodes one packet to signed 16-bit samples at the stream's rate (more than
// two channels down-mixed to stereo): kVQMediaOk with a non-empty block,
// kVQMediaNoOutput without one, kVQMediaNoDecoder without a stream decoder.
int32_t VQMediaAudioDecode(VQMediaAudioDecoder* decoder, const VQPacket* packet, VQMediaSamples* samples);

// The AVS decoder's loop-filter setting for decoders made afterwards: 0 every
// picture, 1 not on B pictures, 2 on I pictures only, 3 never.
void VQMediaSetAvsLoopFilterSkip(int32_t skip);
// Loads the codec libraries (FFmpeg) the decoders and converters use; what
// is missing leaves the engine's own decoders only.
void VQMediaLoadCodecLibraries();

// ---- Digests

// Lower-case hexadecimal MD5 of one block of bytes.
std::string VQMediaMd5Hex(const void* data, size_t bytes);
// MD5 of an 8-bit 4:2:0 picture packed without padding: all Y rows, then Cb,
// then Cr (chroma (width+1)/2 by (height+1)/2).
std::string VQMediaPictureMd5(const VQMediaPicture& i420);

// An MD5 over several blocks.
struct VQMediaMd5;
VQMediaMd5* VQMediaMd5Create();
void VQMediaMd5Destroy(VQMediaMd5* md5);
void VQMediaMd5Update(VQMediaMd5* md5, const void* data, size_t bytes);
// The digest in hexadecimal; the digest then starts again.
std::string VQMediaMd5Finish(VQMediaMd5* md5);

// ---- Converters and stream makers

// The kind of input VQMediaConvertToVqg reads.
enum class VQMediaConvertInput : int32_t {
    Detect = 0,          // a transport stream when its sync bytes say so, else AVS
    TransportStream = 1,
    RawAvs = 2,
};

// Why a conversion failed (VQMediaConvertResult::reason).
constexpr int32_t kVQMediaConvertInputFailed = 1;  // the input cannot be opened or read
constexpr int32_t kVQMediaConvertOutputExists = 2; // the output exists, replacing was not asked for
constexpr int32_t kVQMediaConvertOutputFailed = 3; // the output cannot be created
constexpr int32_t kVQMediaConvertWriteFailed = 4;  // writing the output failed
constexpr int32_t kVQMediaConvertNothing = 5;      // no frame could be written

struct VQMediaConvertResult {
    int32_t packets = 0;
    int64_t bytes = 0;
    int32_t reason = 0; // kVQMediaConvert* when the conversion failed
};

// Converts name into name + VQMediaConvertSuffix(), written under a
// temporary name and renamed when complete: kVQMediaOk, or kVQMediaFail with
// result->reason. An existing output is replaced only when replace is set.
int32_t VQMediaConvertToVqg(const char* name, VQMediaConvertInput input, bool replace,
                            VQMediaConvertResult* result);
const char* VQMediaConvertReasonText(int32_t reason);
const char* VQMediaConvertSuffix();

// The demo clip: a moving test picture with its number and time drawn in,
// H.264 (25 pictures/s, a key picture every 25), a beep every second in
// G.711 A-law; the same settings give the same bytes.
struct VQMediaDemoClipSettings {
    int32_t width = 640;  // even, 64..4096
    int32_t height = 360; // even, 64..4096
    int32_t seconds = 20; // 1..3600
};
struct VQMediaDemoClipResult {
    int32_t pictures = 0;
    int32_t audioBlocks = 0;
    int64_t bytes = 0;
};
// Writes the clip as a VQG file at path (replacing what is there):
// kVQMediaOk; kVQMediaFail when the settings or the H.264 encoder fail
// (the reason in *error); kVQMediaCannotWrite; kVQMediaWriteFailed (the
// partial file is removed).
int32_t VQMediaWriteDemoClip(const char* path, const VQMediaDemoClipSettings& settings,
                             VQMediaDemoClipResult* result, std::string* error);

// Rewrites a profile-0x20 AVS stream as a profile-0x48 stream with the same
// syntax elements, arithmetic-coded (or with aec false variable-length
// coded); weighting switches weighting quantisation on in the output.
struct VQMediaAvsRewriteOptions {
    bool aec = true;
    bool weighting = false;
};
// kVQMediaOk, or kVQMediaFail with the reason in *error.
int32_t VQMediaAvsRewriteAsGuangdian(const std::vector<uint8_t>& in, const VQMediaAvsRewriteOptions& options,
                                     std::vector<uint8_t>* out, std::string* error);

// The engine's version text.
const char* VQMediaVersion();

// ---- Ownership: unique_ptr with the matching close or destroy

struct VQMediaDelete {
    void operator()(VQMediaFile* p) const { VQMediaFileClose(p); }
    void operator()(VQMediaRawStream* p) const { VQMediaRawStreamClose(p); }
    void operator()(VQMediaVideoDecoder* p) const { VQMediaVideoDecoderDestroy(p); }
    void operator()(VQMediaAudioDecoder* p) const { VQMediaAudioDecoderDestroy(p); }
    void operator()(VQMediaMd5* p) const { VQMediaMd5Destroy(p); }
};
template <typename T>
using VQMediaPtr = std::unique_ptr<T, VQMediaDelete>;

// ---- end of media access
