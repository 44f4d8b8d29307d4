// VQG strings and the media-format record.
#include "source/vqg_format.h"

#include "foundation/base64.h"

#include <cstring>

namespace {

// Codes the media-format record and the length-prefixed strings inside it, in both directions.
// Reading and writing mirror each other: magic, three version bytes, a flag byte, the video fields
// with their config, the audio fields with theirs, then userData. Strings need a byte-aligned
// reader or writer, which holds because a 7- or 15-bit field and its marker bit fill whole bytes.
// The field helpers make no check for a short buffer themselves; the string read after them, or
// the end of the record, catches it.
constexpr uint8_t kFormatMagic[4] = {'V', 'Q', 'G', 0};
constexpr uint8_t kStringEnd = 0xFF;
constexpr int32_t kVersionWritten = 1;

// Rounds down and leaves out padding: one byte gives 1 here, though its padded Base64 text has 4
// characters. The constants in VQGMediaFormatSize make up for the difference.
int64_t base64Bound(int32_t n)
{
    return int64_t{4} * n / 3;
}

int32_t readVideo(VQBitReader& reader, VQVideoFormat* video)
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateMode = 0;
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    uint32_t reserved = 0;
    video->codec = reader.ReadBits(32);
    reader.ReadS30(&width);
    reader.ReadS30(&height);
    reader.ReadMarkedBits(7, &rateMode);
    reader.ReadMarkedBits(15, &numerator);
    reader.ReadMarkedBits(15, &denominator);
    reader.ReadMarkedBits(7, &reserved);
    video->width = static_cast<int32_t>(width);
    video->height = static_cast<int32_t>(height);
    video->rateMode = static_cast<int32_t>(rateMode);
    video->rateNumerator = static_cast<int32_t>(numerator);
    video->rateDenominator = static_cast<int32_t>(denominator);
    video->reserved7 = static_cast<int32_t>(reserved);
    // With a zero numerator or denominator there is no rate to convert, and frameDuration keeps
    // the value the caller's format already had.
    if (numerator != 0 && denominator != 0)
        video->frameDuration = VQFrameDurationFromRate(video->rateNumerator, video->rateDenominator);
    int32_t mode = 0;
    if (!VQGReadString(reader, &mode, &video->config))
        return 0;
    // The string's mode byte doubles as configFlags, so its bit 0 decides on the next write
    // whether config is stored as Base64.
    video->configFlags = static_cast<uint32_t>(mode);
    return 1;
}

int32_t readAudio(VQBitReader& reader, VQAudioFormat* audio)
{
    uint32_t sampleRate = 0;
    uint32_t channelLayout = 0;
    uint32_t sampleFormat = 0;
    uint32_t reserved = 0;
    audio->codec = reader.ReadBits(32);
    reader.ReadS30(&sampleRate);
    reader.ReadS30(&channelLayout);
    reader.ReadS30(&sampleFormat);
    reader.ReadMarkedBits(7, &reserved);
    audio->sampleRate = static_cast<int32_t>(sampleRate);
    audio->channelLayout = static_cast<int32_t>(channelLayout);
    audio->sampleFormat = static_cast<int32_t>(sampleFormat);
    audio->reserved = static_cast<int32_t>(reserved);
    int32_t mode = 0;
    if (!VQGReadString(reader, &mode, &audio->config))
        return 0;
    audio->configFlags = static_cast<uint32_t>(mode);
    return 1;
}

void writeVideo(VQBitWriter& writer, const VQVideoFormat& video)
{
    writer.WriteBits(32, video.codec);
    writer.WriteS30(static_cast<uint32_t>(video.width));
    writer.WriteS30(static_cast<uint32_t>(video.height));
    writer.WriteMarkedBits(7, static_cast<uint32_t>(video.rateMode));
    writer.WriteMarkedBits(15, static_cast<uint32_t>(video.rateNumerator));
    writer.WriteMarkedBits(15, static_cast<uint32_t>(video.rateDenominator));
    writer.WriteMarkedBits(7, static_cast<uint32_t>(video.reserved7));
}

void writeAudio(VQBitWriter& writer, const VQAudioFormat& audio)
{
    writer.WriteBits(32, audio.codec);
    writer.WriteS30(static_cast<uint32_t>(audio.sampleRate));
    writer.WriteS30(static_cast<uint32_t>(audio.channelLayout));
    writer.WriteS30(static_cast<uint32_t>(audio.sampleFormat));
    writer.WriteMarkedBits(7, static_cast<uint32_t>(audio.reserved));
}

} // namespace

int32_t VQGReadString(VQBitReader& reader, int32_t* mode, VQBuffer* value)
{
    const int32_t stringMode = static_cast<int32_t>(reader.ReadBits(8));
    const int32_t count = static_cast<int32_t>(reader.ReadBits(16));
    // The count can be as high as 65535, so it is held against the bytes left before any text is
    // touched. An overrun in the fields read before the string also ends here.
    if (reader.Overrun() || !reader.IsByteAligned() || count > reader.BytesLeft())
        return 0;
    const uint8_t* text = reader.Current();
    reader.SkipBytes(count);
    // The value of this byte is not compared. If the range stops right after the text, only
    // Overrun shows it, which VQGReadMediaFormat tests at its end.
    reader.ReadBits(8); // the FF that ends the string
    if (mode)
        *mode = stringMode;
    if (stringMode & kVqgStringBase64)
        return Base64DecodeTo(value, text, count);
    if (count == 0) {
        value->len = 0;
        return 1;
    }
    return value->Assign(text, count);
}

