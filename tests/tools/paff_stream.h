// H.264 streams written bit by bit for what libx264 does not write: field
// coding (PAFF; libx264 codes interlaced video only as frames), 16x32 frames
// of two fields of one I_PCM macroblock each, every field its own access
// unit behind a delimiter, the first field of the first frame an IDR
// picture, each field a brightness of its own so that a wrongly paired field
// shows in the pictures; and a 16x16 frame stream that switches between
// several PPS ids, one of them sent only in the middle of the stream.
#pragma once

#include "foundation/bit_writer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paff {

// A NAL unit from its header byte and payload bits (emulation prevention
// added), behind a 4-byte start code.
inline std::vector<uint8_t> nal(uint8_t header, const std::vector<uint8_t>& rbsp)
{
    std::vector<uint8_t> out = {0, 0, 0, 1, header};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

inline void finish(VQBitWriter& w, std::vector<uint8_t>* bytes)
{
    w.WriteBits(1, 1); // rbsp_stop_one_bit
    while (!w.IsByteAligned())
        w.WriteBits(1, 0);
    bytes->resize(static_cast<size_t>(w.BytesWritten()));
}

inline std::vector<uint8_t> sps(bool fields = true)
{
    std::vector<uint8_t> b(32, 0);
    VQBitWriter w(b.data(), 32);
    w.WriteBits(8, 77); // main profile
    w.WriteBits(8, 0);
    w.WriteBits(8, 30);
    w.WriteUE(0); // seq_parameter_set_id
    w.WriteUE(0); // log2_max_frame_num_minus4
    w.WriteUE(0); // pic_order_cnt_type
    w.WriteUE(0); // log2_max_pic_order_cnt_lsb_minus4
    w.WriteUE(2); // max_num_ref_frames
    w.WriteBits(1, 0);
    w.WriteUE(0); // one macroblock wide
    w.WriteUE(0); // one map unit (a field macroblock when fields) high
    w.WriteBits(1, fields ? 0 : 1); // frame_mbs_only_flag
    if (fields)
        w.WriteBits(1, 0); // mb_adaptive_frame_field_flag
    w.WriteBits(1, 1); // direct_8x8_inference_flag
    w.WriteBits(1, 0); // frame_cropping_flag
    w.WriteBits(1, 1); // vui_parameters_present_flag
    w.WriteBits(4, 0); // no aspect ratio, overscan, signal type, chroma location
    w.WriteBits(1, 1); // timing_info_present_flag: 25 frames a second
    w.WriteBits(32, 1);
    w.WriteBits(32, 50);
    w.WriteBits(1, 1);
    w.WriteBits(3, 0); // no HRD, no pic_struct
    w.WriteBits(1, 1); // bitstream_restriction_flag
    w.WriteBits(1, 1);
    w.WriteUE(0);
    w.WriteUE(0);
    w.WriteUE(16);
    w.WriteUE(16);
    w.WriteUE(0); // max_num_reorder_frames: intra pictures in display order
    w.WriteUE(2); // max_dec_frame_buffering
    finish(w, &b);
    return nal(0x67, b);
}

inline std::vector<uint8_t> pps(uint32_t id = 0)
{
    std::vector<uint8_t> b(32, 0);
    VQBitWriter w(b.data(), 32);
    w.WriteUE(id); // pic_parameter_set_id
    w.WriteUE(0); // seq_parameter_set_id
    w.WriteBits(1, 0); // CAVLC
    w.WriteBits(1, 0); // bottom_field_pic_order_in_frame_present
    w.WriteUE(0); // one slice group
    w.WriteUE(0); // num_ref_idx_l0_default_active_minus1
    w.WriteUE(0);
    w.WriteBits(1, 0); // weighted_pred
    w.WriteBits(2, 0);
    w.WriteSE(static_cast<int32_t>(id)); // pic_init_qp_minus26: each id its own set
    w.WriteSE(0);
    w.WriteSE(0); // chroma_qp_index_offset
    w.WriteBits(1, 1); // deblocking_filter_control_present
    w.WriteBits(1, 0);
    w.WriteBits(1, 0);
    finish(w, &b);
    return nal(0x68, b);
}

// An I slice of one I_PCM macroblock: field `bottom` of frame `frame`, or
// with field -1 the whole frame (of a frame-coded stream).
inline std::vector<uint8_t> field(uint32_t frame, int32_t bottom, bool idr, uint32_t ppsId = 0)
{
    std::vector<uint8_t> b(512, 0);
    VQBitWriter w(b.data(), 512);
    w.WriteUE(0); // first_mb_in_slice
    w.WriteUE(7); // I, all slices of the picture
    w.WriteUE(ppsId);
    w.WriteBits(4, frame % 16); // frame_num
    if (bottom >= 0) {
        w.WriteBits(1, 1); // field_pic_flag
        w.WriteBits(1, static_cast<uint32_t>(bottom));
    }
    if (idr)
        w.WriteUE(0); // idr_pic_id
    w.WriteBits(4, (2 * frame + (bottom > 0 ? 1 : 0)) % 16); // pic_order_cnt_lsb
    if (idr) {
        w.WriteBits(1, 0); // no_output_of_prior_pics
        w.WriteBits(1, 0); // long_term_reference
    } else {
        w.WriteBits(1, 0); // adaptive_ref_pic_marking_mode
    }
    w.WriteSE(0); // slice_qp_delta
    w.WriteUE(1); // disable_deblocking_filter_idc
    w.WriteUE(25); // mb_type I_PCM
    while (!w.IsByteAligned())
        w.WriteBits(1, 0);
    const uint32_t luma = (bottom > 0 ? 150 : 50) + 9 * (frame % 9);
    for (int i = 0; i < 256; ++i)
        w.WriteBits(8, luma + (i % 16));
    for (int i = 0; i < 128; ++i)
        w.WriteBits(8, i < 64 ? 100 + frame : 160 - frame);
    finish(w, &b);
    return nal(idr ? 0x65 : 0x61, b);
}

inline std::vector<uint8_t> aud()
{
    return {0, 0, 0, 1, 0x09, 0xF0};
}

// A P frame of a frame-coded stream whose one macroblock is skipped (a copy
// of the frame before).
inline std::vector<uint8_t> skippedFrame(uint32_t frame, uint32_t ppsId)
{
    std::vector<uint8_t> b(32, 0);
    VQBitWriter w(b.data(), 32);
    w.WriteUE(0); // first_mb_in_slice
    w.WriteUE(5); // P, all slices of the picture
    w.WriteUE(ppsId);
    w.WriteBits(4, frame % 16); // frame_num
    w.WriteBits(4, (2 * frame) % 16); // pic_order_cnt_lsb
    w.WriteBits(1, 0); // num_ref_idx_active_override
    w.WriteBits(1, 0); // ref_pic_list_modification_flag_l0
    w.WriteBits(1, 0); // adaptive_ref_pic_marking_mode
    w.WriteSE(0); // slice_qp_delta
    w.WriteUE(1); // disable_deblocking_filter_idc
    w.WriteUE(1); // mb_skip_run: the one macroblock
    finish(w, &b);
    return nal(0x41, b);
}

// Frames using PPS 0, 1 and 2 (each id its own quantiser, so they differ);
// PPS 2 first arrives in the middle, in front of a P frame.
inline std::vector<uint8_t> multiPpsStream()
{
    std::vector<uint8_t> out;
    auto add = [&out](const std::vector<uint8_t>& unit) { out.insert(out.end(), unit.begin(), unit.end()); };
    add(aud());
    add(sps(false));
    add(pps(0));
    add(pps(1));
    add(field(0, -1, true, 0));
    add(aud());
    add(skippedFrame(1, 1));
    add(aud());
    add(field(2, -1, false, 1));
    add(aud());
    add(pps(2));
    add(skippedFrame(3, 2));
    add(aud());
    add(skippedFrame(4, 0));
    add(aud());
    add(field(5, -1, false, 2));
    add(aud());
    add(skippedFrame(6, 1));
    return out;
}

// frames frames, each two fields in the order given (bottom first when
// bottomFirst), the headers before the first.
inline std::vector<uint8_t> stream(uint32_t frames, bool bottomFirst)
{
    std::vector<uint8_t> out = aud();
    for (const auto& unit : {sps(), pps()})
        out.insert(out.end(), unit.begin(), unit.end());
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t k = 0; k < 2; ++k) {
            if (f > 0 || k > 0) {
                const auto delimiter = aud();
                out.insert(out.end(), delimiter.begin(), delimiter.end());
            }
            const int32_t bottom = static_cast<int32_t>(bottomFirst ? 1 - k : k);
            const auto unit = field(f, bottom, f == 0 && k == 0);
            out.insert(out.end(), unit.begin(), unit.end());
        }
    }
    return out;
}

} // namespace paff
