// The reverse-play picture cache.
#include "player/reverse_cache.h"

#include <algorithm>
#include <new>
#include <utility>

VQReverseCache::~VQReverseCache()
{
    for (VQPictureNode*& slot : slots) {
        if (slot) {
            delete slot->record;
            delete slot;
            slot = nullptr;
        }
    }
}

void VQReverseCache::Collect(VQPictureNode* node)
{
    if (!node || collected + ready >= kVQReverseSlots)
        return;
    VQPictureNode*& slot = slots[collected];
    if (!slot) {
        slot = new (std::nothrow) VQPictureNode();
        if (!slot)
            return;
        slot->record = new (std::nothrow) VQPicture();
        if (!slot->record) {
            delete slot;
            slot = nullptr;
            return;
        }
    }
    std::swap(slot->record, node->record);
    ++collected;
}

void VQReverseCache::Publish()
{
    if (collected == 0)
        return;
    // Slots hold [collected | spare | ready]; rotating left by `collected`
    // gives [spare | ready | collected], then the collected block is
    // reversed so that the newest collected picture shows first. Holders are
    // only moved, so each stays owned by exactly one slot.
    std::rotate(slots, slots + collected, slots + kVQReverseSlots);
    std::reverse(slots + kVQReverseSlots - collected, slots + kVQReverseSlots);
    ready += collected;
    collected = 0;
    // The holders already shown sit among the empty spare slots; moving them
    // to the front lets the next group collect into them. Without this every
    // group would take empty slots and new pictures until all 1024 slots
    // held one (gigabytes at high resolutions).
    int32_t kept = 0;
    for (int32_t i = 0; i < kVQReverseSlots - ready; ++i) {
        if (slots[i])
            std::swap(slots[kept++], slots[i]);
    }
}

VQPictureNode* VQReverseCache::TakeNextReady()
{
    if (ready <= 0) {
        ready = 0;
        return nullptr;
    }
    VQPictureNode* holder = slots[kVQReverseSlots - ready];
    --ready;
    return holder;
}
