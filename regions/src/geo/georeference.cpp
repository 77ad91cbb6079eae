// SPDX-License-Identifier: MIT
// A GeoTIFF's georeference through GDAL: the geotransform and the CRS, nothing of the
// pixels, which the picture reader streams. GDAL also takes the georeference from a world
// file or an .aux.xml beside the picture, as QGIS does.
#include <optional>

#include "chromvale/regions.h"
#include "gdal_common.h"

namespace chromvale::regions {

std::optional<Georeference> read_georeference(const std::filesystem::path& path) {
  const detail::GdalMessages quiet;
  const detail::Dataset dataset = detail::open_geotiff(path);
  if (!dataset) return std::nullopt;
  Georeference geo;
  if (dataset->GetGeoTransform(geo.transform.data()) != CE_None) return std::nullopt;
  if (const OGRSpatialReference* crs = dataset->GetSpatialRef()) {
    geo.crs_wkt = detail::crs_wkt_of(*crs);
    geo.crs_name = detail::crs_name_of(*crs);
  }
  return geo;
}

}  // namespace chromvale::regions
