// ES_Descriptor and DecoderConfigDescriptor. A descriptor is a tag byte, a
// size of one to four bytes (seven bits each, most significant group first,
// the top bit announcing another byte) and its body.
#include "source/es_descriptor.h"

#include "foundation/bit_reader.h"

namespace {

constexpr uint32_t kDecoderConfigTag = 4;
constexpr uint32_t kDecoderSpecificInfoTag = 5;
constexpr int32_t kMaxInnerDescriptors = 255;
constexpr int32_t kDecoderConfigFieldBytes = 13;

struct Descriptor {
    uint32_t tag = 0;
    int32_t bodyStart = 0; // byte offsets in the reader's range
    int32_t bodyEnd = 0;
};

// Reads a descriptor header at the reader's byte; the body must fit in the
// reader's range. The reader is left at the body's start.
bool readDescriptor(VQBitReader& r, Descriptor* d)
{
    if (r.BytesLeft() < 2)
        return false;
    d->tag = r.ReadBits(8);
    int64_t size = 0;
    for (int32_t i = 0; i < 4; ++i) {
        if (r.AtEnd())
            return false;
        const uint32_t b = r.ReadBits(8);
        size = (size << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    if (size > r.BytesLeft())
        return false;
    d->bodyStart = r.ByteOffset();
    d->bodyEnd = d->bodyStart + static_cast<int32_t>(size);
    return true;
}

// ES_ID, flags and the optional fields they announce; false when they run
// past the descriptor.
bool readEsFields(VQBitReader& r, const Descriptor& es, VQEsDescriptor* result)
{
    if (es.bodyEnd - r.ByteOffset() < 3)
        return false;
    result->esId = static_cast<int32_t>(r.ReadBits(16));
    result->flags = static_cast<int32_t>(r.ReadBits(8));
    if (result->flags & 0x80)
        result->dependsOnEsId = static_cast<int32_t>(r.ReadBits(16));
    if (result->flags & 0x40)
        r.SkipBytes(static_cast<int32_t>(r.ReadBits(8))); // URL, dropped
    if (result->flags & 0x20)
        result->ocrEsId = static_cast<int32_t>(r.ReadBits(16));
    return !r.Overrun() && r.ByteOffset() <= es.bodyEnd;
}

// The DecoderConfigDescriptor's fields, then its inner descriptors up to the
// DecoderSpecificInfo.
int32_t readDecoderConfig(VQBitReader& r, const Descriptor& dc, VQDecoderConfig* config)
{
    if (dc.bodyEnd - dc.bodyStart < kDecoderConfigFieldBytes)
        return 0;
    config->objectType = static_cast<int32_t>(r.ReadBits(8));
    config->streamType = static_cast<int32_t>(r.ReadBits(6));
    config->upStream = static_cast<int32_t>(r.ReadBits(1));
    r.ReadBits(1); // reserved
    config->bufferSize = static_cast<int32_t>(r.ReadBits(24));
    config->maxBitrate = r.ReadBits(32);
    config->avgBitrate = r.ReadBits(32);
    for (int32_t i = 0; i < kMaxInnerDescriptors && r.ByteOffset() < dc.bodyEnd; ++i) {
        Descriptor inner;
        if (!readDescriptor(r, &inner))
            return 0;
        if (inner.tag == kDecoderSpecificInfoTag)
            return config->specificInfo.Assign(r.Start() + inner.bodyStart,
                                               inner.bodyEnd - inner.bodyStart);
        r.SeekByte(inner.bodyEnd);
    }
    return 1;
}

} // namespace

int32_t ReadEsDescriptor(const uint8_t* bytes, int32_t length, VQEsDescriptor* result)
{
    if (!result)
        return 0;
    result->decoderConfig.specificInfo.len = 0;
    VQBitReader r(bytes, length);
    Descriptor es;
    if (!readDescriptor(r, &es) || !readEsFields(r, es, result))
        return 0;
    Descriptor dc;
    if (!readDescriptor(r, &dc))
        return 0;
    if (dc.tag != kDecoderConfigTag)
        return 1;
    return readDecoderConfig(r, dc, &result->decoderConfig);
}
