// SPDX-License-Identifier: MIT
// Coordinate reference systems and map points, through GDAL's OGR and PROJ: a CRS read
// from WKT (longitude before latitude for geographic CRSs, as GeoJSON and QGIS give them),
// the transformation of points from one CRS to another, a GeoTIFF's georeference, and the
// inverse of a geotransform. Plain C++ values only: no GDAL type leaves this folder.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace chromvale::geo {

// A CRS as WKT 2 (2018) and by its name for messages ("WGS 84 / UTM zone 32N (EPSG:32632)").
struct Crs {
  std::string wkt;
  std::string name;
};

// The CRS of a WKT text, written again in one form. Throws Failure (BadCrs) with GDAL's words.
Crs parse_crs(const std::string& wkt);

// Points from one CRS into another.
class PointTransform {
 public:
  virtual ~PointTransform() = default;
  // Transforms the points in place; ok[i] says whether point i could be transformed.
  virtual void apply(std::vector<double>& xs, std::vector<double>& ys, std::vector<int>& ok) = 0;
};

// The transform from one CRS to the other, or null where they are the same CRS. Throws
// Failure: BadCrs for a WKT that does not read, NoTransform where PROJ knows no way.
std::unique_ptr<PointTransform> transform_between(const std::string& from_wkt,
                                                  const std::string& to_wkt);

// A raster's affine geotransform in GDAL's order (x = t0 + c * t1 + r * t2, y = t3 + c * t4 +
// r * t5) and its CRS (empty when the file names none).
struct RasterGeoreference {
  std::array<double, 6> transform{0, 1, 0, 0, 0, 1};
  Crs crs;
};

// The georeference of a GeoTIFF, from the file or its world file or .aux.xml beside it, read
// through the GeoTIFF driver alone; nothing when the file is no TIFF or has no geotransform.
std::optional<RasterGeoreference> read_georeference(const std::filesystem::path& path);

// The geotransform that takes map coordinates back to pixel coordinates, or nothing for one
// that cannot be inverted.
std::optional<std::array<double, 6>> invert_geotransform(const std::array<double, 6>& forward);

}  // namespace chromvale::geo
