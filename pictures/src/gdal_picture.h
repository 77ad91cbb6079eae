// SPDX-License-Identifier: MIT
// TIFFs read through GDAL's GeoTIFF driver (the GDAL room, geo/), for the pages that
// tiff_reader() gives it: many bands, 16-bit and wider, signed and float samples, and what
// only GDAL reads (nodata values, masks). Read through the reader's own descriptor, a band
// of rows at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "chromvale/pictures.h"
#include "containers/file_window.h"
#include "picture_reader.h"

namespace chromvale::pictures::detail {

struct GdalOpened {
  std::unique_ptr<PictureReader> reader;
  // What GDAL and the reader hold beside the 24-bit band: a row of GDAL's decoded blocks of
  // every band, the band's samples and its validity.
  std::int64_t decoder_bytes = 0;
  // The tiles of a tiled file, whose windows may be read in any order; 0 for strips.
  int tile_width = 0;
  int tile_height = 0;
};

// Reads the header; throws Error: Corrupt or Truncated for a file GDAL does not read,
// Unsupported for samples not read or band names that do not fit, TooLarge past
// options.max_pixels. file must outlive the reader.
GdalOpened gdal_picture(const std::filesystem::path& path, FileWindow& file,
                        const ReadOptions& options);

// The columns [x0, x1) of the rows [y0, y1) of such a TIFF, as read_window() hands them
// over: 24-bit rows by the same rules, alpha left out.
void gdal_window(const std::filesystem::path& path, int x0, int y0, int x1, int y1,
                 const BandHandler& on_band);

}  // namespace chromvale::pictures::detail
