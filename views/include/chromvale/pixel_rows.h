// 24-bit pixel rows: the one picture currency shared by the BMP reader and writer, the
// analysis passes and the window. Row 0 is the top row; each row holds width pixels of
// three bytes in blue, green, red order, and rows lie stride bytes apart. The type only
// addresses memory that someone else owns, so handing a picture around never copies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace chromvale {

struct PixelRows {
  std::uint8_t* base = nullptr;
  std::ptrdiff_t stride = 0;  // bytes from one row to the next, at least width * 3
  int width = 0;
  int height = 0;

  [[nodiscard]] std::uint8_t* row(int y) const { return base + y * stride; }
  [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
  [[nodiscard]] std::size_t row_bytes() const { return static_cast<std::size_t>(width) * 3; }
  // The rows y0 .. y1-1 as a picture of their own.
  [[nodiscard]] PixelRows rows(int y0, int y1) const { return {row(y0), stride, width, y1 - y0}; }
};

// A picture that owns its rows, each padded to a multiple of four bytes as a BMP file
// lays them out. Used where no toolkit image holds the pixels (tests, the batch tool).
class Image24 {
 public:
  Image24() = default;
  Image24(int width, int height)
      : width_(width > 0 && height > 0 ? width : 0),
        height_(width > 0 && height > 0 ? height : 0),
        stride_((static_cast<std::ptrdiff_t>(width_) * 3 + 3) & ~std::ptrdiff_t{3}),
        data_(width_ ? std::make_unique_for_overwrite<std::uint8_t[]>(
                           static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_))
                     : nullptr) {}

  [[nodiscard]] PixelRows rows() const { return {data_.get(), stride_, width_, height_}; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] std::ptrdiff_t stride() const { return stride_; }
  [[nodiscard]] std::uint8_t* data() const { return data_.get(); }
  [[nodiscard]] bool empty() const { return width_ == 0; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::ptrdiff_t stride_ = 0;
  std::unique_ptr<std::uint8_t[]> data_;
};

}  // namespace chromvale
