// The embedding interface of the engine: starting and stopping the engine,
// players behind opaque handles, their callbacks, stream feeding, snapshots,
// and media access (files, frames, decoders and converters). An application (Corvane, vqtool's play and
// stream commands) includes this header and nothing else of the engine; it
// includes only standard headers and the engine's public record headers.
//
// Results, one convention per interface family; nothing throws:
// - This header's engine and player functions: int32_t 1 on success, 0 on
//   failure (a null handle, a player without the component the call needs,
//   or a request the player refused), unless the comment says otherwise; a
//   quantity (position, duration, size) is returned through an out argument.
//   Functions taking a handle tolerate a null handle and a player without
//   renderers.
// - This header's media access (VQMedia*): kVQMediaOk (0) on success,
//   kVQMediaEnd at the end, kVQMediaNoOutput when nothing was handed out, any
//   other negative value a failure (see that section).
// - Inside the engine: components, parsers, demuxers, decoders, renderers,
//   file sources and the VQG record functions return 1 on success and 0 on
//   failure (file sources: a position or byte count, 0 on a closed source);
//   an index that can be 0 is -1 when there is none. Splitters return 0, or
//   E_VQ_END at the end, or another negative E_VQ_* code on failure (the
//   codes media access passes through). The AVS engine (AvsDec*) returns 0,
//   or -1 on failure. FFmpeg entry points are null when their library, or
//   any entry point of it, did not load.
#pragma once

#include "foundation/file_kind.h"
#include "foundation/rect.h"
#include "foundation/window_id.h"
#include "render/video_render_cb.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Records shared with the engine, from its public record headers (each
// includes only standard headers): the window handle, rectangles and the
// overlay drawer with its slots.

// Decoded records, opaque here; read them with the accessors below.
struct VQPicture;
struct VQAudioBlock;

// The interface an application implements to hear from a player. Calls come
// on the player's worker and timer threads, never on the application's
// (seeker and direct players: on the caller's). OnPicturePresent and
// OnEndOfStream may run on the timer thread with the timer's lock held (see
// README "Locks"): from there, make requests (SetPlayState, a file player's
// Seek) but do not close, destroy or seek a seeker player.
class VQPlayerCB : public VQPlayerVideoRenderCB {
public:
    // Slot 3: after the worker applied a new requested state or speed.
    virtual void OnStateChanged(int32_t oldState, int32_t newState, int32_t oldSpeed,
                                int32_t newSpeed, int32_t user) = 0;
    // Slot 4: every decoded audio frame, before it is queued for sound.
    virtual void OnAudioDecoded(const VQAudioBlock& block, int32_t user) = 0;
    // Slot 5: a decoded picture enters the ready list.
    virtual void OnPictureDecoded(const VQPicture& picture, int32_t user) = 0;
    // Slot 6: just before a picture is handed to the video renderer.
    virtual void OnPicturePresent(const VQPicture& picture, int32_t user) = 0;
    // Slot 7: the file player reached the end (or, in reverse, the start).
    virtual void OnEndOfStream(int32_t user) = 0;
};

// A picture's stream timestamp and file position (ms / bytes; -1 unknown)
// and its size in pixels.
int64_t VQPictureTimestamp(const VQPicture& picture);
int64_t VQPicturePosition(const VQPicture& picture);
int32_t VQPictureWidth(const VQPicture& picture);
int32_t VQPictureHeight(const VQPicture& picture);

// Player kinds and play states.
enum VQPlayerKind : int32_t {
    kVQPlayerFile = 0,
    kVQPlayerStreamRealTime = 1,
    kVQPlayerStreamFile = 2,
    kVQPlayerDirect = 3,
    kVQPlayerSeeker = 4,
};

enum VQPlayState : int32_t {
    kVQStateIdle = 0,
    kVQStatePause = 1,
    kVQStatePlay = 2,
    kVQStateFast = 3,
    kVQStateSlow = 4,
    kVQStateStepForward = 5,
    kVQStateReverse = 6,
    kVQStateReverseFast = 7,
    kVQStateReverseSlow = 8,
    kVQStateStepBack = 9,
};

