// The AVS video decoder engine: plain functions on an opaque context that
// turn AVS1-P2 elementary-stream access units into planar 4:2:0 pictures.
#pragma once

#include <cstddef>
#include <cstdint>

struct AvsDecContext;

// A decoded picture, filled by the engine; the caller owns the record. The
// planes point into the engine's picture stores and stay valid until the
// next call into the same context.
struct AvsDecPicture {
    int32_t width = 0;          // display width (horizontal_size)
    int32_t height = 0;         // display height (vertical_size)
    uint8_t* plane_y = nullptr;
    uint8_t* plane_cb = nullptr;
    uint8_t* plane_cr = nullptr;
    intptr_t reserved0 = 0;     // not written by the engine
    int32_t stride_y = 0;
    int32_t stride_cb = 0;
    int32_t stride_cr = 0;
    int32_t reserved1 = 0;      // not written by the engine
    int32_t picture_type = 0;   // 0 I, 1 P, 2 B
    int32_t bit_rate = 0;       // units of 400 bit/s; written by decode calls only
    int32_t picture_structure = 1; // 1 frame picture, 0 coded as two fields
    int32_t top_field_first = 0;
    int32_t picture_distance = 0;
    // Opaque caller value: written by the caller before each decode call,
    // stored with the picture whose header that call parses, and written
    // back (with its copy) when that picture is returned.
    int64_t timestamp = 0;
    int64_t timestamp2 = 0;
};

// Results: 0 success, -1 failure (or, for AvsDecDecode, no picture).
constexpr int kAvsOk = 0;
constexpr int kAvsFail = -1;

// Allocates a context; fills the process-wide tables on the first call.
int AvsDecCreate(AvsDecContext** ctx);

// Decodes the units of one buffer (normally one access unit). A null data
// pointer or zero length is a drain call that returns the held anchor
// picture. Sets *got_picture to 1 when *picture was filled.
int AvsDecDecode(AvsDecContext* ctx, const uint8_t* data, size_t length, int* got_picture,
                 AvsDecPicture* picture);

// Forgets references and held pictures; the sequence and the stores stay.
int AvsDecReset(AvsDecContext* ctx);

// Frees the context and everything it owns; null is ignored.
void AvsDecDestroy(AvsDecContext* ctx);

// Loop-filter policy (the context's loop_filter_skip): 0 filter every
// picture, 1 skip B pictures, 2 filter I pictures only, 3 and above never.
int AvsDecSetLoopFilterSkip(AvsDecContext* ctx, int loop_filter_skip);

// Threads: 1 decodes every picture on the calling thread (the default); 2 or
// more decode B pictures that follow one another between the same anchors on
// two worker threads together. The pictures, their order and their records
// are those of one thread, each handed out one decode call later (drain calls
// hand out the rest, then the held anchor once). Joins the workers when set
// back to 1.
int AvsDecSetThreads(AvsDecContext* ctx, int threads);
