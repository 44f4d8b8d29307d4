// The MPEG-4 systems ES descriptor (ISO/IEC 14496-1) with its decoder
// configuration, as MP4 'esds' boxes carry it.
#pragma once

#include "foundation/vq_data.h"

#include <cstdint>

struct VQDecoderConfig {
    int32_t objectType = 0; // objectTypeIndication
    int32_t streamType = 0;
    int32_t upStream = 0;
    int32_t bufferSize = 0; // bufferSizeDB
    uint32_t maxBitrate = 0;
    uint32_t avgBitrate = 0;
    VQBuffer specificInfo; // the DecoderSpecificInfo body, empty without one
};

struct VQEsDescriptor {
    int32_t esId = 0;
    int32_t flags = 0; // streamDependence 0x80, URL 0x40, OCRstream 0x20, priority
    int32_t dependsOnEsId = 0;
    int32_t ocrEsId = 0;
    VQDecoderConfig decoderConfig;

    VQEsDescriptor() = default;
    VQEsDescriptor(const VQEsDescriptor&) = delete;
    VQEsDescriptor& operator=(const VQEsDescriptor&) = delete;
};

// Returns 1 and fills result; 0 when a descriptor's header or body runs past
// the bytes, a field runs past its descriptor, or the decoder-specific data
// cannot be stored. A configuration whose descriptor is not a
// DecoderConfigDescriptor leaves decoderConfig zero and succeeds.
int32_t ReadEsDescriptor(const uint8_t* bytes, int32_t length, VQEsDescriptor* result);