// ---------------------------------------------------------------------------
// The engine: the process-wide objects every player runs in.

struct VQEngineOptions {
    // Load the FFmpeg libraries; without them only the engine's own decoders
    // and converters run.
    int32_t codecLibraries = 1;
    // Build the display devices (X11 and GL renderers need them); a failure
    // leaves the engine without them and is not fatal.
    int32_t displays = 0;
    // The window the display devices take as focus window (0 none).
    VQWindow focusWindow = 0;
    // Load the encoder library (for the conversions) as well.
    int32_t encoder = 0;
    // Threads each FFmpeg video decoder opened afterwards decodes on
    // (1..8); 0 leaves the count as it is (by default VQ_DECODER_THREADS,
    // or the cores the process may run on, at most 16).
    int32_t decoderThreads = 0;
};

// Starts, in this order: the codec libraries (unless told not to), the
// encoder library (if asked), the display devices (if asked), the player manager and the 2 ms
// presentation timer. 1 when the manager and the timer run (also when the
// engine already ran: nothing is started twice); 0 otherwise, with whatever
// was started stopped again. Null options: the defaults.
int32_t VQEngineStart(const VQEngineOptions* options);
// Stops in reverse order: the timer, the manager, the display devices.
// Players must be destroyed first. Does nothing when the engine is stopped.
void VQEngineStop();
// 1 between a successful VQEngineStart and VQEngineStop.
int32_t VQEngineRunning();
// 1 when the display devices exist.
int32_t VQEngineDisplaysAvailable();
// The engine's log: the directory its file goes to and the name of the
// program writing it. Either may be set before the engine starts. A
// directory too long for the day file's name is refused (0) with the reason
// in *why.
int32_t VQEngineSetLogDirectory(const char* directory, std::string* why = nullptr);
void VQEngineSetLogSource(const char* source);
// 1 when sink (a VQ_AUDIO value; null: the VQ_AUDIO setting itself, unset
// meaning alsa:default) names a sound sink: null, wav:PATH (a new file; the
// player fails when PATH exists), wav-replace:PATH (replaces PATH once the
// new file is complete), alsa or alsa:DEVICE. 0 otherwise, with a message
// naming the valid forms in *why.
int32_t VQEngineCheckAudioSink(const char* sink, std::string* why = nullptr);

// ---------------------------------------------------------------------------
// Players.

template <typename T>
struct VQHandle;
class VQPlayerBase;
// Opaque: a player is reached only through the functions below.
using VQPlayerHandle = VQHandle<VQPlayerBase>;

// A player of the given kind (VQPlayerKind) in state Idle, or null.
VQPlayerHandle* VQPlayerCreate(int32_t kind);
// A file player with its window set and the file opened, or null (logged).
VQPlayerHandle* VQPlayerCreateByFileName(VQWindow window, const char* name);
// Closes and destroys the player and frees the handle; null does nothing.
void VQPlayerDestroy(VQPlayerHandle* handle);
// Closes the player without destroying it: its worker stops, its components
// are released and a sound file it wrote is complete. The handle still
// answers reads (position, failure) until VQPlayerDestroy.
int32_t VQPlayerClose(VQPlayerHandle* player);

// Why part of a player's work was lost; the first failure is kept.
constexpr int32_t kVQPlayerFailNone = 0;
constexpr int32_t kVQPlayerFailNoMemory = 1;     // an allocation failed: pictures or sound were lost
constexpr int32_t kVQPlayerFailNoDecoder = 2;    // neither the video nor the sound of the stream can be decoded
constexpr int32_t kVQPlayerFailSoundOutput = 3;  // the sound file could not be created or written
constexpr int32_t kVQPlayerFailSoundSink = 4;    // VQ_AUDIO names no sound sink
constexpr int32_t kVQPlayerFailNoPicture = 5;    // a pushed stream's video ended without one decodable picture
// The player's failure (kVQPlayerFailNone for a null handle). A sound file's
// last write is known only once the player is closed.
int32_t VQPlayerGetFailure(VQPlayerHandle* player);
// A failure as text for messages.
const char* VQPlayerFailureText(int32_t failure);

