// SPDX-License-Identifier: MIT
// A small copy of a picture made as its bands stream by: each pixel of the copy is the
// rounded average of a square block of the picture's pixels (the blocks at the right and
// bottom edges may be smaller), so a gigapixel needs no full-size copy and no second read.
//
// The copy is of colour rows, or of grey levels one byte a pixel (a view's rendering,
// whose three bytes are equal), which then fill all three bytes of the copy's pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "chromvale/pixel_rows.h"

namespace chromvale::batch {

class Preview {
 public:
  enum class Channels { Colour = 3, Grey = 1 };

  // A copy of a width x height picture at most max_side pixels on its long side.
  Preview(int width, int height, int max_side, Channels channels = Channels::Colour);

  // Starts the copy of another picture, keeping the memory held (the copy's too), so that
  // picture after picture touches no fresh memory, whose first touch costs more than the
  // sums themselves.
  void reset(int width, int height, int max_side, Channels channels = Channels::Colour);

  [[nodiscard]] int block() const { return block_; }  // picture pixels per copy pixel, each way
  [[nodiscard]] int width() const { return image_.width(); }
  [[nodiscard]] int height() const { return image_.height(); }

  // The next rows of the picture, from first_row down, bands in order (a colour copy).
  void add(const ConstPixelRows& rows, int first_row);
  // The next row of grey levels, width bytes (a grey copy).
  void add_grey(const std::uint8_t* grey);
  // After the last row: the copy.
  // The copy's memory may be swapped for another picture's, which reset() then reuses.
  [[nodiscard]] Image24& image() { return image_; }

 private:
  // Each row is first added into column sums, which the compiler turns into wide vector
  // adds; a block's columns are summed only once per block row, or when the column sums
  // could no longer hold another row.
  void end_row();
  void fold_columns();
  void flush_block_row();

  int width_ = 0;
  int height_ = 0;
  int block_ = 1;
  int channels_ = 3;
  int next_row_ = 0;                    // the picture's next row to come
  int rows_in_sums_ = 0;                // picture rows added into the sums so far
  int rows_in_columns_ = 0;             // picture rows added into columns_ so far
  std::vector<std::uint16_t> columns_;  // channels per picture column
  std::vector<std::uint64_t> sums_;     // channels per copy pixel of the block row
  Image24 image_;
};

}  // namespace chromvale::batch
