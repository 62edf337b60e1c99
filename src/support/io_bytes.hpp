// Byte buffers that file data is read into and written from. The kernel
// copies into and out of a user buffer at several times the speed when the
// buffer starts on a cache-line boundary, and malloc only promises 16 bytes
// (a buffer it maps on its own starts 16 bytes into a page), so these
// buffers are allocated on a 64-byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace dp {

template <typename T, size_t ALIGN>
struct aligned_allocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = aligned_allocator<U, ALIGN>;
    };

    aligned_allocator() noexcept = default;
    template <typename U>
    aligned_allocator(const aligned_allocator<U, ALIGN>&) noexcept {}

    T* allocate(size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(ALIGN)));
    }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, std::align_val_t(ALIGN)); }

    template <typename U>
    bool operator==(const aligned_allocator<U, ALIGN>&) const noexcept {
        return true;
    }
};

constexpr size_t IO_BUFFER_ALIGN = 64;
using io_bytes = std::vector<uint8_t, aligned_allocator<uint8_t, IO_BUFFER_ALIGN>>;

}  // namespace dp
