// SPDX-License-Identifier: MIT
#include "chromvale/batch/preview.h"

#include <algorithm>
#include <utility>

namespace chromvale::batch {
namespace {

// Rows a 16-bit column sum takes before it could wrap: 255 * 257 = 65535. Narrow sums
// halve the memory the rows are added into and double the lanes of each vector add.
constexpr int kRowsPerFold = 257;

// Adds one row's bytes into the column sums, or with first, starts the sums from them (so
// that emptied sums need no clearing); plain loops the compiler widens, built for AVX2 as
// well, chosen at run time where the CPU has it.
[[gnu::target_clones("avx2", "default")]] void add_bytes(const std::uint8_t* bytes, std::size_t n,
                                                         std::uint16_t* columns, bool first) {
  if (first) {
    for (std::size_t i = 0; i < n; ++i) columns[i] = bytes[i];
    return;
  }
  for (std::size_t i = 0; i < n; ++i)
    columns[i] = static_cast<std::uint16_t>(columns[i] + bytes[i]);
}

// (sum + n / 2) / n, the rounded average, exactly. A division for each preview pixel
// costs more than the rest of a block row's work together, so the quotient comes from a
// product with a reciprocal of n (the same n for a whole block row but its last block).
__extension__ using UWide = unsigned __int128;

class Averager {
 public:
  explicit Averager(std::uint64_t n)
      : n_(n), half_(n / 2), reciprocal_(n >= 2 && n < kMostN ? ~std::uint64_t{0} / n + 1 : 0) {}

  [[nodiscard]] std::uint8_t operator()(std::uint64_t sum) const {
    const std::uint64_t a = sum + half_;
    if (reciprocal_ == 0) return static_cast<std::uint8_t>(a / n_);
    // reciprocal_ = ceil(2^64 / n). With a <= 256 n and n < 2^28, so a * n < 2^64,
    // floor(a * reciprocal_ / 2^64) = floor(a / n): the product exceeds a / n by less than
    // a / 2^64 < 1 / n, and a / n lies at least 1 / n below the next whole number.
    return static_cast<std::uint8_t>(
        static_cast<std::uint64_t>((static_cast<UWide>(a) * reciprocal_) >> 64));
  }

 private:
  // Blocks of this many pixels or more (a picture of about 2^37 pixels) divide.
  static constexpr std::uint64_t kMostN = std::uint64_t{1} << 28;
  std::uint64_t n_;
  std::uint64_t half_;
  std::uint64_t reciprocal_;  // 0: divide
};

// The sums of one block's columns, channel by channel, in one walk over them, added to
// sums, or with kFirst (the block row's first fold) put there.
template <int Channels, bool kFirst>
void add_block(const std::uint16_t* columns, int count, std::uint64_t* sums) {
  std::uint64_t s[Channels] = {};
  for (int x = 0; x < count; ++x, columns += Channels) {
    for (int c = 0; c < Channels; ++c) s[c] += columns[c];
  }
  for (int c = 0; c < Channels; ++c) sums[c] = (kFirst ? 0 : sums[c]) + s[c];
}

template <int Channels, bool kFirst>
void fold_blocks(const std::uint16_t* columns, int width, int block, std::uint64_t* sums) {
  for (int x0 = 0; x0 < width; x0 += block, columns += block * Channels, sums += Channels) {
    add_block<Channels, kFirst>(columns, std::min(block, width - x0), sums);
  }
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
    add_bytes(rows.row(y), rows.row_bytes(), columns_.data(), rows_in_columns_ == 0);
    end_row();
  }
}

void Preview::add_grey(const std::uint8_t* grey) {
  add_bytes(grey, static_cast<std::size_t>(width_), columns_.data(), rows_in_columns_ == 0);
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
  // The block row's first fold puts its sums in place of the last block row's.
  const bool first = rows_in_columns_ == rows_in_sums_;
  const std::uint16_t* columns = columns_.data();
  std::uint64_t* sums = sums_.data();
  if (channels_ == 1 && first) {
    fold_blocks<1, true>(columns, width_, block_, sums);
  } else if (channels_ == 1) {
    fold_blocks<1, false>(columns, width_, block_, sums);
  } else if (first) {
    fold_blocks<3, true>(columns, width_, block_, sums);
  } else {
    fold_blocks<3, false>(columns, width_, block_, sums);
  }
  rows_in_columns_ = 0;  // the next row starts the column sums afresh
}

void Preview::flush_block_row() {
  const int by = (next_row_ - 1) / block_;
  std::uint8_t* out = image_.rows().row(by);
  const auto rows = static_cast<std::uint64_t>(rows_in_sums_);
  const auto full = static_cast<std::uint64_t>(block_) * rows;
  const int whole = width_ / block_;  // the blocks of block_ columns; one narrower may follow
  const Averager average(full);
  const std::uint64_t* s = sums_.data();
  if (channels_ == 1) {
    for (int bx = 0; bx < whole; ++bx, out += 3, ++s) out[0] = out[1] = out[2] = average(*s);
  } else {
    for (int bx = 0; bx < whole; ++bx, out += 3, s += 3) {
      out[0] = average(s[0]);
      out[1] = average(s[1]);
      out[2] = average(s[2]);
    }
  }
  if (whole < image_.width()) {
    const Averager last(static_cast<std::uint64_t>(width_ - whole * block_) * rows);
    for (int c = 0; c < 3; ++c) out[c] = last(s[channels_ == 1 ? 0 : c]);
  }
  rows_in_sums_ = 0;  // the next fold starts the sums afresh
}

}  // namespace chromvale::batch
