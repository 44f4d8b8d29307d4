// The interface an application implements to hear from a player: the
// embedding header defines it.
#pragma once

#include "player/vqplayer.h"
#include "render/video_render_cb.h"
