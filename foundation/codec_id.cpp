// Printable names of codec identifiers.
#include "foundation/codec_id.h"

// Unpacks an identifier from its top byte down, so kVQCodecAVS gives "AVS" and 0 gives four
// question marks.
std::string VQCodecName(uint32_t codec)
{
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((codec >> shift) & 0xFF);
        name.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}
