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
constexpr uint32_t kVQCodecH265 = VQFourCC("H265");
constexpr uint32_t kVQCodecMPG1 = VQFourCC("MPG1");
constexpr uint32_t kVQCodecMPG2 = VQFourCC("MPG2");
constexpr uint32_t kVQCodecMPG4 = VQFourCC("MPG4");
constexpr uint32_t kVQCodecXVID = VQFourCC("XVID");
constexpr uint32_t kVQCodecMJPG = VQFourCC("MJPG");
constexpr uint32_t kVQCodecJP2K = VQFourCC("JP2K");
// Microsoft's MPEG-4 variants, which are not MPEG-4 Part 2: version 1 (AVI
// tag MPG4), version 2 and version 3 (DIV3 and its kin).
constexpr uint32_t kVQCodecMP41 = VQFourCC("MP41");
constexpr uint32_t kVQCodecMP42 = VQFourCC("MP42");
constexpr uint32_t kVQCodecMP43 = VQFourCC("MP43");
constexpr uint32_t kVQCodecVP8 = VQFourCC("VP80");
constexpr uint32_t kVQCodecVP9 = VQFourCC("VP90");
constexpr uint32_t kVQCodecAV1 = VQFourCC("AV01");
constexpr uint32_t kVQCodecPCM = VQFourCC("PCM ");
constexpr uint32_t kVQCodecPCMA = VQFourCC("PCMA");
constexpr uint32_t kVQCodec711A = VQFourCC("711A");
constexpr uint32_t kVQCodecPCMU = VQFourCC("PCMU");
constexpr uint32_t kVQCodec711U = VQFourCC("711U");
constexpr uint32_t kVQCodecAAC = VQFourCC("AAC ");
constexpr uint32_t kVQCodecAC3 = VQFourCC("AC3 ");
constexpr uint32_t kVQCodecMPA = VQFourCC("MPA "); // MPEG audio layer 2
constexpr uint32_t kVQCodecMP1 = VQFourCC("MP1 ");
constexpr uint32_t kVQCodecLATM = VQFourCC("LATM"); // AAC in LOAS/LATM
constexpr uint32_t kVQCodecEAC3 = VQFourCC("EAC3");
constexpr uint32_t kVQCodecFLAC = VQFourCC("FLAC");
constexpr uint32_t kVQCodecOpus = VQFourCC("OPUS");
constexpr uint32_t kVQCodecVorbis = VQFourCC("VORB");
// MPEG audio known to be layer 3 (an MP4 track's): FFmpeg's own MP3 decoder.
constexpr uint32_t kVQCodecMP3 = VQFourCC("MP3 ");
// Linear PCM of other layouts than the native 8-bit unsigned and 16-bit
// little-endian ones; decoded to signed 16-bit little-endian.
constexpr uint32_t kVQCodecPCMU8 = VQFourCC("PCU8");
constexpr uint32_t kVQCodecPCMS16BE = VQFourCC("PCMB");
constexpr uint32_t kVQCodecPCMS24BE = VQFourCC("P24B");
constexpr uint32_t kVQCodecPCMS24LE = VQFourCC("P24L");
constexpr uint32_t kVQCodecPCMS32BE = VQFourCC("P32B");
constexpr uint32_t kVQCodecPCMS32LE = VQFourCC("P32L");
constexpr uint32_t kVQCodecPCMF32BE = VQFourCC("F32B");
constexpr uint32_t kVQCodecPCMF32LE = VQFourCC("F32L");
constexpr uint32_t kVQCodecPCMF64BE = VQFourCC("F64B");
constexpr uint32_t kVQCodecPCMF64LE = VQFourCC("F64L");
// A-law expanded by the G.711 reference formula (PCMA and 711A use the
// engine's own table).
constexpr uint32_t kVQCodecALawG711 = VQFourCC("QALW");

// The four characters of an identifier with trailing spaces removed; other
// bytes than printable ASCII appear as '?'.
std::string VQCodecName(uint32_t codec);