int32_t VQGWriteString(VQBitWriter& writer, uint32_t mode, const VQData& value)
{
    const int32_t n = value.data ? value.len : 0;
    const bool base64 = (mode & kVqgStringBase64) != 0;
    // The limit applies to the stored form: as Base64, 49149 bytes become 65532 characters and fit
    // the 16-bit count, while 49150 become 65536 and are refused before anything is written.
    const int32_t stored = base64 ? Base64EncodedLength(n) : n;
    if (stored < 0 || stored > kVqgStringMaxStored || !writer.IsByteAligned())
        return 0;
    writer.WriteBits(8, mode & 0xFF);
    writer.WriteBits(16, static_cast<uint32_t>(stored));
    if (base64) {
        VQBuffer text;
        if (n > 0 && !Base64EncodeTo(&text, value.data, n))
            return 0;
        writer.WriteBytes(text.data, text.len);
    } else {
        writer.WriteBytes(value.data, n);
    }
    writer.WriteBits(8, kStringEnd);
    return writer.Overflow() ? 0 : 1;
}

int32_t VQGReadMediaFormat(VQBitReader& reader, VQMediaFormat* format)
{
    if (!format || !reader.IsByteAligned() || reader.BytesLeft() < 4 ||
        std::memcmp(reader.Current(), kFormatMagic, sizeof kFormatMagic) != 0)
        return 0;
    reader.SkipBytes(4);
    for (int i = 0; i < 3; ++i)
        reader.ReadMarkedBits(7, nullptr); // version: any value, discarded
    uint32_t flags = 0;
    reader.ReadMarkedBits(7, &flags);
    if (flags & kVQFormatHasVideo) {
        if (!readVideo(reader, &format->video))
            return 0;
    } else {
        // A format reused from an earlier record may still hold a codec and config, so both are
        // emptied; the other video fields keep their old values.
        format->video.codec = 0;
        format->video.config.len = 0;
    }
    if (flags & kVQFormatHasAudio) {
        if (!readAudio(reader, &format->audio))
            return 0;
    } else {
        format->audio.codec = 0;
        format->audio.config.len = 0;
    }
    int32_t mode = 0;
    if (!VQGReadString(reader, &mode, &format->userData))
        return 0;
    // The flags are stored twice. The 7 bits at the front choose which parts are read, but the
    // caller gets the 8-bit mode of the userData string. Bit 0 of the flags therefore also decides
    // whether userData is Base64.
    format->flags = static_cast<uint32_t>(mode);
    return reader.Overrun() ? 0 : 1;
}

int32_t VQGReadMediaFormat(const uint8_t* bytes, int32_t size, VQMediaFormat* format)
{
    VQBitReader reader(bytes, size);
    return VQGReadMediaFormat(reader, format);
}

int32_t VQGWriteMediaFormat(VQBitWriter& writer, const VQMediaFormat& format)
{
    if (!writer.IsByteAligned())
        return 0;
    writer.WriteBytes(kFormatMagic, sizeof kFormatMagic);
    for (int i = 0; i < 3; ++i)
        writer.WriteMarkedBits(7, kVersionWritten);
    writer.WriteMarkedBits(7, format.flags & 0x7F);
    if (format.flags & kVQFormatHasVideo) {
        writeVideo(writer, format.video);
        if (!VQGWriteString(writer, format.video.configFlags, format.video.config.View()))
            return 0;
    }
    if (format.flags & kVQFormatHasAudio) {
        writeAudio(writer, format.audio);
        if (!VQGWriteString(writer, format.audio.configFlags, format.audio.config.View()))
            return 0;
    }
    if (!VQGWriteString(writer, format.flags, format.userData.View()))
        return 0;
    return writer.Overflow() ? 0 : 1;
}

int32_t VQGWriteMediaFormat(const VQMediaFormat& format, uint8_t* block, int32_t size)
{
    VQBitWriter writer(block, size);
    if (!VQGWriteMediaFormat(writer, format))
        return 0;
    return writer.ByteOffset();
}

// Each constant covers the fixed fields, the 4 bytes around a string and up to 3 characters of
// Base64 padding. Video takes 18 + 4 bytes plus its text: a config of one byte needs 26 as Base64,
// and the bound is 27 + 1 = 28. The sum is kept in 64 bits and capped at INT32_MAX.
int32_t VQGMediaFormatSize(const VQMediaFormat& format)
{
    int64_t size = (format.flags & kVQFormatHasAudio) ? 35 + base64Bound(format.audio.config.len) : 9;
    if (format.flags & kVQFormatHasVideo)
        size += 27 + base64Bound(format.video.config.len);
    size += 10 + base64Bound(format.userData.len);
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}
