// Frame rates from the H.264 SPS and the MPEG-1/2 sequence header.
#include "codec/declared_frame_rate.h"

#include "codec/h264_sps.h"
#include "codec/start_code.h"
#include "foundation/codec_id.h"

#include <numeric>

namespace {

constexpr int32_t kMaxTerm = 32767;
constexpr int32_t kSequenceHeader = 0x1B3;
// Start code, picture size, and the byte that holds the frame rate code.
constexpr int32_t kSequenceHeaderBytes = 8;
constexpr int32_t kH264NalSps = 7;

// frame_rate_code 1-8 of the MPEG-1/2 sequence header.
constexpr VQFrameRate kMpegRates[9] = {{0, 0},  {24000, 1001}, {24, 1},        {25, 1}, {30000, 1001},
                                       {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

// The limit applies after reduction, so 50000000/2000000 passes as 25/1, while 60000/1001 has no
// common factor and is refused. On failure rate is left unchanged.
bool reduced(int64_t numerator, int64_t denominator, VQFrameRate* rate)
{
    // This also refuses MPEG code 0, whose table entry is 0/0.
    if (numerator <= 0 || denominator <= 0)
        return false;
    const int64_t common = std::gcd(numerator, denominator);
    numerator /= common;
    denominator /= common;
    if (numerator > kMaxTerm || denominator > kMaxTerm)
        return false;
    rate->numerator = static_cast<int32_t>(numerator);
    rate->denominator = static_cast<int32_t>(denominator);
    return true;
}

// The first start code of the given value (its 00 00 01 prefix), -1 when none.
int32_t findCode(const uint8_t* frame, int32_t size, int32_t wanted, int32_t mask)
{
    int32_t pos = 0;
    int32_t at = 0;
    // A code of 0 ends the search.
    while (const int32_t code = NextStartCode(size, frame, &pos, &at)) {
        if ((code & mask) == wanted)
            return at;
    }
    return -1;
}

} // namespace

bool VQDeclaredFrameRate(uint32_t codec, const uint8_t* frame, int32_t size, VQFrameRate* rate)
{
    if (!frame || size <= 0 || !rate)
        return false;
    if (codec == kVQCodecH264) {
        // The mask ignores the two nal_ref_idc bits, so the NAL bytes 0x67, 0x47 and 0x27 all
        // match type 7, but keeps the top bit, which must be 0.
        const int32_t at = findCode(frame, size, 0x100 | kH264NalSps, 0x19F);
        VQSpsInfo info;
        return at >= 0 && ReadH264Sps(frame + at, size - at, &info) &&
               reduced(info.rateNumerator, info.rateDenominator, rate);
    }
    if (codec == kVQCodecMPG1 || codec == kVQCodecMPG2) {
        const int32_t at = findCode(frame, size, kSequenceHeader, 0xFFFFFF);
        if (at < 0 || size - at < kSequenceHeaderBytes)
            return false;
        // Four start code bytes and three of width and height come first; this byte has the aspect
        // ratio in its upper half and the rate code in its lower.
        const int32_t code = frame[at + 7] & 0x0F;
        // Codes 9 to 15 have no table entry.
        if (code > 8)
            return false;
        return reduced(kMpegRates[code].numerator, kMpegRates[code].denominator, rate);
    }
    return false;
}