// The player's kind, or -1 for a null handle.
int32_t VQPlayerGetKind(VQPlayerHandle* player);
// Opens a file (file and seeker players).
int32_t VQPlayerOpenFile(VQPlayerHandle* player, const char* name);
// Starts the player's worker; the player must have been opened (opening
// registers it with the manager and the timer, so it needs a running engine).
int32_t VQPlayerStart(VQPlayerHandle* player);
// Callbacks go to cb with user as their last argument; null cb: none.
int32_t VQPlayerSetCallback(VQPlayerHandle* player, VQPlayerCB* cb, int32_t user);
// The main window the video renderer draws into.
int32_t VQPlayerSetWindow(VQPlayerHandle* player, VQWindow window);

// Requests a state and speed; the worker applies it and reports
// OnStateChanged. 1 when the request was recorded.
int32_t VQPlayerSetPlayState(VQPlayerHandle* player, int32_t state, int32_t speed);
// The state and the speed the player is in (Idle and 0 for a null handle).
int32_t VQPlayerGetPlayState(VQPlayerHandle* player);
int32_t VQPlayerGetSpeed(VQPlayerHandle* player);
// Seeks to ms: mode 1 decodes from the key frame before ms up to it, mode 0
// only flushes. The file player records the request for its worker (1); the
// seeker seeks at once (1, or 0 without a file); other kinds cannot seek (0).
int32_t VQPlayerSeek(VQPlayerHandle* player, int64_t ms, int32_t mode);
// Position and duration in ms; *ms is 0 when the player does not know them.
// A file player's duration is where its last picture ends (the latest
// presentation time plus one frame, or the file's duration when that is
// later), so it exceeds VQMediaFileInfo's duration, the time of the last frame.
int32_t VQPlayerGetPosition(VQPlayerHandle* player, int64_t* ms);
int32_t VQPlayerGetDuration(VQPlayerHandle* player, int64_t* ms);
// The stream time of the last picture presented, -1 before the first.
int64_t VQPlayerPresentedPosition(VQPlayerHandle* player);

// Volume 0..100 of the audio renderer.
int32_t VQPlayerSetVolume(VQPlayerHandle* player, int32_t volume);

// Video renderer settings. Rectangles are fractions of the picture.
// 1 when the player has a video renderer.
int32_t VQPlayerHasVideoRender(VQPlayerHandle* player);
int32_t VQPlayerSetZoomRect(VQPlayerHandle* player, const VQRectF& zoom);
// Sub-views 0..3: a window showing the source part of the picture in the
// target part of the window; window 0 removes the view.
int32_t VQPlayerSetViewWindow(VQPlayerHandle* player, int32_t index, VQWindow window);
int32_t VQPlayerSetViewSourceRect(VQPlayerHandle* player, int32_t index, const VQRectF& rect);
int32_t VQPlayerSetViewTargetRect(VQPlayerHandle* player, int32_t index, const VQRectF& rect);
// The navigation window (the whole picture with the zoom marked; 0 none).
int32_t VQPlayerSetNavigationWindow(VQPlayerHandle* player, VQWindow window);
// Makes the renderer draw on every manager tick, not only for new pictures.
int32_t VQPlayerSetRedrawAlways(VQPlayerHandle* player);

// A bottom-up BGR24 copy of the renderer's current picture, rows padded to
// 4 bytes: what a Windows bitmap file stores.
struct VQSnapshotBitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> pixels;
};
// 1 when the player's renderer has a current picture and it was converted.
int32_t VQPlayerTakeSnapshot(VQPlayerHandle* player, VQSnapshotBitmap* bitmap);

// ---------------------------------------------------------------------------
// Stream players (kVQPlayerStreamRealTime, kVQPlayerStreamFile): frames or
// VQG packets pushed by one feeding thread.

struct VQMediaFormat;

