// SPDX-License-Identifier: MIT
// The band each reader converts its pixels into and hands over: libvips' stream
// (vips_stream.cpp) and libtiff's (tiff_direct.cpp) both write here, so a Reader's memory
// serves either. Kept from picture to picture: grown, never cleared, since every band is
// written whole before it is handed on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chromvale/pictures.h"
#include "chromvale/pixel_memory.h"

namespace chromvale::pictures::detail {

struct BandBuffers {
  PixelMemory bgr;
  PixelMemory alpha;
  // A picture read through GDAL: its bands' samples as stored, and its pixels' validity.
  PixelMemory samples;
  PixelMemory validity;
};

// Where a band's bytes are written: rows of blue, green, red stride apart, and alpha bytes,
// a row as many as the band is wide, where they are wanted (else null).
struct BandRows {
  std::uint8_t* bgr = nullptr;
  std::ptrdiff_t stride = 0;
  std::uint8_t* alpha = nullptr;
};

// Room for a band of rows rows, width pixels wide, with alpha bytes when alpha is set.
inline BandRows band_rows(BandBuffers& buffers, int width, int rows, bool alpha) {
  const auto row_bytes = static_cast<std::size_t>(width) * 3;
  buffers.bgr.ensure(row_bytes * static_cast<std::size_t>(rows));
  if (alpha) buffers.alpha.ensure(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows));
  return {buffers.bgr.data(), static_cast<std::ptrdiff_t>(row_bytes),
          alpha ? buffers.alpha.data() : nullptr};
}

// The band band_rows() made room for, once written, as it is handed over.
inline Band band_of(const BandBuffers& buffers, int width, int rows, int first_row, bool alpha) {
  return {.rows = ConstPixelRows(buffers.bgr.data(), static_cast<std::ptrdiff_t>(width) * 3, width,
                                 rows),
          .first_row = first_row,
          .alpha = alpha ? buffers.alpha.data() : nullptr,
          .alpha_stride = alpha ? width : 0};
}

}  // namespace chromvale::pictures::detail
