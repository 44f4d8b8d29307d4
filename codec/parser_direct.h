// Pass-through parser: every call hands out everything buffered as one frame
// (G.711 A-law audio, whose bytes need no framing).
#pragma once

#include "codec/parser_base.h"

class VQPlayerParserDirect : public VQPlayerParserBase {
public:
    int32_t GetFrame(VQPacket* packet) override;
};
