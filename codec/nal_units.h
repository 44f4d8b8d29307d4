// NAL-unit steps that H.264 and H.265 share: the unit type in the header,
// walking the units of an Annex B byte string, removing emulation-prevention
// bytes, length-prefixed units turned into start-code form, and building a
// frame with the stream's parameter sets in front of it.
#pragma once

#include "foundation/vq_data.h"

#include <cstdint>

enum class VQNalSyntax { H264, H265 };

// The unit type from the first header byte (the byte after 00 00 01).
inline int32_t NalUnitType(VQNalSyntax syntax, uint8_t header)
{
    return syntax == VQNalSyntax::H264 ? header & 0x1F : (header >> 1) & 0x3F;
}

// Header bytes in front of the payload: 1 for H.264, 2 for H.265.
inline int32_t NalHeaderBytes(VQNalSyntax syntax)
{
    return syntax == VQNalSyntax::H264 ? 1 : 2;
}

// Coded slice (a VCL unit of a picture).
bool NalIsSlice(VQNalSyntax syntax, int32_t type);
// A slice of a picture that starts a decode: IDR (H.264), IRAP (H.265).
bool NalIsKeySlice(VQNalSyntax syntax, int32_t type);
// Sequence, picture (and for H.265 video) parameter sets.
bool NalIsParameterSet(VQNalSyntax syntax, int32_t type);

// One unit of an Annex B byte string: at = its 00 00 01, header = the first
// byte after it, end = the next unit's 00 00 01 or the end of the bytes (a
// zero byte of a following four-byte start code stays with this unit).
struct VQNalUnit {
    int32_t at = 0;
    int32_t header = 0;
    int32_t end = 0;
};

// The next unit of the size bytes that starts at or after *pos; 1 with
// *unit filled and *pos moved past it, 0 when none is left. A unit whose start
// code is the last thing in the bytes has header == end.
int32_t NextNalUnit(const uint8_t* bytes, int32_t size, int32_t* pos, VQNalUnit* unit);

// Walks the units of size bytes in order.
class VQNalWalker {
public:
    VQNalWalker(const uint8_t* bytes, int32_t size);
    // The next unit; false when none is left.
    bool Next(VQNalUnit* unit);

private:
    const uint8_t* bytes_;
    int32_t size_;
    int32_t next_; // the next unit's 00 00 01, or -1
};

// Copies the payload without its emulation-prevention bytes (a 03 after two
// zero bytes); stops when out is full. Returns the bytes written.
int32_t RemoveEmulationPrevention(const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity);

// Grows buffer to hold n bytes, doubling, so that frames of growing size do
// not reallocate every time; never past maxBytes unless n needs it. 0 when
// memory ran out.
int32_t ReserveGrowing(VQBuffer* buffer, int32_t n, int32_t maxBytes);

// out = first + second + rest (first and second may be empty), grown with
// ReserveGrowing; 0 with out emptied when memory ran out.
int32_t JoinFrame(VQData first, VQData second, VQData rest, int32_t maxBytes, VQBuffer* out);

// Writes the units of a frame of length-prefixed NAL units (a big-endian
// length of lengthSize 1, 2 or 4 bytes in front of each) to out in
// start-code form, with keyPrefix in front of the first key slice. H.264
// keeps its slices only; H.265 keeps every unit but access-unit delimiters
// and the parameter sets that keyPrefix replaces. classify gives the type of
// what was written (type when it cannot tell). When there is nothing to
// convert (another lengthSize, a frame no longer than one length) out stays
// as it is and type is returned; when the lengths do not add up out is
// emptied and type is returned, so that the frame goes out as stored.
int32_t NalLengthPrefixedToStartCodes(VQNalSyntax syntax, VQData frame, int32_t lengthSize,
                                      VQData keyPrefix, int32_t type,
                                      int32_t (*classify)(const uint8_t*, int32_t), VQBuffer* out);
