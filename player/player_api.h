// The engine's face towards an application: creating, driving and destroying
// players through handles.
#pragma once

#include "foundation/handle.h"
#include "player/player_base.h"

using VQPlayerHandle = VQHandle<VQPlayerBase>;

// A player of the given kind (0..4) in state Idle, or null.
VQPlayerHandle* VQPlayerCreate(int32_t kind);
// A file player with its window set and the file opened, or null (logged).
VQPlayerHandle* VQPlayerCreateByFileName(VQWindow window, const char* name);
// Closes and destroys the player and frees the handle; null does nothing.
void VQPlayerDestroy(VQPlayerHandle* handle);
