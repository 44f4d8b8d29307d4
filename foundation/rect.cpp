// VQRectF arithmetic.
#include "foundation/rect.h"

#include <utility>

namespace {

double clampUnit(double v)
{
    if (v < 0)
        return 0;
    if (v > 1)
        return 1;
    return v;
}

} // namespace

void VQRectF::Normalize()
{
    left = clampUnit(left);
    right = clampUnit(right);
    top = clampUnit(top);
    bottom = clampUnit(bottom);
    // The edges are already clamped here: left 1.5 and right 0.25 become 1 and 0.25, then swap to
    // 0.25 and 1.
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
}

VQRect VQRectF::ToPixels(int32_t width, int32_t height) const
{
    // Nothing is clamped here: 0.25 of width 1919 is 479.75 and gives 479.
    return VQRect{static_cast<int32_t>(left * width), static_cast<int32_t>(top * height),
                  static_cast<int32_t>(right * width), static_cast<int32_t>(bottom * height)};
}
