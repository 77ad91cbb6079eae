// SPDX-License-Identifier: MIT
// What every use of GDAL here shares: registering its drivers once, opening only the
// drivers a regions file or a GeoTIFF needs, keeping GDAL's messages off standard error
// (they are gathered, and the last one words the Error), and CRSs with longitude before
// latitude, as GeoJSON and QGIS give them.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace chromvale::regions::detail {

// GDAL's messages while it lives, instead of standard error. Scopes nest.
class GdalMessages {
 public:
  GdalMessages();
  GdalMessages(const GdalMessages&) = delete;
  GdalMessages& operator=(const GdalMessages&) = delete;
  ~GdalMessages();

  // The last warning or error GDAL gave in this scope, or "no reason given".
  [[nodiscard]] std::string last() const;
  [[nodiscard]] const std::vector<std::string>& all() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// Opens a GeoJSON, GeoPackage or shapefile for reading, or gives null.
Dataset open_vector(const std::string& path);
// Opens a GeoTIFF for its georeference, or gives null.
Dataset open_geotiff(const std::filesystem::path& path);

// A CRS from WKT, with the traditional GIS axis order; throws Error (BadCrs) naming what.
OGRSpatialReference crs_from_wkt(const std::string& wkt, const std::string& what);
// The CRS as WKT and by name, for a set or a georeference.
std::string crs_wkt_of(const OGRSpatialReference& crs);
std::string crs_name_of(const OGRSpatialReference& crs);

}  // namespace chromvale::regions::detail