// One compressed frame as a demuxer gives it; the bytes are borrowed and
// stay valid until the demuxer's next call.
struct VQStreamFrame {
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t type = 0; // 16 key, 17 predicted, 18 bidirectional, 32 audio
    int64_t timestamp = -1;
    int32_t index = 0; // presentation-order number
    // Set on the first key frame of a new stream description (the transport
    // stream's program or picture size changed): pushed with it, it makes the
    // player re-create its decoders. Borrowed like the bytes.
    const VQMediaFormat* format = nullptr;
};
// 1 for the video frame types.
int32_t VQStreamFrameIsVideo(const VQStreamFrame& frame);

// Paces pushed video frames like a live source, on absolute deadlines of the
// steady clock: the n-th video frame (from 0) is due no earlier than
// start + n * interval, start being the time the first one was paced, so the
// time a feeder spends reading, pushing and waking late never adds up. A
// feeder that fell more than kVQStreamPacerMaxLagMs behind its schedule (it
// was suspended, or held back by a full ring) starts a new schedule there
// instead of catching up in a burst.
constexpr int32_t kVQStreamPacerMaxLagMs = 1000;
class VQStreamPacer {
public:
    using Clock = std::chrono::steady_clock;
    // intervalMs <= 0: every frame is due at once.
    explicit VQStreamPacer(int32_t intervalMs = 40);
    // The time the next video frame is due, given the time now; the frame
    // counts as paced.
    Clock::time_point NextDue(Clock::time_point now);

private:
    Clock::duration interval_;
    Clock::time_point start_{};
    int64_t due_ = 0; // frames paced since start_
};

// A transport-stream demuxer, opaque: the bytes of a transport stream go in
// (188-byte packets, or the 192-byte ones of BDAV/AVCHD files, or 204-byte
// ones; the size is found from the data), frames come out.
struct VQTransportStreamReader;
constexpr int32_t kVQTransportPacketSize = 188;
constexpr uint8_t kVQTransportSyncByte = 0x47;
VQTransportStreamReader* VQTransportStreamReaderCreate();
void VQTransportStreamReaderDestroy(VQTransportStreamReader* reader);
// Puts the next bytes of the stream, cut anywhere: bytes off the packet grid
// are passed over, a packet cut off waits for the next piece.
int32_t VQTransportStreamReaderPut(VQTransportStreamReader* reader, const uint8_t* bytes,
                                   int32_t size);
// The end of the input: the packet and frames still held become available.
void VQTransportStreamReaderFlush(VQTransportStreamReader* reader);
// 1 and the next frame, or 0 when none is ready. The frames of the stream,
// and after a program change those of the new one, begin with its first key
// frame whose description is known; that key frame (or one that changes the
// picture size) carries the description.
int32_t VQTransportStreamReaderNext(VQTransportStreamReader* reader, VQStreamFrame* frame);
// Bytes a reader takes without a frame coming out before it gives up.
constexpr int64_t kVQTransportNoFrameLimit = int64_t{64} << 20;
// Counts size bytes the caller dropped without putting them.
void VQTransportStreamReaderSkip(VQTransportStreamReader* reader, int64_t size);
// 1 once more than kVQTransportNoFrameLimit bytes went in (put or skipped)
// since a frame last came out, or since the start: the input holds no
// stream, and feeding it on could go on for ever (a device, noise).
int32_t VQTransportStreamReaderGaveUp(VQTransportStreamReader* reader);

// Opens the player with the stream description the reader knows now.
int32_t VQPlayerOpenFormatOf(VQPlayerHandle* player, VQTransportStreamReader* reader);
// Opens the player without a description: key packets will bring one.
int32_t VQPlayerOpenStream(VQPlayerHandle* player);
// Pushes one frame of the opened stream; the file kind waits for room.
int32_t VQPlayerPushFrame(VQPlayerHandle* player, const VQStreamFrame& frame);
// Pushes VQG bytes (any cut) or one whole VQG packet (bytes that are not a
// packet are ignored and answer 1).
int32_t VQPlayerPushBytes(VQPlayerHandle* player, const uint8_t* bytes, int32_t size);
int32_t VQPlayerPushPacket(VQPlayerHandle* player, const uint8_t* packet, int32_t size);
// Marks the end of the pushed stream: once its last picture was presented
// the player reports OnEndOfStream.
int32_t VQPlayerFinishStream(VQPlayerHandle* player);
// 1 when no pushed frame waits in the ring and no decoded picture waits for
// presentation (players of other kinds: 1).
int32_t VQPlayerIsDrained(VQPlayerHandle* player);
// The size limit the ring of pushed frames is allocated with.
int32_t VQPlayerSetRingLimit(VQPlayerHandle* player, int32_t limit);

