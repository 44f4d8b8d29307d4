// Fixed-point conversion routines, one per pair of source and destination
// format, built at compile time from a reader per source format and a writer
// per destination format.
#include "codec/convert_fallback.h"

#include "codec/pixel_format.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace {

// Converts pictures between pixel formats one pixel at a time, without scaling.
// ConvertImageFallback looks up a routine in a compile-time table indexed by source and
// destination format; each routine is convertWith built for one Reader, which fetches a pixel, and
// one Writer, which stores a row. Writers fetch pixels through lumaOf, yuvOf or rgbOf, which
// choose the colour conversion from the Reader's kSpace. A new format therefore needs a Reader, a
// Writer and an entry in both maps, and the existing ones stay as they are. No state is kept
// between calls.
enum class Space { Yuv, Rgb, Gray };

// Saturates where a bare cast would wrap: 300 gives 255, not 44.
inline uint8_t clampByte(int value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

inline uint8_t lumaFromRgb(int r, int g, int b)
{
    // The weights are scaled by 16384 and 8192 rounds to nearest. They add up to 14075, so white
    // (255, 255, 255) gives 219, and black gives 0.
    return clampByte((4211 * r + 8258 * g + 1606 * b + 8192) >> 14);
}

inline VQColor3 yuvFromRgb(int r, int g, int b)
{
    // 2097152 is 128 * 16384, the chroma midpoint. The weights of each chroma row cancel out to 0
    // or 1, so any gray gives 128 for both, while pure blue 255 gives a Cb of 239.
    return {lumaFromRgb(r, g, b), clampByte((-2425 * r - 4768 * g + 7193 * b + 2097152) >> 14),
            clampByte((7193 * r - 6029 * g - 1163 * b + 2097152) >> 14)};
}

inline VQColor3 rgbFromYuv(int y, int cb, int cr)
{
    // 19071 / 16384 is about 1.164 and stretches luma back to the full range: 219 with neutral
    // chroma gives 254, and 220 already clamps to 255.
    const int l = 19071 * y + 128;
    const int u = cb - 128;
    const int v = cr - 128;
    // A sum can be negative, as with y = 0 and cr = 0; the shift keeps the sign and clampByte
    // turns the result into 0.
    return {clampByte((l + 26149 * v) >> 14), clampByte((l - 6406 * u - 13320 * v) >> 14),
            clampByte((l + 33063 * u) >> 14)};
}

inline const uint8_t* rowOf(const uint8_t* plane, int32_t stride, int row)
{
    // The offset is computed in ptrdiff_t, so a large picture does not overflow int and a negative
    // stride steps backwards.
    return plane + static_cast<ptrdiff_t>(stride) * row;
}

inline uint8_t* rowOf(uint8_t* plane, int32_t stride, int row)
{
    return plane + static_cast<ptrdiff_t>(stride) * row;
}

// Readers: luma(x, row) for YUV and gray sources, yuv(x, row) for YUV
// sources, rgb(x, row) for RGB sources.

struct I420Reader {
    static constexpr Space kSpace = Space::Yuv;
    static constexpr int kPlanes = 3;
    const VQImage& im;
    uint8_t luma(int x, int row) const { return rowOf(im.plane[0], im.stride[0], row)[x]; }
    VQColor3 yuv(int x, int row) const
    {
        // Four pixels share one chroma sample: (2, 2), (3, 2), (2, 3) and (3, 3) all read column 1
        // of row 1.
        return {luma(x, row), rowOf(im.plane[1], im.stride[1], row / 2)[x / 2],
                rowOf(im.plane[2], im.stride[2], row / 2)[x / 2]};
    }
};

struct YUY2Reader {
    static constexpr Space kSpace = Space::Yuv;
    static constexpr int kPlanes = 1;
    const VQImage& im;
    uint8_t luma(int x, int row) const
    {
        // Two pixels take four bytes: Y, Cb, Y, Cr. Pixel 5 is the second of pair 2, so its luma
        // is at byte 2 * 4 + 2 = 10.
        return rowOf(im.plane[0], im.stride[0], row)[(x / 2) * 4 + (x & 1) * 2];
    }
    VQColor3 yuv(int x, int row) const
    {
        const uint8_t* pair = rowOf(im.plane[0], im.stride[0], row) + (x / 2) * 4;
        // Both pixels of a pair return the same Cb and Cr, bytes 1 and 3.
        return {pair[(x & 1) * 2], pair[1], pair[3]};
    }
};

struct YUV444Reader {
    static constexpr Space kSpace = Space::Yuv;
    static constexpr int kPlanes = 3;
    const VQImage& im;
    uint8_t luma(int x, int row) const { return rowOf(im.plane[0], im.stride[0], row)[x]; }
    VQColor3 yuv(int x, int row) const
    {
        return {luma(x, row), rowOf(im.plane[1], im.stride[1], row)[x],
                rowOf(im.plane[2], im.stride[2], row)[x]};
    }
};

struct NV12Reader {
    static constexpr Space kSpace = Space::Yuv;
    static constexpr int kPlanes = 2;
    const VQImage& im;
    uint8_t luma(int x, int row) const { return rowOf(im.plane[0], im.stride[0], row)[x]; }
    VQColor3 yuv(int x, int row) const
    {
        // Cb and Cr alternate in plane 1 at half the rows. Pixel 5 of row 3 reads bytes 4 and 5 of
        // chroma row 1.
        const uint8_t* pair = rowOf(im.plane[1], im.stride[1], row / 2) + (x / 2) * 2;
        return {luma(x, row), pair[0], pair[1]};
    }
};

struct GRAY8Reader {
    // Has no yuv(): yuvOf and rgbOf handle gray themselves and call only luma().
    static constexpr Space kSpace = Space::Gray;
    static constexpr int kPlanes = 1;
    const VQImage& im;
    uint8_t luma(int x, int row) const { return rowOf(im.plane[0], im.stride[0], row)[x]; }
};

// BGR24 (kBytes 3) and BGR32 (kBytes 4, the fourth byte ignored).
template <int kBytes>
struct BGRReader {
    static constexpr Space kSpace = Space::Rgb;
    static constexpr int kPlanes = 1;
    const VQImage& im;
    VQColor3 rgb(int x, int row) const
    {
        const uint8_t* p = rowOf(im.plane[0], im.stride[0], row) + kBytes * x;
        // Memory holds B, G, R, while VQColor3 carries R in c0, so the order is turned round here
        // and again in BGRWriter.
        return {p[2], p[1], p[0]};
    }
};

struct RGBPReader {
    static constexpr Space kSpace = Space::Rgb;
    static constexpr int kPlanes = 3;
    const VQImage& im;
    VQColor3 rgb(int x, int row) const
    {
        return {rowOf(im.plane[0], im.stride[0], row)[x], rowOf(im.plane[1], im.stride[1], row)[x],
                rowOf(im.plane[2], im.stride[2], row)[x]};
    }
};

// A source pixel in the colour space a writer needs.

template <typename Reader>
inline uint8_t lumaOf(const Reader& src, int x, int row)
{
    // Must stay if constexpr: RGB readers have no luma() and the others no rgb(), so the branch
    // not taken would fail to compile.
    if constexpr (Reader::kSpace == Space::Rgb) {
        const VQColor3 c = src.rgb(x, row);
        return lumaFromRgb(c.c0, c.c1, c.c2);
    } else {
        return src.luma(x, row);
    }
}

template <typename Reader>
inline VQColor3 yuvOf(const Reader& src, int x, int row)
{
    if constexpr (Reader::kSpace == Space::Yuv) {
        return src.yuv(x, row);
    } else if constexpr (Reader::kSpace == Space::Gray) {
        // 128 is neutral chroma, so rgbFromYuv turns such a pixel into equal R, G and B.
        return {src.luma(x, row), 128, 128};
    } else {
        const VQColor3 c = src.rgb(x, row);
        return yuvFromRgb(c.c0, c.c1, c.c2);
    }
}

template <typename Reader>
inline VQColor3 rgbOf(const Reader& src, int x, int row)
{
    if constexpr (Reader::kSpace == Space::Rgb) {
        return src.rgb(x, row);
    } else if constexpr (Reader::kSpace == Space::Gray) {
        // Gray goes to the three channels unscaled: 100 stays 100, whereas a YUV pixel with luma
        // 100 and neutral chroma becomes 116.
        const uint8_t g = src.luma(x, row);
        return {g, g, g};
    } else {
        const VQColor3 c = src.yuv(x, row);
        return rgbFromYuv(c.c0, c.c1, c.c2);
    }
}

// Writers: writeRow(source, source row, destination row, width). Chroma of a
// subsampled destination is written from the block's top-left pixel.

// The luma of one source row into a row of 8-bit samples.
template <typename Reader>
inline void writeLumaRow(const Reader& src, int row, uint8_t* y, int width)
{
    for (int x = 0; x < width; ++x)
        y[x] = lumaOf(src, x, row);
}

struct I420Writer {
    static constexpr int kPlanes = 3;
    VQImage& im;
    template <typename Reader>
    void writeRow(const Reader& src, int row, int out, int width) const
    {
        writeLumaRow(src, row, rowOf(im.plane[0], im.stride[0], out), width);
        // Chroma is written on even destination rows only. The test uses out, not row, because
        // flipping can change parity: at height 4, destination row 2 is filled from source row 1,
        // which then supplies its chroma too.
        if (out & 1)
            return;
        uint8_t* cb = rowOf(im.plane[1], im.stride[1], out / 2);
        uint8_t* cr = rowOf(im.plane[2], im.stride[2], out / 2);
        // An odd width rounds up: width 5 visits x = 0, 2 and 4 and writes three samples to each
        // chroma row.
        for (int x = 0; x < width; x += 2) {
            const VQColor3 c = yuvOf(src, x, row);
            cb[x / 2] = c.c1;
            cr[x / 2] = c.c2;
        }
    }
};

struct YUY2Writer {
    static constexpr int kPlanes = 1;
    VQImage& im;
    template <typename Reader>
    void writeRow(const Reader& src, int row, int out, int width) const
    {
        uint8_t* p = rowOf(im.plane[0], im.stride[0], out);
        // Whole four-byte groups are written, so a row of width 5 takes 12 bytes.
        for (int x = 0; x < width; x += 2, p += 4) {
            const VQColor3 c = yuvOf(src, x, row);
            p[0] = c.c0;
            p[1] = c.c1;
            // With an odd width the last group has no second pixel. Repeating the first luma
            // avoids reading the source beyond the width.
            p[2] = x + 1 < width ? lumaOf(src, x + 1, row) : c.c0;
            p[3] = c.c2;
        }
    }
};

struct YUV444Writer {
    static constexpr int kPlanes = 3;
    VQImage& im;
    template <typename Reader>
    void writeRow(const Reader& src, int row, int out, int width) const
    {
        uint8_t* y = rowOf(im.plane[0], im.stride[0], out);
        uint8_t* cb = rowOf(im.plane[1], im.stride[1], out);
        uint8_t* cr = rowOf(im.plane[2], im.stride[2], out);
        for (int x = 0; x < width; ++x) {
            const VQColor3 c = yuvOf(src, x, row);
            y[x] = c.c0;
            cb[x] = c.c1;
            cr[x] = c.c2;
        }
    }
};

struct NV12Writer {
    static constexpr int kPlanes = 2;
    VQImage& im;
    template <typename Reader>
    void writeRow(const Reader& src, int row, int out, int width) const
    {
        writeLumaRow(src, row, rowOf(im.plane[0], im.stride[0], out), width);
        // As in I420Writer, the parity of the destination row decides, so each chroma row is
        // written once.
        if (out & 1)
            return;
        uint8_t* pairs = rowOf(im.plane[1], im.stride[1], out / 2);
        // x is even, so it is also the byte offset of its pair. Width 5 ends with bytes 4 and 5,
        // so the chroma row needs one byte more than the width.
        for (int x = 0; x < width; x += 2) {
            const VQColor3 c = yuvOf(src, x, row);
            pairs[x] = c.c1;
            pairs[x + 1] = c.c2;
        }
    }
};

struct GRAY8Writer {
    static constexpr int kPlanes = 1;
    VQImage& im;
    template <typename Reader>
    void writeRow(const Reader& src, int row, int out, int width) const
    {
        writeLumaRow(src, row, rowOf(im.plane[0], im.stride[0], out), width);
    }
};

template <int kBytes>
struct BGRWriter {
    static constexpr int kPlanes = 1;
    VQImage& im;
    template <typename Reader>
    void writeRow(const Reader& src, int row, int out, int width) const
    {
        uint8_t* p = rowOf(im.plane[0], im.stride[0], out);
        for (int x = 0; x < width; ++x, p += kBytes) {
            const VQColor3 c = rgbOf(src, x, row);
            p[0] = c.c2;
            p[1] = c.c1;
            p[2] = c.c0;
            // The fourth byte is set to a fixed 0 so that it never keeps old memory contents.
            if constexpr (kBytes == 4)
                p[3] = 0;
        }
    }
};

struct RGBPWriter {
    static constexpr int kPlanes = 3;
    VQImage& im;
    template <typename Reader>
    void writeRow(const Reader& src, int row, int out, int width) const
    {
        uint8_t* r = rowOf(im.plane[0], im.stride[0], out);
        uint8_t* g = rowOf(im.plane[1], im.stride[1], out);
        uint8_t* b = rowOf(im.plane[2], im.stride[2], out);
        for (int x = 0; x < width; ++x) {
            const VQColor3 c = rgbOf(src, x, row);
            r[x] = c.c0;
            g[x] = c.c1;
            b[x] = c.c2;
        }
    }
};

// Tests only that the pointers are set; strides and buffer sizes are the caller's responsibility.
bool hasPlanes(const VQImage& image, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!image.plane[i])
            return false;
    }
    return true;
}

