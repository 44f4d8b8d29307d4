// The engine's version text.
#pragma once

const char* VQEngineVersion();
