// SPDX-License-Identifier: MIT
// Large blocks are mapped directly, aligned to a huge page and advised for huge pages;
// small ones, and systems without the advice, come from operator new.
#include "chromvale/pixel_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace chromvale {
namespace {

#if defined(MADV_HUGEPAGE)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMapFrom = std::size_t{8} << 20;  // below this, faults cost little
#endif

}  // namespace

PixelMemory::PixelMemory(std::size_t bytes) {
  if (bytes == 0) return;
#if defined(MADV_HUGEPAGE)
  if (bytes >= kMapFrom) {
    // Over-allocate by one huge page so the block can start on a huge-page boundary.
    const std::size_t length = bytes + kHugePage;
    void* const base =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    const auto aligned =
        (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
    data_ = reinterpret_cast<std::uint8_t*>(aligned);
    (void)::madvise(data_, bytes, MADV_HUGEPAGE);  // only advice: the memory works without it
    mapping_ = base;
    mapped_ = length;
    size_ = bytes;
    return;
  }
#endif
  data_ = static_cast<std::uint8_t*>(::operator new(bytes));
  size_ = bytes;
}

PixelMemory::PixelMemory(PixelMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PixelMemory& PixelMemory::operator=(PixelMemory&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

PixelMemory::~PixelMemory() {
  release();
}

void PixelMemory::release() noexcept {
  if (mapping_ != nullptr) {
    ::munmap(mapping_, mapped_);
  } else if (data_ != nullptr) {
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
  mapped_ = 0;
}

}  // namespace chromvale