template <typename Reader, typename Writer>
void convertWith(VQImage* destination, const VQImage& source, bool flip)
{
    if (!hasPlanes(source, Reader::kPlanes) || !hasPlanes(*destination, Writer::kPlanes))
        return;
    // Different sizes crop, they do not scale: 320x240 into 160x120 copies the top-left 160x120,
    // and a larger destination keeps its old pixels outside the covered area.
    const int width = std::min(destination->width, source.width);
    const int height = std::min(destination->height, source.height);
    // Reader and writer hold references to the images, so they must not outlive this call.
    const Reader reader{source};
    const Writer writer{*destination};
    // Flipping mirrors within the covered height: with 4 rows, source row 0 lands in row 3. Source
    // and destination must not share memory, since rows are written while others are still to be
    // read.
    for (int row = 0; row < height; ++row)
        writer.writeRow(reader, row, flip ? height - 1 - row : row, width);
}

// Format 7 shares format 0's layout (Cb in plane 1), so it shares its
// reader and writer; formats 8 and 9 have none.
template <int F> struct ReaderFor { using type = void; };
template <> struct ReaderFor<kVQPixI420> { using type = I420Reader; };
template <> struct ReaderFor<kVQPixYUY2> { using type = YUY2Reader; };
template <> struct ReaderFor<kVQPixYUV444> { using type = YUV444Reader; };
template <> struct ReaderFor<kVQPixBGR24> { using type = BGRReader<3>; };
template <> struct ReaderFor<kVQPixBGR32> { using type = BGRReader<4>; };
template <> struct ReaderFor<kVQPixRGBP> { using type = RGBPReader; };
template <> struct ReaderFor<kVQPixGRAY8> { using type = GRAY8Reader; };
template <> struct ReaderFor<kVQPixYUVJ420> { using type = I420Reader; };
template <> struct ReaderFor<kVQPixNV12> { using type = NV12Reader; };

