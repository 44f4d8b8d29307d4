// Component handles: a heap cell whose single field owns the component.
// Factories return one (or null); releasing it closes and destroys the
// component and frees the cell.
#pragma once

#include <new>

template <typename T>
struct VQHandle {
    T* object = nullptr;

    explicit VQHandle(T* owned = nullptr) : object(owned) {}
    ~VQHandle() { delete object; }
    VQHandle(const VQHandle&) = delete;
    VQHandle& operator=(const VQHandle&) = delete;

    T* operator->() const { return object; }
    T& operator*() const { return *object; }
};

// Wraps an owned object in a new handle; null object or allocation failure
// gives null (the object is then destroyed).
template <typename T>
VQHandle<T>* VQMakeHandle(T* object)
{
    if (!object)
        return nullptr;
    auto* handle = new (std::nothrow) VQHandle<T>(object);
    if (!handle)
        delete object;
    return handle;
}
