// The engine's codec identifiers: four ASCII characters, the first in the most
// significant byte; 0 means no codec. Sources, parsers and decoders share them.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t VQFourCC(const char (&text)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

constexpr uint32_t kVQCodecNone = 0;
constexpr uint32_t kVQCodecAVS = VQFourCC("AVS ");
constexpr uint32_t kVQCodecH264 = VQFourCC("H264");
constexpr uint32_t kVQCodecMPG1 = VQFourCC("MPG1");
constexpr uint32_t kVQCodecMPG2 = VQFourCC("MPG2");
constexpr uint32_t kVQCodecMPG4 = VQFourCC("MPG4");
constexpr uint32_t kVQCodecXVID = VQFourCC("XVID");
constexpr uint32_t kVQCodecMJPG = VQFourCC("MJPG");
constexpr uint32_t kVQCodecJP2K = VQFourCC("JP2K");
constexpr uint32_t kVQCodecPCM = VQFourCC("PCM ");
constexpr uint32_t kVQCodecPCMA = VQFourCC("PCMA");
constexpr uint32_t kVQCodec711A = VQFourCC("711A");
constexpr uint32_t kVQCodecPCMU = VQFourCC("PCMU");
constexpr uint32_t kVQCodec711U = VQFourCC("711U");
constexpr uint32_t kVQCodecAAC = VQFourCC("AAC ");
constexpr uint32_t kVQCodecAC3 = VQFourCC("AC3 ");
constexpr uint32_t kVQCodecMPA = VQFourCC("MPA "); // MPEG audio layer 2
constexpr uint32_t kVQCodecMP1 = VQFourCC("MP1 ");
constexpr uint32_t kVQCodecMP3 = VQFourCC("MP3 ");
constexpr uint32_t kVQCodecLATM = VQFourCC("LATM"); // AAC in LOAS/LATM
constexpr uint32_t kVQCodecEAC3 = VQFourCC("EAC3");

// The four characters of an identifier with trailing spaces removed; other
// bytes than printable ASCII appear as '?'.
std::string VQCodecName(uint32_t codec);
