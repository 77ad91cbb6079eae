// SPDX-License-Identifier: MIT
// A GeoTIFF's georeference through the GDAL room: the geotransform and the CRS, nothing of
// the pixels, which the picture reader streams. The world file or .aux.xml beside the
// picture counts too, as QGIS takes them.
#include <optional>

#include "chromvale/geo/crs.h"
#include "chromvale/regions.h"

namespace chromvale::regions {

std::optional<Georeference> read_georeference(const std::filesystem::path& path) {
  const std::optional<geo::RasterGeoreference> read = geo::read_georeference(path);
  if (!read) return std::nullopt;
  return Georeference{read->transform, read->crs.wkt, read->crs.name};
}

}  // namespace chromvale::regions
