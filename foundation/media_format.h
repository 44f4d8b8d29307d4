// The description of a source's streams. Splitters and demuxers fill one, the
// player keeps a copy, VQG files store it in their packets.
#pragma once

#include "foundation/vq_data.h"

#include <cstdint>

constexpr uint32_t kVQFormatUserDataBase64 = 1;
constexpr uint32_t kVQFormatHasVideo = 2;
constexpr uint32_t kVQFormatHasAudio = 4;

struct VQAudioFormat {
    int32_t sampleFormat = 0; // 0 unsigned 8-bit, 1 signed 16-bit
    int32_t channelLayout = 0; // FFmpeg mask: 3 stereo, 4 mono
    int32_t sampleRate = 0;
    VQBuffer config;
    uint32_t configFlags = 1;
    uint32_t codec = 0;
    int32_t reserved = 0;
};

struct VQVideoFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t reserved = -1;
    VQBuffer config;
    uint32_t configFlags = 1;
    uint32_t codec = 0;
    int32_t reserved7 = 0;
    int32_t rateMode = 0; // 2: the rate below is declared and paces the player
    int32_t rateNumerator = 0;
    int32_t rateDenominator = 0;
    int32_t frameDuration = 0;
    // Degrees clockwise the pictures are turned for display (0, 90, 180 or
    // 270): decoders hand them out turned.
    int32_t rotation = 0;
};

struct VQMediaFormat {
    VQBuffer userData;
    uint32_t flags = 1;
    uint8_t version[4] = {1, 1, 1, 0};
    VQAudioFormat audio;
    VQVideoFormat video;

    VQMediaFormat() = default;
    VQMediaFormat(const VQMediaFormat&) = delete;
    VQMediaFormat& operator=(const VQMediaFormat&) = delete;
};

void CopyFormat(VQMediaFormat* destination, const VQMediaFormat& source);

// The stream parts CopyFormat carries: the audio part's sampleFormat,
// channelLayout, sampleRate, config and codec; the video part's width,
// height, reserved, config, codec, rate fields, frameDuration and rotation. A config
// that cannot be copied is left empty.
void CopyAudioPart(VQAudioFormat* destination, const VQAudioFormat& source);
void CopyVideoPart(VQVideoFormat* destination, const VQVideoFormat& source);

// The bits of CompareFormat's change mask.
constexpr int32_t kVQFormatChangeNone = 0;
constexpr int32_t kVQFormatChangeVideo = 1 << 0;
constexpr int32_t kVQFormatChangeAudio = 1 << 1;
constexpr int32_t kVQFormatChangeAll = kVQFormatChangeVideo | kVQFormatChangeAudio;

// Change mask: kVQFormatChangeNone with no current format; kVQFormatChangeAll
// when version or user data differ; else kVQFormatChangeVideo when the video
// parts differ and kVQFormatChangeAudio when the audio parts differ.
int32_t CompareFormat(const VQMediaFormat* current, const VQMediaFormat& incoming);

// The channel layout (FFmpeg's default channel mask) of a channel count;
// stereo for a count of 0 (not declared) or one beyond eight channels.
int32_t VQChannelLayoutOfCount(uint32_t channels);

// rateDenominator * 1000 / rateNumerator when both are non-zero, else 0.
int32_t VQFrameDurationFromRate(int32_t numerator, int32_t denominator);
