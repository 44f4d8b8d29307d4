// YUY2 to BGRX conversion with nearest-neighbour scaling. Each target row is
// either a copy of the row above (when both sample the same source row) or
// one source row converted once and then sampled per column.
#include "yuy2_scaler.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {

uint8_t clampToByte(int value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// BT.601 video range in 8.8 fixed point: 298 = 255/219, 409 = 1.402 * 255/224,
// 100 and 208 = 0.344 and 0.714 * 255/224, 516 = 1.772 * 255/224.
struct Chroma {
    int red;
    int green;
    int blue;
};

Chroma chromaTerms(int u, int v)
{
    int d = u - 128;
    int e = v - 128;
    return Chroma{409 * e + 128, -100 * d - 208 * e + 128, 516 * d + 128};
}

uint32_t bgrx(int y, const Chroma& c)
{
    int luma = 298 * (y - 16);
    return uint32_t(clampToByte((luma + c.red) >> 8)) << 16 |
           uint32_t(clampToByte((luma + c.green) >> 8)) << 8 |
           uint32_t(clampToByte((luma + c.blue) >> 8));
}

// The source index sampled by the centre of each of `count` target cells.
bool makeSampleTable(std::unique_ptr<int[]>& table, int sourceSize, int count)
{
    table.reset(new (std::nothrow) int[count]);
    if (!table)
        return false;
    for (int i = 0; i < count; ++i)
        table[i] = int((int64_t(2 * i + 1) * sourceSize) / (int64_t(2) * count));
    return true;
}

} // namespace

bool Yuy2Scaler::prepare(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
{
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    targetWidth_ = targetWidth;
    targetHeight_ = targetHeight;
    rowPixels_.reset(new (std::nothrow) uint32_t[size_t(sourceWidth) + 1]);
    return rowPixels_ && makeSampleTable(sourceColumn_, sourceWidth, targetWidth) &&
           makeSampleTable(sourceRow_, sourceHeight, targetHeight);
}

void Yuy2Scaler::convertRow(const uint8_t* source, uint32_t* pixels) const
{
    for (int x = 0; x < sourceWidth_; x += 2, source += 4) {
        Chroma c = chromaTerms(source[1], source[3]);
        pixels[x] = bgrx(source[0], c);
        pixels[x + 1] = bgrx(source[2], c);
    }
}

void Yuy2Scaler::convert(const uint8_t* source, int sourcePitch, uint8_t* target, int targetPitch)
{
    const size_t rowBytes = size_t(targetWidth_) * 4;
    for (int y = 0; y < targetHeight_; ++y) {
        uint8_t* out = target + std::ptrdiff_t(y) * targetPitch;
        if (y > 0 && sourceRow_[y] == sourceRow_[y - 1]) {
            std::memcpy(out, out - targetPitch, rowBytes);
            continue;
        }
        convertRow(source + std::ptrdiff_t(sourceRow_[y]) * sourcePitch, rowPixels_.get());
        auto* pixels = reinterpret_cast<uint32_t*>(out);
        for (int x = 0; x < targetWidth_; ++x)
            pixels[x] = rowPixels_[sourceColumn_[x]];
    }
}
