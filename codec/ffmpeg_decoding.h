// What the FFmpeg audio and video decoders share: the check that the
// decoding entry points are bound, the lookup of a decoder, and the codec
// context, packet and frame that a decoding state owns.
#pragma once

#include <cstdint>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// The send/receive decoding entry points are all bound.
bool FFmpegDecodingBound();

// FFmpeg's decoder for an FFmpeg codec identifier; null for 0 or none.
const AVCodec* FindFFmpegDecoder(int32_t codecId);

// Frees a context made by avcodec_alloc_context3 (only closes it where
// avcodec_free_context is not bound) and nulls the pointer.
void FreeCodecContext(AVCodecContext** context);

// The context, packet and frame of one decoding state, made together by
// Allocate and freed together by the destructor.
struct VQFFDecoderHandles {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    VQFFDecoderHandles() = default;
    ~VQFFDecoderHandles();
    VQFFDecoderHandles(const VQFFDecoderHandles&) = delete;
    VQFFDecoderHandles& operator=(const VQFFDecoderHandles&) = delete;

    // Allocates all three for codec; false when any of them failed (what was
    // made is still freed by the destructor).
    bool Allocate(const AVCodec* codec);
};
