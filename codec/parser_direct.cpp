// Pass-through parser.
#include "codec/parser_direct.h"

int32_t VQPlayerParserDirect::GetFrame(VQPacket* packet)
{
    if (!packet || input.len <= 0)
        return 0;
    // The bytes stay in place until the next PutData writes over them.
    packet->payload = input.View();
    packet->type = kVQFrameAudio;
    input.len = 0;
    input.offset = 0;
    return 1;
}
