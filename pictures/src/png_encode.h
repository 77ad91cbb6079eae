// SPDX-License-Identifier: MIT
// A PNG file's bytes from 8-bit rows held in memory, through libpng's writer alone: for the
// small pictures a report writes by the thousand, where libvips' pipeline for each file
// (threads, buffers, its operation cache) costs more than the compression itself.
#pragma once

#include <cstdint>
#include <vector>

#include "chromvale/pixel_rows.h"

namespace chromvale::pictures::detail {

struct PngEncoding {
  int level = 6;        // zlib's: 0 stores, 1 is fastest, 9 smallest
  bool filters = true;  // each row's filter chosen by libpng's heuristic, else none
  bool grey = false;    // one grey sample a pixel (the rows' blue byte), else RGB
  // zlib's run-length strategy: matches only of the byte before, several times faster
  // than a full search, and as small for pictures of few levels (a view's rendering).
  bool runs = false;
};

// Appends the whole file to out (which is cleared first). Throws std::bad_alloc, and
// std::runtime_error for a failure of libpng, which no valid input gives.
void encode_png(const ConstPixelRows& rows, const PngEncoding& encoding,
                std::vector<std::uint8_t>& out);

}  // namespace chromvale::pictures::detail
