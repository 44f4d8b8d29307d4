// The codec identifiers and their names.
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

namespace {

// Checks that identifiers hold their characters from the top byte down, and that names drop a
// trailing space and show an unprintable byte as a question mark.
TEST(CodecId, FourCharactersFirstInTopByte)
{
    EXPECT_EQ(kVQCodecH264, 0x48323634u);
    EXPECT_EQ(kVQCodecAVS, 0x41565320u);
    EXPECT_EQ(VQCodecName(kVQCodecAVS), "AVS");
    EXPECT_EQ(VQCodecName(kVQCodecAAC), "AAC");
    EXPECT_EQ(VQCodecName(kVQCodec711A), "711A");
    EXPECT_EQ(VQCodecName(0x01414243), "?ABC");
}

} // namespace
