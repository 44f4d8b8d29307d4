// MD5 message digest (RFC 1321): VQG packet digests and picture checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class VQMd5 {
public:
    VQMd5();
    void Update(const void* data, size_t len);
    // Writes the 16-byte digest; the object is then reset for a new message.
    void Final(uint8_t digest[16]);

private:
    void transform(const uint8_t block[64]);

    uint32_t state_[4];
    uint64_t bytes_ = 0;
    uint8_t buffer_[64];
};

// Lower-case hexadecimal digest of one block of bytes.
std::string VQMd5Hex(const void* data, size_t len);
std::string VQMd5ToHex(const uint8_t digest[16]);
