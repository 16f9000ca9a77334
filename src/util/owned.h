// Small owning holders for memory from malloc, so that every early return
// releases what a function allocated. The library never uses allocating
// standard containers: their failure would throw into the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace flare {

// Owns an array of T obtained with malloc; releases it with free.
template <class T>
class MallocArray {
  public:
    MallocArray() = default;
    explicit MallocArray(T* p) : ptr(p) {}
    ~MallocArray() { std::free(ptr); }
    MallocArray(const MallocArray&) = delete;
    MallocArray& operator=(const MallocArray&) = delete;
    MallocArray(MallocArray&& other) noexcept : ptr(other.release()) {}
    MallocArray& operator=(MallocArray&& other) noexcept {
        reset(other.release());
        return *this;
    }

    // Allocates count elements (at least one byte, so that an empty array is
    // still distinguishable from a failure). Returns false when it fails.
    bool allocate(std::size_t count) {
        reset(nullptr);
        if (count > SIZE_MAX / sizeof(T)) return false;
        std::size_t bytes = count * sizeof(T);
        ptr = static_cast<T*>(std::malloc(bytes == 0 ? 1 : bytes));
        return ptr != nullptr;
    }
    bool allocateZeroed(std::size_t count) {
        reset(nullptr);
        ptr = static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
        return ptr != nullptr;
    }

    T* get() const { return ptr; }
    T& operator[](std::size_t i) const { return ptr[i]; }
    explicit operator bool() const { return ptr != nullptr; }
    T* release() {
        T* p = ptr;
        ptr = nullptr;
        return p;
    }
    void reset(T* p) {
        std::free(ptr);
        ptr = p;
    }

  private:
    T* ptr = nullptr;
};

}  // namespace flare
