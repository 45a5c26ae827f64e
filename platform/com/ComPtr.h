#pragma once

#include "com/IUnknown.h"

#include <utility>

namespace com {

// An owning reference to a component object: AddRef on copy, Release on drop.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* raw) : pointer(raw) {
        if (pointer)
            pointer->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.pointer) {}
    ComPtr(ComPtr&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    template <class U> ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.get())) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& other) {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }

    // Takes over a reference the caller already owns (as QueryInterface hands out).
    static ComPtr attach(T* raw) {
        ComPtr result;
        result.pointer = raw;
        return result;
    }
    T* detach() { return std::exchange(pointer, nullptr); }

    void reset() {
        if (T* old = std::exchange(pointer, nullptr))
            old->Release();
    }
    void swap(ComPtr& other) noexcept { std::swap(pointer, other.pointer); }

    T* get() const { return pointer; }
    T* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    bool operator==(const ComPtr& other) const { return pointer == other.pointer; }

    // The interface `iid` of this object, or an empty pointer when it has none.
    template <class U> ComPtr<U> queryInterface(const IID& iid) const {
        void* out = nullptr;
        if (!pointer || FAILED(pointer->QueryInterface(iid, &out)))
            return {};
        return ComPtr<U>::attach(static_cast<U*>(out));
    }

private:
    T* pointer = nullptr;
};

} // namespace com