// The destination side of the same map. A format left at void gets null table entries in its whole
// column, as a void reader does in its row.
template <int F> struct WriterFor { using type = void; };
template <> struct WriterFor<kVQPixI420> { using type = I420Writer; };
template <> struct WriterFor<kVQPixYUY2> { using type = YUY2Writer; };
template <> struct WriterFor<kVQPixYUV444> { using type = YUV444Writer; };
template <> struct WriterFor<kVQPixBGR24> { using type = BGRWriter<3>; };
template <> struct WriterFor<kVQPixBGR32> { using type = BGRWriter<4>; };
template <> struct WriterFor<kVQPixRGBP> { using type = RGBPWriter; };
template <> struct WriterFor<kVQPixGRAY8> { using type = GRAY8Writer; };
template <> struct WriterFor<kVQPixYUVJ420> { using type = I420Writer; };
template <> struct WriterFor<kVQPixNV12> { using type = NV12Writer; };

using Routine = void (*)(VQImage*, const VQImage&, bool);

template <int S, int D>
constexpr Routine routineFor()
{
    using R = typename ReaderFor<S>::type;
    using W = typename WriterFor<D>::type;
    // The void test must be resolved at compile time, because convertWith cannot be instantiated
    // with a void reader or writer.
    if constexpr (std::is_void_v<R> || std::is_void_v<W>)
        return nullptr;
    else
        return &convertWith<R, W>;
}

