// Byte views and growable byte buffers: every byte that moves through the
// engine travels in a VQData view or a VQBuffer.
#pragma once

#include <cstdint>

// A borrowed view of bytes; owns nothing.
struct VQData {
    uint8_t* data = nullptr;
    int32_t len = 0;
};

// A growable byte buffer that owns its storage or borrows it (after Attach),
// with a consumer cursor `offset`. Operations return 1 on success, 0 on
// failure; none throws.
class VQBuffer : public VQData {
public:
    VQBuffer() = default;
    virtual ~VQBuffer();
    VQBuffer(const VQBuffer&) = delete;
    VQBuffer& operator=(const VQBuffer&) = delete;

    void Clear();
    int32_t Reserve(int32_t n);
    int32_t Alloc(int32_t n);
    int32_t Assign(const uint8_t* src, int32_t n);
    int32_t Assign(const VQData& view) { return Assign(view.data, view.len); }
    void Attach(const VQData& view);
    int32_t Prepend(const uint8_t* src, int32_t n);

    // Appends n bytes (Reserve(len + n), copy, len += n).
    int32_t Append(const uint8_t* src, int32_t n);
    // Exchanges storage, length, ownership, capacity and offset with other.
    void Swap(VQBuffer& other);
    VQData View() const { return VQData{data, len}; }

    int32_t own = 1;
    int32_t capacity = 0;
    int32_t offset = 0;
};

// True when both blocks have the same length and, where both have storage,
// the same bytes.
bool VQDataEqual(const VQData& a, const VQData& b);
