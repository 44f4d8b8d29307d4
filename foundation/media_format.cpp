// Copying and comparing stream descriptions.
#include "foundation/media_format.h"

#include <cstring>
#include <iterator>

// Copies stream descriptions into existing ones and reports which parts of two descriptions
// differ. A codec of 0 marks an absent part: CopyFormat sets it first, then copies the parts the
// source's flags announce, and the comparisons rely on it. Two helpers derive a frame duration and
// a channel layout from plain numbers.
void CopyAudioPart(VQAudioFormat* dst, const VQAudioFormat& src)
{
    dst->sampleFormat = src.sampleFormat;
    dst->channelLayout = src.channelLayout;
    dst->sampleRate = src.sampleRate;
    if (!dst->config.Assign(src.config.View()))
        dst->config.len = 0;
    dst->codec = src.codec;
}

void CopyVideoPart(VQVideoFormat* dst, const VQVideoFormat& src)
{
    dst->width = src.width;
    dst->height = src.height;
    dst->reserved = src.reserved;
    if (!dst->config.Assign(src.config.View()))
        dst->config.len = 0;
    dst->codec = src.codec;
    dst->rateMode = src.rateMode;
    dst->rateNumerator = src.rateNumerator;
    dst->rateDenominator = src.rateDenominator;
    dst->frameDuration = src.frameDuration;
    dst->rotation = src.rotation;
}

void CopyFormat(VQMediaFormat* dst, const VQMediaFormat& src)
{
    // Copying a format onto itself would empty its own buffers below before they are read.
    if (!dst || dst == &src)
        return;
    dst->userData.len = 0;
    dst->audio.config.len = 0;
    dst->video.config.len = 0;
    dst->audio.codec = 0;
    dst->video.codec = 0;
    std::memcpy(dst->version, src.version, sizeof dst->version);
    dst->flags = src.flags;
    if (src.flags & kVQFormatHasAudio)
        CopyAudioPart(&dst->audio, src.audio);
    if (src.flags & kVQFormatHasVideo)
        CopyVideoPart(&dst->video, src.video);
    if (!dst->userData.Assign(src.userData.View()))
        dst->userData.len = 0;
}

namespace {

bool videoEqual(const VQVideoFormat& a, const VQVideoFormat& b)
{
    // Sizes left over from an earlier copy must not make two absent parts count as different.
    if (a.codec == 0 && b.codec == 0)
        return true;
    // The rate fields and frameDuration are not compared, so a change of frame rate alone is not
    // reported.
    return a.codec == b.codec && a.width == b.width && a.height == b.height && a.rotation == b.rotation &&
           VQDataEqual(a.config.View(), b.config.View());
}

bool audioEqual(const VQAudioFormat& a, const VQAudioFormat& b)
{
    if (a.codec == 0 && b.codec == 0)
        return true;
    return a.codec == b.codec && a.sampleFormat == b.sampleFormat &&
           a.sampleRate == b.sampleRate && a.channelLayout == b.channelLayout &&
           VQDataEqual(a.config.View(), b.config.View());
}

} // namespace

int32_t CompareFormat(const VQMediaFormat* current, const VQMediaFormat& incoming)
{
    if (!current)
        return kVQFormatChangeNone;
    if (std::memcmp(current->version, incoming.version, sizeof current->version) != 0 ||
        !VQDataEqual(current->userData.View(), incoming.userData.View()))
        return kVQFormatChangeAll;
    // Each differing part adds its bit; both together equal kVQFormatChangeAll.
    int32_t mask = kVQFormatChangeNone;
    if (!videoEqual(current->video, incoming.video))
        mask |= kVQFormatChangeVideo;
    if (!audioEqual(current->audio, incoming.audio))
        mask |= kVQFormatChangeAudio;
    return mask;
}

int32_t VQFrameDurationFromRate(int32_t numerator, int32_t denominator)
{
    if (numerator == 0 || denominator == 0)
        return 0;
    // Denominator * 1000 can exceed 32 bits, hence the wider product. The division truncates: 25/1
    // gives 40 ms, and 30000/1001 gives 1001000 / 30000 = 33 ms.
    return static_cast<int32_t>(static_cast<int64_t>(denominator) * 1000 / numerator);
}

int32_t VQChannelLayoutOfCount(uint32_t channels)
{
    // FFmpeg's default layouts: mono, stereo, 2.1, 4.0, 5.0, 5.1, 6.1, 7.1.
    static constexpr int32_t kDefaultLayouts[] = {0x4, 0x3, 0xB, 0x107, 0x37, 0x3F, 0x70F, 0x63F};
    // Six channels read entry 5, 0x3F; a count of 9 is past the eight entries and gives stereo.
    if (channels == 0 || channels > std::size(kDefaultLayouts))
        return 0x3;
    return kDefaultLayouts[channels - 1];
}
