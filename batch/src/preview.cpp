// SPDX-License-Identifier: MIT
#include "chromvale/batch/preview.h"

#include <algorithm>

namespace chromvale::batch {
namespace {

// Rows a 32-bit column sum takes before it could wrap: 255 * this < 2^32.
constexpr int kRowsPerFold = 1 << 24;

// Adds one row's bytes into the column sums; a plain loop the compiler widens.
void add_bytes(const std::uint8_t* bytes, std::size_t n, std::uint32_t* columns) {
  for (std::size_t i = 0; i < n; ++i) columns[i] += bytes[i];
}

}  // namespace

Preview::Preview(int width, int height, int max_side, Channels channels)
    : width_(width), height_(height), block_(1), channels_(static_cast<int>(channels)) {
  const int long_side = std::max(width, height);
  if (max_side > 0 && long_side > max_side) block_ = (long_side + max_side - 1) / max_side;
  const int w = (width + block_ - 1) / block_;
  const int h = (height + block_ - 1) / block_;
  image_.reshape(w, h);
  columns_.assign(static_cast<std::size_t>(std::max(width, 0)) * channels_, 0);
  sums_.assign(static_cast<std::size_t>(w) * channels_, 0);
}

void Preview::add(const ConstPixelRows& rows, int first_row) {
  (void)first_row;  // bands come in order; next_row_ follows them
  for (int y = 0; y < rows.height; ++y) {
    add_bytes(rows.row(y), rows.row_bytes(), columns_.data());
    end_row();
  }
}

void Preview::add_grey(const std::uint8_t* grey) {
  add_bytes(grey, static_cast<std::size_t>(width_), columns_.data());
  end_row();
}

void Preview::end_row() {
  ++next_row_;
  ++rows_in_sums_;
  ++rows_in_columns_;
  if (rows_in_sums_ == block_ || next_row_ == height_) {
    fold_columns();
    flush_block_row();
  } else if (rows_in_columns_ == kRowsPerFold) {
    fold_columns();
  }
}

void Preview::fold_columns() {
  for (int bx = 0, x0 = 0; x0 < width_; ++bx, x0 += block_) {
    const int x1 = std::min(x0 + block_, width_);
    for (int c = 0; c < channels_; ++c) {
      std::uint64_t sum = 0;
      for (int x = x0; x < x1; ++x) sum += columns_[static_cast<std::size_t>(x * channels_ + c)];
      sums_[static_cast<std::size_t>(bx * channels_ + c)] += sum;
    }
  }
  std::fill(columns_.begin(), columns_.end(), 0);
  rows_in_columns_ = 0;
}

void Preview::flush_block_row() {
  const int by = (next_row_ - 1) / block_;
  std::uint8_t* out = image_.rows().row(by);
  for (int bx = 0; bx < image_.width(); ++bx, out += 3) {
    const int cols = std::min(block_, width_ - bx * block_);
    const std::uint64_t n =
        static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(rows_in_sums_);
    std::uint64_t* s = &sums_[static_cast<std::size_t>(bx * channels_)];
    for (int c = 0; c < 3; ++c) {
      out[c] = static_cast<std::uint8_t>((s[channels_ == 1 ? 0 : c] + n / 2) / n);
    }
    std::fill(s, s + channels_, 0);
  }
  rows_in_sums_ = 0;
}

}  // namespace chromvale::batch
