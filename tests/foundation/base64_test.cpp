// RFC 4648 test vectors both ways, and rejection of text that is not padded
// Base64.
#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the encoder and decoder against fixed vectors and against each other, comparing the
// length of each VQBuffer result as well as its bytes. Input goes in as unsigned bytes with an
// explicit length, so no terminating zero takes part. Malformed text has to make the decoder
// return 0.
const uint8_t* bytesOf(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

TEST(Base64, Rfc4648Vectors)
{
    const struct {
        const char* plain;
        const char* text;
    } vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        const int32_t n = static_cast<int32_t>(std::strlen(v.plain));
        VQBuffer text;
        ASSERT_EQ(Base64EncodeTo(&text, bytesOf(v.plain), n), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data), text.len), v.text) << v.plain;
        // The predicted length must equal the produced one: 4 characters per started group of 3
        // bytes, so 4 bytes give 8.
        EXPECT_EQ(Base64EncodedLength(n), text.len);

        VQBuffer plain;
        ASSERT_EQ(Base64DecodeTo(&plain, bytesOf(v.text), static_cast<int32_t>(std::strlen(v.text))), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data), plain.len), v.plain) << v.text;
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    uint8_t all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(255 - i);
    // These lengths leave remainders 2, 0 and 1 modulo 3, which covers both padding forms and the
    // unpadded one.
    for (int32_t n : {254, 255, 256}) {
        VQBuffer text;
        VQBuffer back;
        ASSERT_EQ(Base64EncodeTo(&text, all, n), 1);
        ASSERT_EQ(Base64DecodeTo(&back, text.data, text.len), 1);
        ASSERT_EQ(back.len, n);
        EXPECT_EQ(std::memcmp(back.data, all, n), 0);
    }
    // 0xFB 0xFF: both characters beyond the letters and digits.
    const uint8_t high[] = {0xFB, 0xFF};
    VQBuffer text;
    // The 16 bits split into 62, 63 and 1111 filled up to 60, giving +, / and 8, then one = as
    // padding.
    ASSERT_EQ(Base64EncodeTo(&text, high, 2), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data), text.len), "+/8=");
}

TEST(Base64, RejectsMalformedText)
{
    // Covers missing and excess padding, whitespace, the - and _ of the URL alphabet, and text
    // that goes on after a padded group.
    for (const char* bad : {"Zg", "Zg=", "Zm9vY", "Zg=a", "Z===", "====", "Zm9v\nYmFy", "Zm-v",
                            "Zm9v Zg==", "Zg==Zm9v", "Zm_v"}) {
        VQBuffer plain;
        EXPECT_EQ(Base64DecodeTo(&plain, bytesOf(bad), static_cast<int32_t>(std::strlen(bad))), 0)
            << bad;
    }
}

} // namespace
