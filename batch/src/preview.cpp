// SPDX-License-Identifier: MIT
#include "chromvale/batch/preview.h"

#include <algorithm>

namespace chromvale::batch {

Preview::Preview(int width, int height, int max_side) : width_(width), height_(height), block_(1) {
  const int long_side = std::max(width, height);
  if (max_side > 0 && long_side > max_side) block_ = (long_side + max_side - 1) / max_side;
  const int w = (width + block_ - 1) / block_;
  const int h = (height + block_ - 1) / block_;
  image_.reshape(w, h);
  sums_.assign(static_cast<std::size_t>(w) * 3, 0);
}

void Preview::add(const ConstPixelRows& rows, int first_row) {
  (void)first_row;  // bands come in order; next_row_ follows them
  for (int y = 0; y < rows.height; ++y) {
    const std::uint8_t* p = rows.row(y);
    for (int x0 = 0, bx = 0; x0 < width_; x0 += block_, ++bx) {
      const int x1 = std::min(x0 + block_, width_);
      std::uint64_t b = 0;
      std::uint64_t g = 0;
      std::uint64_t r = 0;
      for (int x = x0; x < x1; ++x, p += 3) {
        b += p[0];
        g += p[1];
        r += p[2];
      }
      std::uint64_t* s = &sums_[static_cast<std::size_t>(bx) * 3];
      s[0] += b;
      s[1] += g;
      s[2] += r;
    }
    ++next_row_;
    ++rows_in_sums_;
    if (rows_in_sums_ == block_ || next_row_ == height_) flush_block_row();
  }
}

void Preview::flush_block_row() {
  const int by = (next_row_ - 1) / block_;
  std::uint8_t* out = image_.rows().row(by);
  for (int bx = 0; bx < image_.width(); ++bx) {
    const int cols = std::min(block_, width_ - bx * block_);
    const std::uint64_t n =
        static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(rows_in_sums_);
    std::uint64_t* s = &sums_[static_cast<std::size_t>(bx) * 3];
    for (int c = 0; c < 3; ++c) {
      out[bx * 3 + c] = static_cast<std::uint8_t>((s[c] + n / 2) / n);
      s[c] = 0;
    }
  }
  rows_in_sums_ = 0;
}

}  // namespace chromvale::batch