template <size_t... I>
constexpr std::array<Routine, sizeof...(I)> buildTable(std::index_sequence<I...>)
{
    return {routineFor<static_cast<int>(I / kVQPixFormatCount),
                       static_cast<int>(I % kVQPixFormatCount)>()...};
}

constexpr auto kRoutines =
    buildTable(std::make_index_sequence<kVQPixFormatCount * kVQPixFormatCount>());

Routine routine(int32_t sourceFormat, int32_t destinationFormat)
{
    // Checked before the index is formed, since a negative format would become a huge size_t, and
    // a destination past the end would pick an entry of the next source's row.
    if (sourceFormat < 0 || sourceFormat >= kVQPixFormatCount || destinationFormat < 0 ||
        destinationFormat >= kVQPixFormatCount)
        return nullptr;
    return kRoutines[static_cast<size_t>(sourceFormat * kVQPixFormatCount + destinationFormat)];
}

} // namespace

bool HasFallbackRoutine(int32_t sourceFormat, int32_t destinationFormat)
{
    return routine(sourceFormat, destinationFormat) != nullptr;
}

// Failure is silent: an invalid image or a pair without a routine leaves the destination
// unchanged. HasFallbackRoutine answers beforehand whether the pair is covered.
void ConvertImageFallback(VQImage* destination, const VQImage* source, int32_t flip)
{
    if (!destination || !source || !IsValidImage(*destination) || !IsValidImage(*source))
        return;
    if (const Routine run = routine(source->format, destination->format))
        run(destination, *source, flip != 0);
}

VQColor3 FallbackRgbToYuv(int r, int g, int b)
{
    // Clamping first gives the equations the byte range the routines feed them, so r = 300 counts
    // as 255.
    return yuvFromRgb(clampByte(r), clampByte(g), clampByte(b));
}

VQColor3 FallbackYuvToRgb(int y, int cb, int cr)
{
    return rgbFromYuv(clampByte(y), clampByte(cb), clampByte(cr));
}
