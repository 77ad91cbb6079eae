// SPDX-License-Identifier: MIT
// GeoJSON, GeoPackage and shapefiles as regions, through the GDAL room (geo/).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "chromvale/geo/crs.h"
#include "chromvale/regions.h"

namespace chromvale::regions::detail {

// The regions of the first layer of the file at path; name is what messages call it. The
// set remembers the file, so that its features can be written back.
RegionSet read_geodata(const std::filesystem::path& path, const std::string& name,
                       const GeodataOptions& options);

// The CRS of a WKT text; throws Error (BadCrs) naming what gave it.
geo::Crs parse_crs_of(const std::string& wkt, const std::string& what);

}  // namespace chromvale::regions::detail
