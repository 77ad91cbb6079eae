// SPDX-License-Identifier: MIT
// A small picture for tests: rows with spare bytes after each row's pixels, filled with a
// guard value, so that a pass that writes past width * 3 is caught.
#pragma once

#include <cstdint>
#include <vector>

#include "chromvale/pixel_rows.h"

struct Rgb {
  int r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class TinyPicture {
 public:
  static constexpr std::uint8_t kGuard = 0xA5;

  TinyPicture(int width, int height, int spare_bytes = 7)
      : width_(width),
        height_(height),
        stride_(width * 3 + spare_bytes),
        bytes_(static_cast<std::size_t>(stride_) * height + spare_bytes, kGuard) {}

  explicit TinyPicture(const std::vector<Rgb>& row) : TinyPicture(static_cast<int>(row.size()), 1) {
    for (int x = 0; x < width_; ++x) set(x, 0, row[static_cast<std::size_t>(x)]);
  }

  void set(int x, int y, Rgb c) {
    std::uint8_t* p = bytes_.data() + y * stride_ + x * 3;
    p[0] = static_cast<std::uint8_t>(c.b);
    p[1] = static_cast<std::uint8_t>(c.g);
    p[2] = static_cast<std::uint8_t>(c.r);
  }
  [[nodiscard]] Rgb at(int x, int y) const {
    const std::uint8_t* p = bytes_.data() + y * stride_ + x * 3;
    return {p[2], p[1], p[0]};
  }
  [[nodiscard]] chromvale::PixelRows rows() { return {bytes_.data(), stride_, width_, height_}; }

  // True when every byte outside the pixels still holds the guard value.
  [[nodiscard]] bool guards_intact() const {
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
      const auto in_row = static_cast<std::ptrdiff_t>(i % static_cast<std::size_t>(stride_));
      const bool pixel =
          i / static_cast<std::size_t>(stride_) < static_cast<std::size_t>(height_) &&
          in_row < width_ * 3;
      if (!pixel && bytes_[i] != kGuard) return false;
    }
    return true;
  }

 private:
  int width_;
  int height_;
  std::ptrdiff_t stride_;
  std::vector<std::uint8_t> bytes_;
};
