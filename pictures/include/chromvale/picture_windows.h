// SPDX-License-Identifier: MIT
// Reading one window of a picture at a time, for spreading one very large picture over
// many tasks: a tiled TIFF decodes only the tiles a window covers, so each task reads its
// own part of the file, in any order. Other pictures (JPEG, PNG, a TIFF in strips, or one
// stored turned) give no random access and are read whole, by one task, with stream().
#pragma once

#include <filesystem>

#include "chromvale/pictures.h"

namespace chromvale::pictures {

// What a reader of windows needs to know of a picture.
struct Layout {
  Info info;
  // The tiles of a TIFF stored tiled and unturned, of a layout libvips reads (8 or 16-bit
  // grey or colour, interleaved), whose windows may be read in any order; 0 for every
  // other picture, which stream() reads whole.
  int tile_width = 0;
  int tile_height = 0;
  // A TIFF read through GDAL (many bands, wide or typed samples, nodata), whose windows are
  // read through GDAL too.
  bool through_gdal = false;
  [[nodiscard]] bool random_access() const { return tile_width > 0 && tile_height > 0; }
};

// The picture's Info, with the checks and words of stream(), and its tiles. Throws Error.
Layout layout(const std::filesystem::path& path, const ReadOptions& options = {});

// Streams the columns [x0, x1) of the rows [y0, y1) of a picture with random access,
// decoded by the pixel rules of stream(), alpha left out: bands of rows x1 - x0 pixels
// wide, Band::first_row counted from the picture's top row. The window must lie within
// the picture (std::invalid_argument); a picture that cannot be read throws Error. A picture
// without 8-bit levels (Info::has_colour false) hands rows without pixels over, as
// stream() does with ReadOptions::without_levels; one that may have pixels without data
// (Info::has_nodata) hands each band's validity over, as stream() does on request.
void read_window(const std::filesystem::path& path, int x0, int y0, int x1, int y1,
                 const BandHandler& on_band);

}  // namespace chromvale::pictures
