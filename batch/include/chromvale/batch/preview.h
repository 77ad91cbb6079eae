// SPDX-License-Identifier: MIT
// A small copy of a picture made as its bands stream by: each pixel of the copy is the
// rounded average of a square block of the picture's pixels (the blocks at the right and
// bottom edges may be smaller), so a gigapixel needs no full-size copy and no second read.
#pragma once

#include <cstdint>
#include <vector>

#include "chromvale/pixel_rows.h"

namespace chromvale::batch {

class Preview {
 public:
  // A copy of a width x height picture at most max_side pixels on its long side.
  Preview(int width, int height, int max_side);

  [[nodiscard]] int block() const { return block_; }  // picture pixels per copy pixel, each way
  [[nodiscard]] int width() const { return image_.width(); }
  [[nodiscard]] int height() const { return image_.height(); }

  // The next rows of the picture, from first_row down, bands in order.
  void add(const ConstPixelRows& rows, int first_row);
  // After the last row: the copy.
  [[nodiscard]] Image24& image() { return image_; }

 private:
  void flush_block_row();

  int width_;
  int height_;
  int block_;
  int next_row_ = 0;                 // the picture's next row to come
  int rows_in_sums_ = 0;             // picture rows added into sums_ so far
  std::vector<std::uint64_t> sums_;  // three per copy pixel of the block row in hand
  Image24 image_;
};

}  // namespace chromvale::batch
