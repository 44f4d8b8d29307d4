// The display order of H.264 pictures stored in decoding order (AVI keeps no
// presentation times): picture order counts from the sequence parameter set
// and each picture's first slice header.
#pragma once

#include <cstdint>

// The SPS fields a slice header's picture order count depends on.
struct VQH264OrderFields {
    uint32_t log2MaxFrameNum = 0;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsb = 0;
    uint32_t frameMbsOnly = 1;
    uint32_t separateColourPlane = 0;
    bool valid = false;
};

// One picture as far as ordering is concerned.
struct VQH264PictureOrder {
    bool idr = false;
    bool reference = false; // nal_ref_idc != 0
    bool field = false;     // a field picture (not ordered here)
    uint32_t pocLsb = 0;
};

// Walks the Annex B NAL units of one access unit (start codes 00 00 01):
// an SPS updates *fields; the first slice fills *picture. 1 when a slice of
// a frame was read with the fields known; 0 otherwise (no slice, a field, or
// bytes that end inside the header).
int32_t ReadH264PictureOrder(const uint8_t* bytes, int32_t length, VQH264OrderFields* fields,
                             VQH264PictureOrder* picture);

// Picture order counts with picture order count type 0: the lsb of each
// picture extended by the most significant part, which restarts at IDR
// pictures and follows the last reference picture.
class VQH264PocCounter {
public:
    // The picture's count within its IDR period.
    int64_t Next(const VQH264PictureOrder& picture, uint32_t log2MaxPocLsb);

private:
    int64_t prevMsb_ = 0;
    uint32_t prevLsb_ = 0;
};
