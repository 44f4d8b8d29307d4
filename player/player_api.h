// The engine's face towards an application: the player handle and the
// functions of the embedding header, with the player class for the engine's
// own code and tests.
#pragma once

#include "foundation/handle.h"
#include "player/player_base.h"
#include "player/vqplayer.h"
