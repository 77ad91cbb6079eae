// SPDX-License-Identifier: MIT
// GeoJSON, GeoPackage and shapefiles as regions, through OGR.
#pragma once

#include <optional>
#include <string>

#include "chromvale/regions.h"

namespace chromvale::regions::detail {

// The regions of the first layer of the dataset at gdal_path (a file, or GDAL's memory
// file of a text); name is what messages call it. With crs_wkt, the coordinates are in
// that CRS (empty: none) whatever the file says. keep_source: the set remembers the file,
// so that its features can be written back.
RegionSet read_geodata(const std::string& gdal_path, const std::string& name,
                       const GeodataOptions& options, const std::optional<std::string>& crs_wkt,
                       bool keep_source);

}  // namespace chromvale::regions::detail
