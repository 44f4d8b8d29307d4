// The cache of decoded pictures.
#include "player/reverse_cache.h"

#include "codec/pixel_format.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

// Keeps a run of decoded pictures in records it owns and finds the neighbours of a time in it. A
// fill is BeginFill, then Collect for each picture, then EndFill, whose sort the binary searches
// in Before and After rely on. Pictures come and go by swapping record pointers, so slots_ keeps
// its allocations from run to run.
int64_t VQPictureCacheBudget()
{
    const char* text = std::getenv("VQ_PICTURE_CACHE_MB");
    if (!text || !*text)
        return kVQPictureCacheDefaultBytes;
    char* end = nullptr;
    const long long mb = std::strtoll(text, &end, 10);
    // "64" gives 67108864 bytes, while "64x" and "0" give the default; the upper limit keeps the
    // shift below from overflowing.
    if (*end || mb <= 0 || mb > (int64_t{1} << 30))
        return kVQPictureCacheDefaultBytes;
    return static_cast<int64_t>(mb) << 20;
}

VQPictureCache::~VQPictureCache()
{
    for (VQPicture* slot : slots_)
        delete slot;
}

void VQPictureCache::Clear()
{
    count_ = 0;
    valid_ = false;
    filling_ = false;
    limit_ = -1;
}

void VQPictureCache::BeginFill(int64_t limit)
{
    Clear();
    limit_ = limit;
    filling_ = true;
}

bool VQPictureCache::Collect(VQPictureNode* node)
{
    if (!filling_ || !node || !node->record)
        return false;
    VQPicture* picture = node->record;
    if (picture->header.timestamp >= limit_) {
        filling_ = false;
        valid_ = true;
        return false;
    }
    if (count_ == 0) {
        const int64_t bytes = ImageSize(picture->image.width, picture->image.height, picture->image.format);
        const int64_t fit = bytes > 0 ? budget_ / bytes : kVQPictureCacheMaxPictures;
        // Even a budget smaller than one picture gives 2 slots. The first picture of a run sets
        // the capacity for all of it.
        capacity_ = static_cast<int32_t>(std::clamp<int64_t>(fit, kVQPictureCacheMinPictures,
                                                             kVQPictureCacheMaxPictures));
    }
    int32_t at = count_;
    if (count_ >= capacity_) {
        // Full: the earliest picture gives way when this one is later.
        at = 0;
        // With two slots holding 40 and 80, a picture at 120 takes the place of 40, and one at 20
        // is passed over.
        for (int32_t i = 1; i < count_; ++i)
            if (slots_[i]->header.timestamp < slots_[at]->header.timestamp)
                at = i;
        if (slots_[at]->header.timestamp >= picture->header.timestamp)
            return true;
    } else if (at >= static_cast<int32_t>(slots_.size())) {
        VQPicture* fresh = new (std::nothrow) VQPicture();
        if (!fresh)
            return true;
        slots_.push_back(fresh);
    } else {
        ++count_;
        std::swap(slots_[at], node->record);
        return true;
    }
    if (at == count_)
        ++count_;
    std::swap(slots_[at], node->record);
    return true;
}

void VQPictureCache::EndFill(bool complete)
{
    filling_ = false;
    valid_ = complete && count_ > 0;
    if (!valid_) {
        count_ = 0;
        return;
    }
    std::sort(slots_.begin(), slots_.begin() + count_, [](const VQPicture* a, const VQPicture* b) {
        return a->header.timestamp < b->header.timestamp;
    });
}

const VQPicture* VQPictureCache::Before(int64_t t) const
{
    // With pictures at 40, 80 and 120 and limit 160, Before(100) gives 80 and Before(160) gives
    // 120; Before(40) is null, as the picture ahead of 40 is not in the run.
    if (!valid_ || count_ == 0 || t <= slots_[0]->header.timestamp || t > limit_)
        return nullptr;
    // The last picture before t.
    const auto end = slots_.begin() + count_;
    const auto after = std::lower_bound(slots_.begin(), end, t, [](const VQPicture* p, int64_t v) {
        return p->header.timestamp < v;
    });
    return *(after - 1);
}

const VQPicture* VQPictureCache::After(int64_t t) const
{
    // At the last picture the answer is null, because its successor lies outside the run: with 40,
    // 80 and 120, After(80) gives 120 and After(120) nothing.
    if (!valid_ || count_ == 0 || t < slots_[0]->header.timestamp ||
        t >= slots_[count_ - 1]->header.timestamp)
        return nullptr;
    const auto end = slots_.begin() + count_;
    return *std::upper_bound(slots_.begin(), end, t, [](int64_t v, const VQPicture* p) {
        return v < p->header.timestamp;
    });
}
