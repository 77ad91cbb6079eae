// SPDX-License-Identifier: MIT
// Memory for pictures. Touching fresh memory for the first time costs far more than
// filling it (a page fault per 4 KiB page), so large blocks are mapped on their own and
// advised for the kernel's 2 MiB pages where it offers them, which cuts the first touch
// of a 72 MB picture from hundreds of milliseconds to about ten. Small blocks come from
// the ordinary heap. The window's pictures and the batch tool's buffers both live here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chromvale {

class PixelMemory {
 public:
  PixelMemory() = default;
  // Uninitialised bytes; throws std::bad_alloc when there are none to be had.
  explicit PixelMemory(std::size_t bytes);
  PixelMemory(PixelMemory&& other) noexcept;
  PixelMemory& operator=(PixelMemory&& other) noexcept;
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;
  ~PixelMemory();

  // Keeps the block when it holds at least bytes; else gives it back before taking one
  // of bytes, uninitialised. Throws std::bad_alloc as the constructor does.
  void ensure(std::size_t bytes) {
    if (bytes <= size_) return;
    *this = PixelMemory();
    *this = PixelMemory(bytes);
  }

  [[nodiscard]] std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;  // the whole mapping for a mapped block, else null
  std::size_t mapped_ = 0;
};

}  // namespace chromvale
