// SPDX-License-Identifier: MIT
#include "chromvale/batch/preview.h"

#include <algorithm>
#include <utility>

namespace chromvale::batch {
namespace {

// Rows a 16-bit column sum takes before it could wrap: 255 * 257 = 65535. Narrow sums
// halve the memory the rows are added into and double the lanes of each vector add.
constexpr int kRowsPerFold = 257;

// Adds one row's bytes into the column sums; a plain loop the compiler widens, built for
// AVX2 as well, chosen at run time where the CPU has it.
[[gnu::target_clones("avx2", "default")]] void add_bytes(const std::uint8_t* bytes, std::size_t n,
                                                         std::uint16_t* columns) {
  for (std::size_t i = 0; i < n; ++i)
    columns[i] = static_cast<std::uint16_t>(columns[i] + bytes[i]);
}

// (sum + n / 2) / n, the rounded average, exactly. A division for each preview pixel
// costs more than the rest of a block row's work together, so the quotient comes from a
// product with 1 / n (the same n for a whole block row but its last block), which is off
// by at most one, and is then put right in integers.
std::uint8_t rounded_average(std::uint64_t sum, std::uint64_t n, double inverse) {
  const auto a = static_cast<std::int64_t>(sum + n / 2);
  const auto d = static_cast<std::int64_t>(n);
  auto q = static_cast<std::int64_t>(static_cast<double>(a) * inverse);
  if (q * d > a) {
    --q;
  } else if ((q + 1) * d <= a) {
    ++q;
  }
  return static_cast<std::uint8_t>(q);
}

// The sums of one block's columns, channel by channel, in one walk over them.
template <int Channels>
void add_block(const std::uint16_t* columns, int count, std::uint64_t* sums) {
  std::uint64_t s[Channels] = {};
  for (int x = 0; x < count; ++x, columns += Channels) {
    for (int c = 0; c < Channels; ++c) s[c] += columns[c];
  }
  for (int c = 0; c < Channels; ++c) sums[c] += s[c];
}

}  // namespace

Preview::Preview(int width, int height, int max_side, Channels channels) {
  reset(width, height, max_side, channels);
}

void Preview::reset(int width, int height, int max_side, Channels channels) {
  width_ = width;
  height_ = height;
  channels_ = static_cast<int>(channels);
  block_ = 1;
  next_row_ = 0;
  rows_in_sums_ = 0;
  rows_in_columns_ = 0;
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
    const int count = std::min(block_, width_ - x0);
    const std::uint16_t* columns = &columns_[static_cast<std::size_t>(x0 * channels_)];
    std::uint64_t* sums = &sums_[static_cast<std::size_t>(bx * channels_)];
    if (channels_ == 1) {
      add_block<1>(columns, count, sums);
    } else {
      add_block<3>(columns, count, sums);
    }
  }
  std::fill(columns_.begin(), columns_.end(), 0);
  rows_in_columns_ = 0;
}

void Preview::flush_block_row() {
  const int by = (next_row_ - 1) / block_;
  std::uint8_t* out = image_.rows().row(by);
  std::uint64_t n = 0;
  double inverse = 0;
  for (int bx = 0; bx < image_.width(); ++bx, out += 3) {
    const int cols = std::min(block_, width_ - bx * block_);
    if (const std::uint64_t pixels =
            static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(rows_in_sums_);
        pixels != n) {
      n = pixels;
      inverse = 1.0 / static_cast<double>(static_cast<std::int64_t>(n));
    }
    // Each sum is read once and cleared for the next block row as it goes.
    std::uint64_t* s = &sums_[static_cast<std::size_t>(bx * channels_)];
    if (channels_ == 1) {
      out[0] = out[1] = out[2] = rounded_average(std::exchange(s[0], 0), n, inverse);
    } else {
      for (int c = 0; c < 3; ++c) out[c] = rounded_average(std::exchange(s[c], 0), n, inverse);
    }
  }
  rows_in_sums_ = 0;
}

}  // namespace chromvale::batch
