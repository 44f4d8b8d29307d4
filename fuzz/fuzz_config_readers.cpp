// The configuration records read from containers and streams: the first byte
// chooses the reader, the rest is the record.
#include "codec/avc_config.h"
#include "codec/avs_sequence_header.h"
#include "codec/h264_sps.h"
#include "codec/h265_headers.h"
#include "codec/hevc_config.h"
#include "codec/mpeg4_visual_config.h"
#include "fuzz/fuzz_common.h"
#include "source/audio_specific_config.h"
#include "source/es_descriptor.h"

// Runs one configuration reader per input and checks what it reports. The reader is picked from
// the first byte modulo 8, so 10 selects case 2, and the remaining bytes are passed on as the
// record. Results are examined only when a reader accepts the record: returned views are read in
// full and numeric fields are held to their ranges, with a broken range aborting the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The lower bound makes data[0] readable, and the upper one keeps the int32_t length exact. A
    // one-byte input gives the reader an empty record.
    if (size < 1 || size > (1 << 20))
        return 0;
    const uint8_t reader = data[0];
    const uint8_t* bytes = data + 1;
    const int32_t length = static_cast<int32_t>(size - 1);
    switch (reader % 8) {
    case 0: {
        VQSpsInfo info;
        if (ReadH264Sps(bytes, length, &info)) {
            VQ_FUZZ_CHECK(info.width >= 1 && info.height >= 1);
            VQ_FUZZ_CHECK(info.width <= 65536 && info.height <= 65536);
        }
        VQBuffer kept;
        // Runs even when ReadH264Sps refused the record, so it also meets rejected bytes.
        KeepH264Sps(&kept, bytes, length, &info);
        break;
    }
    case 1: {
        VQAvcConfig config;
        if (ReadAvcConfig(bytes, length, &config)) {
            VQFuzzTouch(config.sps);
            VQFuzzTouch(config.pps);
            // A length size of 3 passes here, unlike in the HEVC case below.
            VQ_FUZZ_CHECK(config.nalLengthSize >= 1 && config.nalLengthSize <= 4);
        }
        break;
    }
    case 2: {
        VQEsDescriptor descriptor;
        if (ReadEsDescriptor(bytes, length, &descriptor))
            VQFuzzTouch(descriptor.decoderConfig.specificInfo);
        break;
    }
    case 3: {
        VQAudioSpecificConfig config;
        // The result is ignored: only the parsing itself is exercised, as in the MPEG-4 visual
        // case.
        ReadAudioSpecificConfig(bytes, length, &config);
        break;
    }
    case 4: {
        VQMpeg4VisualConfig config;
        ReadMpeg4VisualConfig(bytes, length, &config);
        break;
    }
    case 5: {
        VQAvsSequenceHeader header;
        if (ReadAvsSequenceHeader(bytes, length, &header))
            VQ_FUZZ_CHECK(header.width > 0 && header.height > 0);
        break;
    }
    case 6: {
        VQSpsInfo info;
        if (ReadH265Sps(bytes, length, &info)) {
            VQ_FUZZ_CHECK(info.width >= 1 && info.height >= 1);
            VQ_FUZZ_CHECK(info.width <= 65536 && info.height <= 65536);
        }
        // Called whether or not the SPS was accepted, so it has to cope with arbitrary and empty
        // bytes.
        H265ParameterSetId(bytes, length);
        break;
    }
    case 7: {
        VQHevcConfig config;
        if (ReadHevcConfig(bytes, length, &config)) {
            VQFuzzTouch(config.parameterSets);
            VQFuzzTouch(config.sps);
            VQ_FUZZ_CHECK(config.nalLengthSize == 1 || config.nalLengthSize == 2 || config.nalLengthSize == 4);
        }
        break;
    }
    }
    return 0;
}
