// SPDX-License-Identifier: MIT
// The features of a GeoJSON, GeoPackage or shapefile written back with the counts joined:
// one feature for each row of the table, its geometry and fields as the source file had
// them, in the source's own CRS, then the table's columns. Written as a GeoPackage or a
// GeoJSON, through OGR, so that QGIS shows the features coloured by a share as it opens
// the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chromvale/geo/vector.h"
#include "chromvale/regions.h"

namespace chromvale::regions {

// The joined columns, their values, the formats and the naming rule are the GDAL room's.
using geo::FeatureFormat;
using geo::FieldNamer;
using geo::OutColumn;
using geo::OutValue;

class FeatureWriter {
 public:
  // Reads the set's source features, and creates the file out in the format beside its
  // final place; throws Error when the set was not read from a geodata file, or when the
  // file cannot be made.
  FeatureWriter(const RegionSet& set, const std::filesystem::path& out, FeatureFormat format,
                std::vector<OutColumn> columns, const FieldNamer& name_field);
  FeatureWriter(const FeatureWriter&) = delete;
  FeatureWriter& operator=(const FeatureWriter&) = delete;
  // Without finish(), the unfinished file is removed.
  ~FeatureWriter();

  // Region i's feature with the values of the columns joined.
  void add(std::size_t region, const std::vector<OutValue>& values);
  // Saves the file under its name; throws Error when it cannot.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace chromvale::regions
