#pragma once
// The allocator of the bytes a call or an answer carries.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace corvane {

// A buffer of 2 MiB or more (a picked file, an upload) is mapped on its own and marked for huge
// pages: filling 32 MiB of fresh memory took 130 ms in 8,192 page faults here, 14 ms in 16.
// Smaller buffers come from the heap as usual.
template <typename T>
struct ByteBufferAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  ByteBufferAllocator() = default;
  template <typename U>
  explicit ByteBufferAllocator(const ByteBufferAllocator<U>& /*other*/) {}

  static std::size_t mapped_length(std::size_t count) {
    return (count * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
  }
  static bool is_large(std::size_t count) { return count * sizeof(T) >= kHugePage; }

  T* allocate(std::size_t count) {
    if (!is_large(count)) return static_cast<T*>(::operator new(count * sizeof(T)));
    // Mapped one huge page longer, then trimmed, so that the region starts on a huge page.
    const std::size_t length = mapped_length(count);
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(mapped, aligned - start);
    ::munmap(reinterpret_cast<void*>(aligned + length), start + kHugePage - aligned);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(aligned);
  }

  void deallocate(T* data, std::size_t count) noexcept {
    if (is_large(count)) {
      ::munmap(data, mapped_length(count));
    } else {
      ::operator delete(data);
    }
  }

  template <typename U>
  bool operator==(const ByteBufferAllocator<U>& /*other*/) const {
    return true;
  }
};

}  // namespace corvane
