// A small MPEG-2 video stream of field pictures, which the ffmpeg tool
// cannot encode: groups of pictures I P B B P B B (stored order), the key
// frame an intra-coded top field (flat, its own grey and colour per group and
// slice) and a predicted bottom field copied from it, as broadcast encoders
// send them; the P and B frames copy the picture before them.
#pragma once

#include <cstdint>
#include <vector>

namespace fixture {

class Mpeg2BitWriter {
public:
    void Put(uint32_t value, int bits)
    {
        for (int b = bits - 1; b >= 0; --b) {
            current_ = uint8_t((current_ << 1) | ((value >> b) & 1));
            if (++used_ == 8)
                flush();
        }
    }
    // Zero bits up to the next byte, then a start code.
    void StartCode(uint8_t code)
    {
        Align();
        bytes.insert(bytes.end(), {0x00, 0x00, 0x01, code});
    }
    void Align()
    {
        while (used_ != 0)
            Put(0, 1);
    }
    std::vector<uint8_t> bytes;

private:
    void flush()
    {
        bytes.push_back(current_);
        current_ = 0;
        used_ = 0;
    }
    uint8_t current_ = 0;
    int used_ = 0;
};

// width and height multiples of 16 and 32; 7 frames per group at 25 per
// second.
inline std::vector<uint8_t> Mpeg2FieldStream(int width, int height, int groups)
{
    Mpeg2BitWriter w;
    auto dcSize = [](int diff) {
        int size = 0;
        for (int a = diff < 0 ? -diff : diff; a > 0; a >>= 1)
            ++size;
        return size;
    };
    // dct_dc_size VLCs for luma and chroma, sizes 0..8.
    static const struct {
        uint32_t code;
        int bits;
    } kLuma[] = {{4, 3}, {0, 2}, {1, 2}, {5, 3}, {6, 3}, {14, 4}, {30, 5}, {62, 6}, {126, 7}},
      kChroma[] = {{0, 2}, {1, 2}, {2, 2}, {6, 3}, {14, 4}, {30, 5}, {62, 6}, {126, 7}, {254, 8}};
    auto intraBlock = [&](int diff, bool chroma) {
        const int size = dcSize(diff);
        const auto& vlc = chroma ? kChroma[size] : kLuma[size];
        w.Put(vlc.code, vlc.bits);
        if (size > 0)
            w.Put(uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
        w.Put(2, 2); // end of block
    };
    const int columns = width / 16;
    const int rows = height / 32; // macroblock rows of one field
    static const struct {
        char type;
        int temporalReference;
    } kGroup[] = {{'I', 0}, {'P', 3}, {'B', 1}, {'B', 2}, {'P', 6}, {'B', 4}, {'B', 5}};
    for (int f = 0; f < groups; ++f) {
      for (const auto& picture : kGroup) {
        if (picture.type == 'I') {
        w.StartCode(0xB3); // sequence header
        w.Put(uint32_t(width), 12);
        w.Put(uint32_t(height), 12);
        w.Put(1, 4); // square pixels
        w.Put(3, 4); // 25 frames per second
        w.Put(5000, 18);
        w.Put(1, 1);
        w.Put(112, 10);
        w.Put(0, 3); // not constrained, default matrices
        w.StartCode(0xB5); // sequence extension
        w.Put(1, 4);
        w.Put(0x48, 8); // main profile, main level
        w.Put(0, 1); // interlaced sequence
        w.Put(1, 2); // 4:2:0
        w.Put(0, 4);
        w.Put(0, 12);
        w.Put(1, 1);
        w.Put(0, 8);
        w.Put(0, 1);
        w.Put(0, 7);
        w.StartCode(0xB8); // group of pictures
        w.Put(0, 12); // drop frame, hours, minutes
        w.Put(1, 1); // marker inside the time code
        w.Put(0, 12); // seconds, pictures
        w.Put(1, 1); // closed
        w.Put(0, 1);
        }
        for (int field = 0; field < 2; ++field) {
            const bool intra = field == 0 && picture.type == 'I';
            const bool bidir = picture.type == 'B';
            w.StartCode(0x00); // picture header
            w.Put(uint32_t(picture.temporalReference), 10);
            w.Put(intra ? 1 : bidir ? 3 : 2, 3);
            w.Put(0xFFFF, 16);
            if (!intra)
                w.Put(7, 4); // full_pel_forward_vector 0, forward_f_code 7
            if (bidir)
                w.Put(7, 4); // and backward
            w.Put(0, 1);
            w.StartCode(0xB5); // picture coding extension
            w.Put(8, 4);
            w.Put(intra ? 0xFF : 0x11, 8); // forward f_codes
            w.Put(bidir ? 0x11 : 0xFF, 8); // backward f_codes
            w.Put(0, 2); // intra DC precision 8 bits
            w.Put(uint32_t(field + 1), 2); // top field, then bottom field
            w.Put(0, 1); // top_field_first (0 in field pictures)
            w.Put(0, 1); // frame_pred_frame_dct
            w.Put(0, 5); // concealment .. repeat_first_field
            w.Put(0, 1); // chroma_420_type
            w.Put(0, 1); // progressive_frame
            w.Put(0, 1); // composite_display_flag
            for (int row = 0; row < rows; ++row) {
                w.StartCode(uint8_t(row + 1));
                w.Put(8, 5); // quantiser scale code
                w.Put(0, 1);
                for (int column = 0; column < columns; ++column) {
                    w.Put(1, 1); // address increment 1
                    if (intra) {
                        w.Put(1, 1); // intra
                        // The predictors start at 128 in each slice.
                        const int first = column == 0;
                        const int y = 40 + (f * 37 + row * 50) % 170;
                        for (int b = 0; b < 4; ++b)
                            intraBlock(first && b == 0 ? y - 128 : 0, false);
                        intraBlock(first ? (f * 23) % 60 - 30 : 0, true);
                        intraBlock(first ? 30 - (f * 11) % 60 : 0, true);
                    } else {
                        w.Put(bidir ? 2 : 1, bidir ? 4 : 3); // forward motion, not coded
                        w.Put(1, 2); // field prediction
                        w.Put(0, 1); // from the top field
                        w.Put(1, 1); // motion code 0, horizontal
                        w.Put(1, 1); // and vertical
                    }
                }
            }
        }
      }
    }
    w.StartCode(0xB7); // sequence end
    return w.bytes;
}

} // namespace fixture