// ---------------------------------------------------------------------------
// Files.

// 1 when the file starts like a transport stream.
int32_t VQIsTransportStreamFile(const char* path);

// What a name is, found by stat without opening it (so without waiting for
// a FIFO's writer). Media files and converters read files by position
// (regular files and block devices) and refuse the other kinds; a stream
// feeder may also read a FIFO or a character device from start to end.
using VQMediaFileKind = VQFileKind;
VQMediaFileKind VQMediaFileKindOf(const char* name);
// The kind as a message names it: "a regular file", "a block device",
// "a directory", "a FIFO", "a character device", "a socket", "a special
// file" ("missing" for Missing).
const char* VQMediaFileKindName(VQMediaFileKind kind);
// True for the kinds read by position: regular files and block devices.
bool VQMediaFileKindIsSeekable(VQMediaFileKind kind);

// A file opened to be read once from start to end.
struct VQMediaInputClose {
    void operator()(FILE* file) const;
};
using VQMediaInputFile = std::unique_ptr<FILE, VQMediaInputClose>;
// Opens name for such reading without blocking in open: a FIFO without a
// writer reads as ended at once, one with a writer waits for its data. A
// directory is refused (errno EISDIR); null with errno set when the name
// cannot be opened. *kind (when not null) says what was opened.
VQMediaInputFile VQMediaOpenInput(const char* name, VQMediaFileKind* kind);

// ---------------------------------------------------------------------------
// Media access: frames, decoders and converters.
//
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
constexpr int32_t kVQMediaOutputExists = -8; // the output exists, replacing was not asked for
constexpr int32_t kVQMediaUnrecognised = -9; // the content is of no kind the engine reads
constexpr int32_t kVQMediaEmptyFile = -10;   // the file holds no bytes
// A sentence saying what a kVQMedia* result means ("" for kVQMediaOk).
const char* VQMediaResultText(int32_t result);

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
// The identifier's characters for messages ("H264", "AVS"), trailing spaces
// and zero bytes left out; "none" for 0.
std::string VQMediaCodecName(uint32_t codec);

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
    int32_t rotation = 0;      // degrees clockwise the decoders turn the pictures: 0, 90, 180, 270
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
    int64_t duration = 0; // ms from the first frame to the last (a player's adds the last picture's)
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

// Opens name with the splitter factory the player uses (chosen by content):
// kVQMediaOk with *file set, kVQMediaNoSuchFile, kVQMediaEmptyFile,
// kVQMediaUnrecognised, or
// kVQMediaCannotOpen (a recognised file its reader refused, also a name that
// is not a file read by position: see VQMediaFileKindOf).
int32_t VQMediaFileOpen(const char* name, VQMediaFile** file);
// The kind the file's content is taken for, as a short name ("vqg", "avi",
// "mp4", "mkv", "ts", "ps", "h264", "h265", "mpegvideo", "m4v", "avs"), or
// "unknown" when nothing matches or the file cannot be read.
std::string VQMediaProbeFile(const char* name);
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

// True when the file's content is a raw AVS video stream (a sequence header
// first, then pictures), whatever its name.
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
// Threads for FFmpeg video decoders opened afterwards (1..8; 0 the default
// count of VQEngineOptions::decoderThreads).
void VQMediaSetDecoderThreads(int32_t threads);
// Loads the codec libraries (FFmpeg) the decoders and converters use; what
// is missing leaves the engine's own decoders only.
void VQMediaLoadCodecLibraries();

// ---- Digests

// Lower-case hexadecimal MD5 of one block of bytes.
std::string VQMediaMd5Hex(const void* data, size_t bytes);
// A decoded or presented picture's pixels, borrowed from it for the call's
// duration, when they are 8-bit 4:2:0: kVQMediaOk, else kVQMediaUnsupported.
int32_t VQPictureI420(const VQPicture& picture, VQMediaPicture* i420);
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

