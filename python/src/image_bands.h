// SPDX-License-Identifier: MIT
// A NumPy picture of any layout seen as bands of 24-bit rows, which is what the kernels
// read. An array that already is such rows, blue, green, red or red, green, blue, is
// handed over as it lies for reading; any other layout (RGBA, odd strides), and every
// band that will be rewritten, is converted one band of rows at a time into a small
// blue, green, red buffer of the worker's own, so no copy of the whole picture is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "chromvale/pixel_rows.h"

namespace chromvale::python {

// Where the bytes of a (height, width, channels) uint8 array lie. Strides are in bytes and
// may be negative (flipped views) or zero (broadcast arrays).
struct ArrayLayout {
  const std::uint8_t* data = nullptr;
  int height = 0;
  int width = 0;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t pixel_stride = 0;
  std::ptrdiff_t channel_stride = 0;
  bool bgr = false;  // channel 0 is blue rather than red

  // The array is rows of packed three-byte pixels already, so the kernels that take
  // either channel order may read it in place.
  [[nodiscard]] bool is_packed_rows() const;
};

// Calls work(thread, first_row, rows, order) for consecutive bands of rows on up to
// threads threads (0: one per core); rows are in the given channel order and valid only
// during the call. Each thread keeps one
// band buffer for the whole run. The bands do not depend on the thread count.
void for_each_band(const ArrayLayout& layout, int threads,
                   const std::function<void(int thread, int first_row, ConstPixelRows rows,
                                            ChannelOrder order)>& work);

// How many threads for_each_band uses for this picture, so callers can size their per-thread
// results before the run.
int band_threads(const ArrayLayout& layout, int threads);

// The same bands copied into a writable buffer, for the passes that rewrite pixels.
void for_each_writable_band(const ArrayLayout& layout, int threads,
                            const std::function<void(int first_row, PixelRows rows)>& work);

}  // namespace chromvale::python
