// The window handle the engine draws into: an X11 window id, 0 for none.
#pragma once

using VQWindow = unsigned long;
