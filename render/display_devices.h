// The process-wide display devices the GL renderer draws with: one adapter
// per X screen. The application brings them up at start-up, before any
// player opens, and takes them down after every player is gone.
#pragma once

#include "foundation/window_id.h"

#include <cstdint>


// Opens the engine's own X connection and one EGL display per screen. 1 on
// success (or when already up); 0, with nothing held, when there is no X
// display or a screen has no usable OpenGL ES 3.
int32_t InitDisplayDevices(VQWindow focusWindow);
// Releases every renderer's GL objects, the EGL displays and the connection.
void ReleaseDisplayDevices();
// True while at least one adapter is up.
bool DisplayDevicesAvailable();
