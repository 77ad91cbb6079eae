// SPDX-License-Identifier: MIT
// The tile size, orientation and sample layout of a TIFF's first page, read from its first
// directory: all a reader of windows needs to know before libvips decodes anything.
#pragma once

#include <filesystem>
#include <optional>

namespace chromvale::pictures::detail {

struct TiffTiles {
  int width = 0;  // 0: stored in strips
  int height = 0;
  int orientation = 1;
  // Whether libvips reads the page as it stands, window by window: 8 or 16-bit unsigned
  // samples, one to four of them interleaved, grey, RGB, or YCbCr in JPEG tiles, tiles
  // within libvips' limits. The stream reads other layouts through libtiff (tiff_direct),
  // so their windows would not be read alike.
  bool plain = false;
};

// Nothing when the file is no TIFF (classic or BigTIFF, either byte order) or its first
// directory cannot be read.
std::optional<TiffTiles> tiff_tiles(const std::filesystem::path& path);

}  // namespace chromvale::pictures::detail
