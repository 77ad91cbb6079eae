// SPDX-License-Identifier: MIT
// Masks and label pictures, read once into runs of pixels: the caller's reader hands the
// rows over, and only the runs are kept.
#pragma once

#include <filesystem>
#include <vector>

#include "chromvale/regions.h"
#include "data.h"

namespace chromvale::regions::detail {

// The regions one raster makes (a mask one, a label picture one for each value present,
// ascending) and the raster's size.
struct RasterRead {
  RasterSource source;
  std::vector<int> values;  // a label picture's values, one for each region
  std::vector<RasterGeometry> regions;
};

// Throw Error naming the file when the reader cannot read it (with the reader's kind), when
// it hands over no pixels or rows out of order, and, for labels, when a pixel is not grey.
RasterRead read_mask(const std::filesystem::path& path, MaskInside inside,
                     const RasterReader& read_raster);
RasterRead read_labels(const std::filesystem::path& path, const RasterReader& read_raster);

}  // namespace chromvale::regions::detail
