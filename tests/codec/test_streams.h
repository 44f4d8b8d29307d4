// Small hand-built AVS and H.264 elementary streams for the parser tests.
#pragma once

#include "foundation/bit_writer.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void appendBytes(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        appendBytes(out, part);
    return out;
}

// Filler that holds no 00 00 01 prefix.
inline Bytes filler(int32_t size, uint8_t seed = 0x55)
{
    Bytes out(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i)
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7) | 0x80;
    return out;
}

inline Bytes writeBits(const std::vector<std::pair<int32_t, uint32_t>>& fields, int32_t bytes)
{
    Bytes out(static_cast<size_t>(bytes), 0);
    VQBitWriter writer(out.data(), bytes);
    for (const auto& [n, value] : fields)
        writer.WriteBits(n, value);
    out.resize(static_cast<size_t>(writer.BytesWritten()));
    return out;
}

// AVS sequence header for profile 0x20.
inline Bytes avsSequenceHeader(int32_t width, int32_t height, int32_t frameRateCode)
{
    return writeBits({{32, 0x1B0}, {8, 0x20}, {8, 0x40}, {1, 1}, {14, uint32_t(width)},
                      {14, uint32_t(height)}, {2, 1}, {3, 1}, {4, 1}, {4, uint32_t(frameRateCode)},
                      {18, 1000}, {1, 1}, {12, 0}, {1, 0}, {7, 0x7F}},
                     32);
}

// An AVS picture: picture header, first slice, filler. kind 'I', 'P' or 'B'.
inline Bytes avsPicture(char kind, int32_t fillerBytes = 20)
{
    Bytes header;
    if (kind == 'I')
        header = writeBits({{32, 0x1B3}, {16, 0xFFFF}, {8, 0xAA}}, 8);
    else
        header = writeBits({{32, 0x1B6}, {16, 0xFFFF}, {2, kind == 'P' ? 1u : 2u}, {6, 0x3F}}, 8);
    return concat({header, {0, 0, 1, 0x00}, filler(fillerBytes)});
}

// H.264 SPS of profile 66 for 1920 x 1080 (120 x 68 macroblocks, 4 rows of
// cropping at the bottom).
inline Bytes h264Sps()
{
    Bytes out(64, 0);
    VQBitWriter w(out.data(), 64);
    w.WriteBits(32, 0x00000167);
    w.WriteBits(8, 66);
    w.WriteBits(8, 0);
    w.WriteBits(8, 40);
    w.WriteUE(0); // seq_parameter_set_id
    w.WriteUE(0); // log2_max_frame_num_minus4
    w.WriteUE(0); // pic_order_cnt_type
    w.WriteUE(0); // log2_max_pic_order_cnt_lsb_minus4
    w.WriteUE(1); // max_num_ref_frames
    w.WriteBits(1, 0);
    w.WriteUE(119);
    w.WriteUE(67);
    w.WriteBits(1, 1); // frame_mbs_only
    w.WriteBits(1, 1); // direct_8x8
    w.WriteBits(1, 1); // frame_cropping
    w.WriteUE(0);
    w.WriteUE(0);
    w.WriteUE(0);
    w.WriteUE(4);
    w.WriteBits(1, 0); // vui
    w.WriteBits(1, 1); // stop bit
    out.resize(static_cast<size_t>(w.BytesWritten()));
    return out;
}

inline Bytes h264Nal(uint8_t header, const Bytes& body)
{
    return concat({{0, 0, 1, header}, body});
}

inline Bytes h264Pps()
{
    return h264Nal(0x68, {0xCE, 0x38, 0x80});
}

inline Bytes h264Sei()
{
    return h264Nal(0x06, {0x05, 0x81, 0x80});
}

inline Bytes h264Aud()
{
    return h264Nal(0x09, {0xF0});
}

// A slice NAL unit: kind 'I' (IDR), 'i' (non-IDR I), 'P' or 'B'; firstMb is
// first_mb_in_slice.
inline Bytes h264Slice(char kind, uint32_t firstMb = 0, int32_t fillerBytes = 12)
{
    const uint8_t header = kind == 'I' ? 0x65 : (kind == 'B' ? 0x01 : 0x41);
    const uint32_t sliceType = kind == 'P' ? 5 : (kind == 'B' ? 6 : 7);
    Bytes body(8, 0);
    VQBitWriter w(body.data(), 8);
    w.WriteUE(firstMb);
    w.WriteUE(sliceType);
    w.WriteBits(1, 1);
    body.resize(static_cast<size_t>(w.BytesWritten()));
    return concat({{0, 0, 1, header}, body, filler(fillerBytes)});
}
