// SPDX-License-Identifier: MIT
// A BMP file of a few bytes that claims the largest picture the reader accepts, in RLE, so
// that a reader asks for the picture's rows before it reads any pixel: the fixture for a
// picture whose memory cannot be had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string huge_rle_file() {
  std::string b(14 + 40 + 8, '\0');
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(10, 14 + 40 + 8);
  put32(14, 40);
  put32(18, 16384);
  put32(22, 16384);
  b[26] = 1;
  b[28] = 8;
  put32(30, 1);
  b.append("\0\1", 2);  // end of bitmap
  return b;
}