// ---- Output files: written under a temporary name in the output's
// directory and renamed over it only when complete, so that the output's name
// holds either what it held before or the whole new file (outputs that are
// not regular files, such as /dev/null, are written in place)

struct VQMediaOutput;

// Opens path for writing: kVQMediaOk with *output set, kVQMediaOutputExists
// (path exists and replace is not set), or kVQMediaCannotWrite.
int32_t VQMediaOutputOpen(const char* path, bool replace, VQMediaOutput** output);
// Appends bytes: kVQMediaOk, or kVQMediaWriteFailed (later writes fail too).
int32_t VQMediaOutputWrite(VQMediaOutput* output, const void* bytes, size_t size);
// Completes the output: kVQMediaOk, or kVQMediaWriteFailed (or
// kVQMediaOutputExists when another file took the name meanwhile) with the
// temporary removed.
int32_t VQMediaOutputCommit(VQMediaOutput* output);
// Closes the output, abandoning it when it was not committed; null does
// nothing.
void VQMediaOutputClose(VQMediaOutput* output);
// Removes the temporaries of every output of the process not yet committed
// or closed, the engine's own (conversions, sound files) included.
// Async-signal-safe: for the handler of a signal that ends the process.
void VQMediaRemovePendingOutputs();

// ---- Converters and stream makers

// The kind of input VQMediaConvertToVqg reads.
enum class VQMediaConvertInput : int32_t {
    Detect = 0,          // a transport stream when its sync bytes say so, else AVS
    TransportStream = 1,
    RawAvs = 2,
};

// Why a conversion failed (VQMediaConvertResult::reason).
constexpr int32_t kVQMediaConvertInputFailed = 1;  // the input cannot be opened or read, or is not a file
constexpr int32_t kVQMediaConvertOutputExists = 2; // the output exists, replacing was not asked for
constexpr int32_t kVQMediaConvertOutputFailed = 3; // the output cannot be created
constexpr int32_t kVQMediaConvertWriteFailed = 4;  // writing the output failed
constexpr int32_t kVQMediaConvertNothing = 5;      // no frame could be written
constexpr int32_t kVQMediaConvertNoFrame = 6;      // the first 64 MiB of the input held no frame
constexpr int32_t kVQMediaConvertCancelled = 7;    // cancelled through the progress record

struct VQMediaConvertResult {
    int32_t packets = 0;
    int64_t bytes = 0;
    int32_t reason = 0; // kVQMediaConvert* when the conversion failed
};

// A conversion watched from another thread: the converter stores the input
// bytes read so far and the input's size (0 when unknown) after each block;
// a non-zero cancel stops it with kVQMediaConvertCancelled.
struct VQMediaConvertProgress {
    std::atomic<int64_t> read{0};
    std::atomic<int64_t> total{0};
    std::atomic<int32_t> cancel{0};
};

// Converts name into name + VQMediaConvertSuffix(), written under a
// temporary name and renamed when complete: kVQMediaOk, or kVQMediaFail with
// result->reason. An existing output is replaced only when replace is set.
// With progress, the conversion reports into it and can be cancelled. A
// transport stream's sound is its program's audioStream-th audio stream
// (from 0), none when audioStream is negative.
int32_t VQMediaConvertToVqg(const char* name, VQMediaConvertInput input, bool replace,
                            VQMediaConvertResult* result, VQMediaConvertProgress* progress = nullptr,
                            int32_t audioStream = 0);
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
// Writes the clip as a VQG file at path, under a temporary name renamed over
// path (replacing what is there) once complete: kVQMediaOk; kVQMediaFail when
// the settings or the H.264 encoder fail (the reason in *error);
// kVQMediaCannotWrite; kVQMediaWriteFailed (path keeps what it held).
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
    void operator()(VQMediaOutput* p) const { VQMediaOutputClose(p); }
};
template <typename T>
using VQMediaPtr = std::unique_ptr<T, VQMediaDelete>;

// ---- end of media access
