// The embedding interface of the engine: starting and stopping the engine,
// players behind opaque handles, their callbacks, stream feeding, snapshots
// and the file conversions. An application (Corvane, vqtool's play and
// stream commands) includes this header and nothing else of the engine; it
// includes only standard headers itself.
//
// Results: every function returning int32_t returns 1 on success and 0 on
// failure (a null handle, a player without the component the call needs, or
// a request the player refused), unless its comment says otherwise. Functions
// taking a handle tolerate a null handle and a player without renderers.
#pragma once

#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// Records shared with the engine. The engine's own headers declare the same
// records under the same guards, so either may be seen first.

using VQWindow = unsigned long; // an X11 window id; 0 none
typedef struct _cairo cairo_t;

#ifndef VQ_RECT_RECORDS_DECLARED
#define VQ_RECT_RECORDS_DECLARED
struct VQRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct VQRectF {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    // Clamps every edge into [0, 1], then orders left/right and top/bottom.
    void Normalize();
    // Each edge times the size, truncated towards zero.
    VQRect ToPixels(int32_t width, int32_t height) const;
};
#endif

// Decoded records, opaque here; read them with the accessors below.
struct VQPicture;
struct VQAudioBlock;

#ifndef VQ_RENDER_CB_DECLARED
#define VQ_RENDER_CB_DECLARED
// The application's overlay drawer: the video renderer calls it between
// placing the picture and presenting it, on the player manager's thread.
// The context is a cairo context on the surface being drawn.
class VQPlayerVideoRenderCB {
public:
    virtual ~VQPlayerVideoRenderCB() = default;
    // Slot 0: on the picture itself; rect = (0, 0, width, height).
    virtual void OnDrawPicture(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                               int32_t user) = 0;
    // Slot 1: on the main window (or a sub-view); rect = its client area.
    virtual void OnDrawWindow(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                              int32_t user) = 0;
    // Slot 2: on the navigation window; rect = its client area.
    virtual void OnDrawNavigation(cairo_t* context, const VQPicture& picture, const VQRect& rect,
                                  int32_t user) = 0;
};
#endif

// The interface an application implements to hear from a player. Calls come
// on the player's worker and timer threads, never on the application's.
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
// program writing it. Either may be set before the engine starts.
void VQEngineSetLogDirectory(const char* directory);
void VQEngineSetLogSource(const char* source);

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
// only flushes. The result is the kind's own: the file player records the
// request for its worker and answers 0; the seeker seeks at once and answers
// 1 (0 without a file).
int32_t VQPlayerSeek(VQPlayerHandle* player, int64_t ms, int32_t mode);
// Position and duration in ms; *ms is 0 when the player does not know them.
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

// One compressed frame as a demuxer gives it; the bytes are borrowed and
// stay valid until the demuxer's next call.
struct VQStreamFrame {
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t type = 0; // 16 key, 17 predicted, 18 bidirectional, 32 audio
    int64_t timestamp = -1;
    int32_t index = 0; // presentation-order number
};
// 1 for the video frame types.
int32_t VQStreamFrameIsVideo(const VQStreamFrame& frame);

// A transport-stream demuxer, opaque: whole 188-byte packets go in, frames
// come out.
struct VQTransportStreamReader;
constexpr int32_t kVQTransportPacketSize = 188;
constexpr uint8_t kVQTransportSyncByte = 0x47;
VQTransportStreamReader* VQTransportStreamReaderCreate();
void VQTransportStreamReaderDestroy(VQTransportStreamReader* reader);
// Puts whole packets (size a multiple of 188).
int32_t VQTransportStreamReaderPut(VQTransportStreamReader* reader, const uint8_t* bytes,
                                   int32_t size);
// The end of the input: the frames still held become available.
void VQTransportStreamReaderFlush(VQTransportStreamReader* reader);
// 1 and the next frame, or 0 when none is ready.
int32_t VQTransportStreamReaderNext(VQTransportStreamReader* reader, VQStreamFrame* frame);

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
// Converters: write path + ".vqg" (replacing an earlier one); 1 when it
// holds at least one packet.
int32_t VQConvertFileTS(const char* path);
int32_t VQConvertFileAVS(const char* path);
