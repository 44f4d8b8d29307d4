// Helpers shared by the fuzz targets: touching every byte a reader hands out
// (so that the address checks see a dangling or short view), a hard stop for
// an invariant the reader broke, and a reader over the tail bytes of an input
// that drives the choices of a target.
#pragma once

#include "foundation/media_format.h"
#include "foundation/media_records.h"
#include "foundation/vq_data.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Stops the run with a message: libFuzzer records the input as a crash.
#define VQ_FUZZ_CHECK(condition)                                                            \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__,   \
                         __LINE__);                                                         \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

// Sums the bytes so that every one is read; the volatile sink keeps the reads.
inline volatile uint32_t gVQFuzzSink;

inline void VQFuzzTouch(const uint8_t* bytes, int64_t size)
{
    VQ_FUZZ_CHECK(size >= 0);
    VQ_FUZZ_CHECK(size == 0 || bytes != nullptr);
    uint32_t sum = 0;
    for (int64_t i = 0; i < size; ++i)
        sum += bytes[i];
    gVQFuzzSink = sum;
}

inline void VQFuzzTouch(const VQData& data)
{
    VQFuzzTouch(data.data, data.len);
}

inline void VQFuzzTouch(const VQMediaFormat& format)
{
    VQFuzzTouch(format.userData);
    VQFuzzTouch(format.audio.config);
    VQFuzzTouch(format.video.config);
}

inline void VQFuzzTouch(const VQFrame& frame)
{
    VQFuzzTouch(frame.packet.payload);
    VQFuzzTouch(frame.raw);
    VQFuzzTouch(frame.formatBytes);
    if (frame.format)
        VQFuzzTouch(*frame.format);
}

// Choices taken from the end of the input, so that the front stays a plain
// file that seeds can hold as it is. Past the start it gives zeros.
class VQFuzzChoices {
public:
    VQFuzzChoices(const uint8_t* data, size_t size, size_t count)
        : data_(data), begin_(size > count ? size - count : 0), at_(size) {}
    uint8_t Byte() { return at_ > begin_ ? data_[--at_] : 0; }
    uint32_t U32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Byte();
        return value;
    }
    bool Left() const { return at_ > begin_; }

private:
    const uint8_t* data_;
    size_t begin_;
    size_t at_;
};
