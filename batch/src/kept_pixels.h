// SPDX-License-Identifier: MIT
// The pixels of a row that are counted: those the file says hold data (validity) and that
// are not transparent (alpha 0), in that order, so that a pixel without data is never also
// transparent. The picture's counter and the regions' counter both pack them so, into one
// row, for one kernel call.
#pragma once

#include <algorithm>
#include <cstdint>

namespace chromvale::batch::detail {

struct Left {
  std::int64_t nodata = 0;
  std::int64_t transparent = 0;
  int kept = 0;
};

// Packs the kept pixels of the length pixels at `pixels` (blue, green, red; null for a row
// without pixels, which only counts) at out, which moves past them; alpha and valid may be
// null (every pixel opaque, every pixel with data). Adds what it left out to left.
inline void keep_pixels(const std::uint8_t* pixels, const std::uint8_t* alpha,
                        const std::uint8_t* valid, int length, std::uint8_t*& out, Left& left) {
  for (int x = 0; x < length; ++x) {
    if (valid != nullptr && valid[x] == 0) {
      ++left.nodata;
    } else if (alpha != nullptr && alpha[x] == 0) {
      ++left.transparent;
    } else {
      ++left.kept;
      if (pixels != nullptr) out = std::copy(pixels + 3 * x, pixels + 3 * x + 3, out);
    }
  }
}

}  // namespace chromvale::batch::detail
