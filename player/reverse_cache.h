// The cache of decoded pictures around the position, which steps back and
// reverse play are served from: a run of pictures consecutive in display
// order, decoded forwards from a key frame, that ends just before a limit
// time. A group longer than the memory bound allows is covered in several
// runs, each the latest pictures before the previous run's first.
#pragma once

#include "player/player_base.h"

#include <cstdint>
#include <vector>

// The default memory bound: 256 MiB, 86 pictures of 1920x1080 in 4:2:0:
// reverse fast play's run shown and two runs decoded ahead of it, groups of
// 25 pictures at 1080p.
constexpr int64_t kVQPictureCacheDefaultBytes = int64_t{256} << 20;
constexpr int32_t kVQPictureCacheMinPictures = 2;
constexpr int32_t kVQPictureCacheMaxPictures = 4096;

// The memory bound in bytes: VQ_PICTURE_CACHE_MB when it is a positive
// number, else the default.
int64_t VQPictureCacheBudget();

class VQPictureCache {
public:
    explicit VQPictureCache(int64_t budgetBytes = VQPictureCacheBudget()) : budget_(budgetBytes) {}
    ~VQPictureCache();
    VQPictureCache(const VQPictureCache&) = delete;
    VQPictureCache& operator=(const VQPictureCache&) = delete;

    // Drops the run and starts collecting the pictures before limit.
    void BeginFill(int64_t limit);
    // Takes the node's picture (exchanging records with a slot) when it lies
    // before the limit; when the slots are full the earliest picture gives
    // way. False once a picture at or after the limit came: the run is
    // complete, nothing later is taken.
    bool Collect(VQPictureNode* node);
    // Ends the fill and puts the run in display order. complete says every
    // picture before the limit has come (a picture at or after it, or the
    // end of the file): otherwise the run is dropped.
    void EndFill(bool complete);
    // The latest picture before t when the run holds the picture just
    // before t (t within (first, limit]); null otherwise.
    const VQPicture* Before(int64_t t) const;
    // The first picture after t when the run holds it (t within [first,
    // last)); null otherwise.
    const VQPicture* After(int64_t t) const;
    // The run's first picture, or null.
    const VQPicture* First() const { return count_ > 0 ? slots_[0] : nullptr; }
    // The run's last picture, or null.
    const VQPicture* Last() const { return count_ > 0 ? slots_[count_ - 1] : nullptr; }
    int32_t Count() const { return count_; }
    // Pictures the bound allows at the size of the pictures collected (the
    // largest of the cache's limits before any came).
    int32_t Capacity() const { return capacity_; }
    void Clear();

private:
    int64_t budget_;
    int64_t limit_ = -1;
    bool filling_ = false;
    bool valid_ = false;
    int32_t count_ = 0;
    int32_t capacity_ = kVQPictureCacheMaxPictures;
    // Owned records; the first count_ hold the run.
    std::vector<VQPicture*> slots_;
};
