// SPDX-License-Identifier: MIT
// 24-bit pixel rows: the one picture currency shared by the readers and the writer, the
// analysis passes, the batch tool and the window. Row 0 is the top row; each row holds
// width pixels of three bytes in blue, green, red order, and rows lie stride bytes apart.
//
// PixelRows may be written through; ConstPixelRows only read, as a kernel keeps its const
// source apart from its writable destination. A PixelRows converts to a ConstPixelRows,
// never the other way. Neither owns its memory, so handing a picture around never copies
// it; Image24 is the picture that owns its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "chromvale/pixel_memory.h"

namespace chromvale {

// The order of a pixel's three bytes. Rows are blue, green, red; the class counts also
// read red, green, blue rows as they lie, as arrays from other libraries hold them.
enum class ChannelOrder { Bgr, Rgb };

// Bytes from one row to the next when each row is padded to whole 4-byte words, as BMP
// files and toolkit images lay them out.
constexpr std::ptrdiff_t padded_stride(int width) {
  return (static_cast<std::ptrdiff_t>(width) * 3 + 3) & ~std::ptrdiff_t{3};
}

template <class Byte>
struct BasicPixelRows {
  static_assert(std::is_same_v<std::remove_const_t<Byte>, std::uint8_t>);

  Byte* base = nullptr;
  std::ptrdiff_t stride = 0;  // bytes from one row to the next, at least width * 3
  int width = 0;
  int height = 0;

  constexpr BasicPixelRows() = default;
  constexpr BasicPixelRows(Byte* base_, std::ptrdiff_t stride_, int width_, int height_)
      : base(base_), stride(stride_), width(width_), height(height_) {}
  // Writable rows read as read-only ones.
  template <class Other>
  requires(std::is_const_v<Byte>&& std::is_same_v<Other, std::uint8_t>) constexpr BasicPixelRows(
      const BasicPixelRows<Other>& rows)  // NOLINT: implicit on purpose
      : BasicPixelRows(rows.base, rows.stride, rows.width, rows.height) {}

  [[nodiscard]] Byte* row(int y) const { return base + y * stride; }
  [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
  [[nodiscard]] std::size_t row_bytes() const { return static_cast<std::size_t>(width) * 3; }
  // The rows y0 .. y1-1 as a picture of their own.
  [[nodiscard]] BasicPixelRows rows(int y0, int y1) const {
    return {row(y0), stride, width, y1 - y0};
  }
};

using PixelRows = BasicPixelRows<std::uint8_t>;
using ConstPixelRows = BasicPixelRows<const std::uint8_t>;

// Copies pixels of three bytes, turning blue, green, red into red, green, blue (and back,
// the same swap): the one place that converts between our rows and the byte order of
// libvips, NumPy and most other libraries. from and to may not overlap.
void copy_swapping_red_blue(const std::uint8_t* from, std::uint8_t* to, int pixels);

// A picture that owns its rows, each padded to a multiple of four bytes as a BMP file
// lays them out. Used where no toolkit image holds the pixels (the batch tool, the
// readers' callers, tests). A picture with no pixels owns no memory.
class Image24 {
 public:
  Image24() = default;
  // Uninitialised pixels; throws std::bad_alloc when there is no memory for them.
  Image24(int width, int height) { reshape(width, height); }

  // Makes this a picture of width x height, keeping the memory it has when that is large
  // enough, so a worker measuring picture after picture allocates only for a larger one.
  // The pixels are left as they were, not cleared.
  void reshape(int width, int height) {
    const bool empty = width <= 0 || height <= 0;
    width_ = empty ? 0 : width;
    height_ = empty ? 0 : height;
    stride_ = padded_stride(width_);
    const std::size_t bytes = static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_);
    memory_.ensure(bytes);
  }

  [[nodiscard]] PixelRows rows() { return {data(), stride_, width_, height_}; }
  [[nodiscard]] ConstPixelRows rows() const { return {data(), stride_, width_, height_}; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] std::ptrdiff_t stride() const { return stride_; }
  [[nodiscard]] std::uint8_t* data() { return width_ ? memory_.data() : nullptr; }
  [[nodiscard]] const std::uint8_t* data() const { return width_ ? memory_.data() : nullptr; }
  [[nodiscard]] bool empty() const { return width_ == 0; }
  // The bytes of memory held, which may be more than the picture needs after reshape.
  [[nodiscard]] std::size_t capacity() const { return memory_.size(); }

 private:
  int width_ = 0;
  int height_ = 0;
  std::ptrdiff_t stride_ = 0;
  PixelMemory memory_;
};

}  // namespace chromvale
