// Player kinds and play states: the embedding header defines them.
#pragma once

#include "player/vqplayer.h"
