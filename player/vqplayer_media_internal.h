// What the media-access files share inside the engine: the frame record
// filled from the engine's frame.
#pragma once

#include "foundation/media_records.h"
#include "player/vqplayer.h"

// Fills out from frame; out then borrows frame's packet, bytes and format.
void VQMediaFrameFromEngine(const VQFrame& frame, VQMediaFrame* out);
