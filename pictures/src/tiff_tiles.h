// SPDX-License-Identifier: MIT
// The tile size and orientation of a TIFF's first page, read from its first directory: all
// a reader of windows needs to know before libvips decodes anything.
#pragma once

#include <filesystem>
#include <optional>

namespace chromvale::pictures::detail {

struct TiffTiles {
  int width = 0;  // 0: stored in strips
  int height = 0;
  int orientation = 1;
};

// Nothing when the file is no TIFF (classic or BigTIFF, either byte order) or its first
// directory cannot be read.
std::optional<TiffTiles> tiff_tiles(const std::filesystem::path& path);

}  // namespace chromvale::pictures::detail
