// SPDX-License-Identifier: MIT
// Builds small BMP files in memory, byte by byte, for the reader's tests and the fuzzer's
// seeds. Every field is settable, so a test can state exactly the header it means,
// including the broken ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace chromvale::bmp::fixtures {

using Bytes = std::vector<std::uint8_t>;
using Bgr = std::array<std::uint8_t, 3>;

struct Layout {
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  // Red, green, blue (and alpha) masks: inside a Windows header of 52 bytes or more,
  // otherwise right after the header.
  std::vector<std::uint32_t> masks;
  std::vector<Bgr> palette;                  // 3 bytes an entry for a 12-byte header, else 4
  std::size_t gap = 0;                       // unused bytes between the palette and the pixels
  Bytes pixels;                              // the pixel data exactly as stored
  std::optional<std::uint32_t> data_offset;  // defaults to where the pixels really start
};

inline void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  if (at + 2 > b.size()) return;
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (at + 4 > b.size()) return;
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}

inline bool is_windows_header(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

inline Bytes build(const Layout& s) {
  Bytes header(s.header_size, 0);
  put32(header, 0, s.header_size);
  if (s.header_size == 12) {
    put16(header, 4, static_cast<std::uint32_t>(s.width));
    put16(header, 6, static_cast<std::uint32_t>(s.height));
    put16(header, 8, s.planes);
    put16(header, 10, s.bits);
  } else {
    put32(header, 4, static_cast<std::uint32_t>(s.width));
    put32(header, 8, static_cast<std::uint32_t>(s.height));
    put16(header, 12, s.planes);
    put16(header, 14, s.bits);
    put32(header, 16, s.compression);
    put32(header, 32, s.colours_used);
  }
  Bytes extra;
  const bool in_header = is_windows_header(s.header_size) && s.header_size >= 52;
  for (std::size_t i = 0; i < s.masks.size(); ++i) {
    if (in_header) {
      put32(header, 40 + 4 * i, s.masks[i]);
    } else {
      extra.resize(extra.size() + 4);
      put32(extra, extra.size() - 4, s.masks[i]);
    }
  }
  const std::size_t entry = s.header_size == 12 ? 3 : 4;
  for (const Bgr& c : s.palette) {
    extra.insert(extra.end(), c.begin(), c.end());
    if (entry == 4) extra.push_back(0);
  }
  extra.resize(extra.size() + s.gap, 0);

  Bytes file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  const std::size_t offset = 14 + header.size() + extra.size();
  put32(file, 2, static_cast<std::uint32_t>(offset + s.pixels.size()));
  put32(file, 10, s.data_offset.value_or(static_cast<std::uint32_t>(offset)));
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), extra.begin(), extra.end());
  file.insert(file.end(), s.pixels.begin(), s.pixels.end());
  return file;
}

// Packs rows of pixel values, in file order, into rows padded to 4 bytes. Values of 1 to
// 8 bits fill a byte from its high bits; 16 and 32 bits are little-endian; 24 bits is
// 0xRRGGBB stored as blue, green, red.
inline Bytes pack(int bits, const std::vector<std::vector<std::uint32_t>>& rows) {
  Bytes out;
  for (const auto& row : rows) {
    const std::size_t row_bits = row.size() * static_cast<std::size_t>(bits);
    const std::size_t stride = (row_bits + 31) / 32 * 4;
    Bytes line(stride, 0);
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::uint32_t v = row[x];
      if (bits < 8) {
        const std::size_t bit = x * bits;
        line[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
      } else {
        for (int k = 0; k < bits / 8; ++k) {
          line[x * bits / 8 + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
      }
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

}  // namespace chromvale::bmp::fixtures
