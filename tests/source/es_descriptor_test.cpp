// ES descriptors: size coding, optional ES fields, the decoder configuration
// with and without decoder-specific data, and descriptors that do not fit.
#include "source/es_descriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// tag, size coded in `sizeBytes` bytes (0x80 continuation), body.
Bytes descriptor(uint8_t tag, const Bytes& body, int sizeBytes = 1)
{
    Bytes d = {tag};
    for (int i = sizeBytes - 1; i >= 0; --i)
        d.push_back(static_cast<uint8_t>(((body.size() >> (7 * i)) & 0x7F) | (i ? 0x80 : 0)));
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kDecoderFields = {0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x01, 0xF4,
                              0x00, 0x00, 0x00, 0xFA, 0x00};

Bytes decoderConfig(const Bytes& inner)
{
    return descriptor(4, concat({kDecoderFields, inner}));
}

int32_t read(const Bytes& b, VQEsDescriptor* es)
{
    Bytes copy(b);
    return ReadEsDescriptor(copy.data(), static_cast<int32_t>(copy.size()), es);
}

TEST(ReadEsDescriptor, AacWithSpecificInfo)
{
    const Bytes dsi = {0x12, 0x10};
    const Bytes es = descriptor(3, concat({{0x00, 0x01, 0x00},
                                           decoderConfig(descriptor(5, dsi, 4)),
                                           descriptor(6, {0x02})}), 4);
    VQEsDescriptor result;
    ASSERT_EQ(read(es, &result), 1);
    EXPECT_EQ(result.esId, 1);
    const VQDecoderConfig& c = result.decoderConfig;
    EXPECT_EQ(c.objectType, 0x40);
    EXPECT_EQ(c.streamType, 5);
    EXPECT_EQ(c.upStream, 0);
    EXPECT_EQ(c.bufferSize, 0x1800);
    EXPECT_EQ(c.maxBitrate, 0x1F400u);
    EXPECT_EQ(c.avgBitrate, 0xFA00u);
    ASSERT_EQ(c.specificInfo.len, 2);
    EXPECT_EQ(c.specificInfo.data[0], 0x12);
    EXPECT_EQ(c.specificInfo.data[1], 0x10);
}

TEST(ReadEsDescriptor, OptionalFieldsAndOtherInnerDescriptors)
{
    // dependsOn, a URL and an OCR id; a profile-level descriptor before the
    // decoder-specific data.
    const Bytes dsi = concat({{0x05, 0x81, 0x10}, Bytes(144, 0xAB)}); // 0x81 0x10: 144 bytes
    const Bytes es = descriptor(3, concat({{0x00, 0x07, 0xE0, 0x00, 0x02, 0x03, 'a', 'b', 'c',
                                            0x00, 0x09},
                                           decoderConfig(concat({descriptor(0x14, {0x01}), dsi}))}),
                                2);
    VQEsDescriptor result;
    ASSERT_EQ(read(es, &result), 1);
    EXPECT_EQ(result.esId, 7);
    EXPECT_EQ(result.dependsOnEsId, 2);
    EXPECT_EQ(result.ocrEsId, 9);
    EXPECT_EQ(result.decoderConfig.specificInfo.len, 144);
}

TEST(ReadEsDescriptor, WithoutSpecificInfo)
{
    // MPEG audio carries no decoder-specific data: the configuration ends
    // with its fields, and the SL descriptor after it is not part of it.
    Bytes fields = kDecoderFields;
    fields[0] = 0x6B;
    const Bytes es = descriptor(3, concat({{0x00, 0x01, 0x00}, descriptor(4, fields),
                                           descriptor(6, {0x02})}));
    VQEsDescriptor result;
    ASSERT_EQ(read(es, &result), 1);
    EXPECT_EQ(result.decoderConfig.objectType, 0x6B);
    EXPECT_EQ(result.decoderConfig.specificInfo.len, 0);

    // Not a decoder configuration at all: success with nothing filled in.
    const Bytes other = descriptor(3, concat({{0x00, 0x01, 0x00}, descriptor(6, {0x02})}));
    VQEsDescriptor none;
    EXPECT_EQ(read(other, &none), 1);
    EXPECT_EQ(none.decoderConfig.objectType, 0);
}

TEST(ReadEsDescriptor, DescriptorsThatDoNotFitFail)
{
    const Bytes whole = descriptor(3, concat({{0x00, 0x01, 0x00},
                                              decoderConfig(descriptor(5, {0x12, 0x10}))}));
    for (size_t n = 0; n < whole.size(); ++n) {
        VQEsDescriptor result;
        EXPECT_EQ(read(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)), &result), 0)
            << n;
    }
    const Bytes hostile[] = {
        {0x03, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x01, 0x00}, // size 2^28 - 1
        descriptor(3, {0x00, 0x01, 0x40, 0xF0, 'a'}),     // URL longer than the descriptor
        descriptor(3, concat({{0x00, 0x01, 0x00}, descriptor(4, {0x40, 0x15})})), // fields cut
        descriptor(3, concat({{0x00, 0x01, 0x00},
                              decoderConfig({0x05, 0x80, 0x80, 0x80, 0x7F, 0x12})})),
    };
    for (const Bytes& b : hostile) {
        VQEsDescriptor result;
        EXPECT_EQ(read(b, &result), 0);
    }
}

} // namespace
