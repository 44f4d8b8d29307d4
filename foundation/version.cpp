// The engine's version text.
#include "foundation/version.h"

const char* VQEngineVersion()
{
    return "0.1.0";
}
