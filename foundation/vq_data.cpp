// VQBuffer operations.
#include "foundation/vq_data.h"

#include <cstring>
#include <new>
#include <utility>

VQBuffer::~VQBuffer()
{
    if (own)
        delete[] data;
}

void VQBuffer::Clear()
{
    if (own)
        delete[] data;
    data = nullptr;
    len = 0;
    capacity = 0;
    offset = 0;
    // Owning a null pointer is the empty state; delete[] on null does nothing.
    own = 1;
}

int32_t VQBuffer::Reserve(int32_t n)
{
    if (data && capacity >= n)
        return 1;
    if (n < 0)
        return 0;
    // A request for 0 still allocates one byte, so data is non-null after every success.
    uint8_t* block = new (std::nothrow) uint8_t[n > 0 ? n : 1];
    // The old storage is released only after this succeeds, so a failed Reserve leaves the buffer
    // as it was.
    if (!block)
        return 0;
    if (data && len > 0)
        std::memcpy(block, data, static_cast<size_t>(len < n ? len : n));
    if (own)
        delete[] data;
    data = block;
    capacity = n;
    own = 1;
    if (len > n)
        len = n;
    return 1;
}

int32_t VQBuffer::Alloc(int32_t n)
{
    // Storage that is large enough is reused, borrowed or owned, with len and offset unchanged.
    if (data && capacity >= n)
        return 1;
    // Contents are dropped before allocating, so unlike Reserve a failure leaves the buffer empty.
    Clear();
    if (n < 0)
        return 0;
    uint8_t* block = new (std::nothrow) uint8_t[n > 0 ? n : 1];
    if (!block)
        return 0;
    data = block;
    capacity = n;
    return 1;
}

int32_t VQBuffer::Assign(const uint8_t* src, int32_t n)
{
    if (!Alloc(n))
        return 0;
    if (!src || n <= 0) {
        len = 0;
        return 1;
    }
    // The source may lie inside this buffer's own storage.
    std::memmove(data, src, static_cast<size_t>(n));
    len = n;
    return 1;
}

void VQBuffer::Attach(const VQData& view)
{
    if (own)
        delete[] data;
    data = view.data;
    len = view.len;
    // No spare room is claimed, so an Append or Prepend of one byte or more moves to owned storage
    // instead of writing into the borrowed bytes.
    capacity = view.len;
    offset = 0;
    own = 0;
}

int32_t VQBuffer::Prepend(const uint8_t* src, int32_t n)
{
    if (!src)
        return 0;
    if (n <= 0)
        return 1;
    if (len + n > capacity) {
        const int32_t size = len + n;
        uint8_t* block = new (std::nothrow) uint8_t[size];
        if (!block)
            return 0;
        // Prepend keeps the bytes against the end of the storage. With 4 bytes held and 3 added,
        // size is 7: the old ones go to 3..6 and the new ones to 0..2.
        if (len > 0)
            std::memcpy(block + size - len, data + capacity - len, static_cast<size_t>(len));
        if (own)
            delete[] data;
        data = block;
        capacity = size;
        own = 1;
    }
    std::memcpy(data + capacity - len - n, src, static_cast<size_t>(n));
    len += n;
    return 1;
}

int32_t VQBuffer::Append(const uint8_t* src, int32_t n)
{
    if (n <= 0)
        return 1;
    // Reserve grows to exactly len + n, so many small appends copy the contents each time unless
    // the total is reserved first.
    if (!src || !Reserve(len + n))
        return 0;
    std::memcpy(data + len, src, static_cast<size_t>(n));
    len += n;
    return 1;
}

void VQBuffer::Swap(VQBuffer& other)
{
    std::swap(data, other.data);
    std::swap(len, other.len);
    std::swap(own, other.own);
    std::swap(capacity, other.capacity);
    std::swap(offset, other.offset);
}

bool VQDataEqual(const VQData& a, const VQData& b)
{
    if (a.len != b.len)
        return false;
    if (!a.data || !b.data || a.len <= 0)
        return true;
    return std::memcmp(a.data, b.data, static_cast<size_t>(a.len)) == 0;
}
