// SPDX-License-Identifier: MIT
// The regions a picture is measured with. Regions in pixel coordinates are the same for
// every picture; regions in map coordinates (from a GeoJSON, GeoPackage or shapefile) are
// placed on each picture by its georeference, which GDAL reads from a GeoTIFF. Pictures
// of one orthomosaic or one camera share a georeference, so each distinct one is placed
// once and kept.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "chromvale/regions.h"

namespace chromvale::batch {

class Placements {
 public:
  // The set as the picture at path (of this format, as the reader names it) is measured
  // with it: the set itself, or the set placed on the picture. Throws regions::Error when
  // the set cannot be placed on it (map coordinates over a picture without georeference).
  const regions::RegionSet& for_picture(const regions::RegionSet& set,
                                        const std::filesystem::path& path, std::string_view format);

 private:
  struct Placed {
    const regions::RegionSet* source;
    std::optional<regions::Georeference> geo;
    std::unique_ptr<regions::RegionSet> set;
  };
  std::vector<Placed> kept_;
};

// The georeference of the picture at path, read only from a TIFF.
std::optional<regions::Georeference> picture_georeference(const std::filesystem::path& path,
                                                          std::string_view format);

}  // namespace chromvale::batch
