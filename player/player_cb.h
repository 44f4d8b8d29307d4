// The interface an application implements to hear from a player. Calls come
// on the player's worker and timer threads, never on the application's
// (seeker and direct players: on the caller's). OnPicturePresent and
// OnEndOfStream may run on the timer thread with the timer's lock held (see
// README "Locks"): from there, make requests (SetPlayState, a file player's
// Seek) but do not close, destroy or seek a seeker player.
#pragma once

#include "render/video_render_cb.h"

#include <cstdint>

struct VQAudioBlock;
struct VQPicture;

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
