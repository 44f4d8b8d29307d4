// Helpers of the AVS engine tests: reference data, access-unit splitting,
// picture checksums, and a bit writer for hand-built streams.
#pragma once

#include "avsdec/avsdec.h"

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> AvsTestReadFile(const std::string& path);
// Path of a file in tests/data/avs.
std::string AvsTestDataPath(const std::string& name);
// The md5 list of a NAME.expected.md5 file, in display order.
std::vector<std::string> AvsTestReadMd5List(const std::string& path);

// Access units: each begins with a sequence header or a picture header and
// holds the picture header and slices of one picture (plus any sequence
// header or other units in front of it).
struct AvsTestUnit {
    size_t offset;
    size_t length;
};
std::vector<AvsTestUnit> AvsTestSplitAccessUnits(const std::vector<uint8_t>& stream);

// The same stream with low_delay set: the flag in every sequence header and
// bbv_check_times (ue 0) in every picture header (profile 0x20 streams).
std::vector<uint8_t> AvsTestMakeLowDelay(const std::vector<uint8_t>& stream);

// md5 of a picture packed as planar 4:2:0 without padding.
std::string AvsTestPictureMd5(const AvsDecPicture& picture);
// Luma, Cb or Cr sample of a returned picture.
uint8_t AvsTestSample(const AvsDecPicture& picture, int plane, int x, int y);

// Decodes a stream access unit by access unit and then drains it; returns
// the md5 of every picture returned, in order.
std::vector<std::string> AvsTestDecodeMd5s(AvsDecContext* ctx, const std::vector<uint8_t>& stream);

// Most-significant-bit-first writer of AVS syntax into a growing buffer.
class AvsTestBitWriter {
public:
    void Bits(uint32_t value, int n);
    void Bit(int value) { Bits(uint32_t(value), 1); }
    // Exp-Golomb code of order k (ue(v) is order 0).
    void ExpGolomb(uint32_t value, int k);
    void Ue(uint32_t value) { ExpGolomb(value, 0); }
    void Se(int32_t value);
    // A 1 bit, then zeros to the byte boundary.
    void Stuffing();
    // Byte-aligned start code 00 00 01 code.
    void StartCode(uint8_t code);
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int used_ = 8; // bits used in the last byte
};

// Header fields of the hand-built test streams.
struct AvsTestSequence {
    int profile = 0x20;
    int progressive_sequence = 1;
    int width = 16;
    int height = 16;
    int low_delay = 1;
};
void AvsTestWriteSequenceHeader(AvsTestBitWriter& w, const AvsTestSequence& s);

struct AvsTestPicture {
    int type = 0; // 0 I, 1 P, 2 B
    int distance = 0;
    int progressive_frame = 1;
    int picture_structure = 1;
    int top_field_first = 1;
    int qp = 30;
    int picture_reference_flag = 1;
    int skip_mode_flag = 1;
    int loop_filter_disable = 0;
    // Profile 0x48 weighting-quantisation tail.
    int weighting_quant_flag = 0;
    int chroma_quant_param_disable = 1;
    int chroma_delta_cb = 0;
    int chroma_delta_cr = 0;
    int wq_param_index = 0;
    int wq_model = 0;
    int wq_deltas[6] = {};
};
// Writes the picture header unit (start code, fields, stuffing).
void AvsTestWritePictureHeader(AvsTestBitWriter& w, const AvsTestSequence& s,
                               const AvsTestPicture& p);
