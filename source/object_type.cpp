// MPEG-4 object type indications to codec identifiers.
#include "source/object_type.h"

#include "codec/h264_sps.h"
#include "codec/mpeg4_visual_config.h"
#include "foundation/codec_id.h"
#include "source/audio_specific_config.h"

namespace {

// Maps an object type to a codec and refines the format with the decoder-specific data. The
// helpers for 0x20, 0x21 and 0x40 set the codec before looking at the data, so missing or
// unreadable data still gives a known codec and a result of 1. The remaining known types set the
// codec alone.
constexpr int32_t kLayoutMono = 4;
constexpr int32_t kLayoutStereo = 3;

void setMpeg4Video(const VQData& data, VQMediaFormat* format, VQBuffer* config)
{
    format->video.codec = kVQCodecMPG4;
    if (data.len <= 0 || !data.data)
        return;
    // Copied before parsing, so config receives the bytes even when no picture size can be read
    // from them.
    if (config)
        config->Assign(data);
    VQMpeg4VisualConfig visual;
    // Width and height are replaced together or not at all.
    if (ReadMpeg4VisualConfig(data.data, data.len, &visual) && visual.width > 0 &&
        visual.height > 0) {
        format->video.width = visual.width;
        format->video.height = visual.height;
    }
}

void setH264Video(const VQData& data, VQMediaFormat* format, VQBuffer* config)
{
    format->video.codec = kVQCodecH264;
    if (data.len <= 0 || !data.data)
        return;
    if (config)
        config->Assign(data);
    VQSpsInfo sps;
    if (ReadH264Sps(data.data, data.len, &sps)) {
        format->video.width = sps.width;
        format->video.height = sps.height;
    }
}

void setAac(const VQData& data, VQMediaFormat* format)
{
    format->audio.codec = kVQCodecAAC;
    if (data.len <= 0 || !data.data)
        return;
    VQAudioSpecificConfig asc;
    if (!ReadAudioSpecificConfig(data.data, data.len, &asc))
        return;
    if (asc.sampleRate > 0)
        format->audio.sampleRate = asc.sampleRate;
    // Unlike the rate, the layout is replaced whenever the data parses: configuration 1 gives 4, 2
    // gives 3, and any other, such as 6, gives 0.
    format->audio.channelLayout =
        asc.channelConfig == 1 ? kLayoutMono : asc.channelConfig == 2 ? kLayoutStereo : 0;
}

} // namespace

int32_t SetFormatFromObjectType(int32_t objectType, const VQData& specificInfo,
                                VQMediaFormat* format, VQBuffer* config)
{
    if (!format)
        return 0;
    if (objectType == 0x20) {
        setMpeg4Video(specificInfo, format, config);
    } else if (objectType == 0x21) {
        setH264Video(specificInfo, format, config);
    } else if (objectType == 0x40) {
        setAac(specificInfo, format);
    } else if ((objectType >= 0x60 && objectType <= 0x65) || objectType == 0x6A) {
        format->video.codec = kVQCodecMPG2;
    } else if (objectType >= 0x66 && objectType <= 0x69) {
        // These types leave specificInfo unread, so the sample rate and layout keep the caller's
        // values.
        format->audio.codec = kVQCodecAAC;
    } else if (objectType == 0x6B) {
        format->audio.codec = kVQCodecMPA;
    } else if (objectType == 0x6C) {
        format->video.codec = kVQCodecMJPG;
    } else {
        return 0;
    }
    return 1;
}
