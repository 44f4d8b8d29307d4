// RFC 1321 test suite, whole and fed in uneven pieces.
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks hashing in one call and hashing in pieces against the same known digests. Each table row
// goes once through VQMd5Hex as a whole and once through a VQMd5 object, whose raw digest
// VQMd5ToHex turns into text.
struct Vector {
    const char* input;
    const char* digest;
};

const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Vectors)
{
    for (const Vector& v : kVectors) {
        EXPECT_EQ(VQMd5Hex(v.input, std::strlen(v.input)), v.digest) << v.input;

        VQMd5 pieces;
        const size_t len = std::strlen(v.input);
        // Pieces grow as 1, 3, 7, 15, 31 and the last is cut to what is left, so the 80-byte input
        // arrives as 1+3+7+15+31+23 and its last piece crosses the 64-byte block boundary. The
        // empty input never calls Update.
        for (size_t at = 0, step = 1; at < len; at += step, step = step * 2 + 1)
            pieces.Update(v.input + at, std::min(step, len - at));
        uint8_t digest[16];
        pieces.Final(digest);
        EXPECT_EQ(VQMd5ToHex(digest), v.digest) << v.input;
    }
}

} // namespace
