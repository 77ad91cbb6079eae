// SPDX-License-Identifier: MIT
// stats --out: the table's rows joined onto the regions' own features and written as a
// GeoPackage or GeoJSON, one feature for each picture and region.
#pragma once

#include <filesystem>
#include <optional>

#include "chromvale/batch/table.h"
#include "chromvale/feature_writer.h"
#include "chromvale/regions.h"

namespace chromvale::cli {

class FeatureOut {
 public:
  // Throws regions::Error when the regions are no features or out cannot be written.
  FeatureOut(const batch::Table& table, const regions::RegionSet& set,
             const std::filesystem::path& out);

  // Every row of one picture's result.
  void add(const batch::PictureResult& result);
  void finish();

 private:
  const batch::Table& table_;
  std::vector<std::size_t> joined_;  // the places, in Table::cells, of the joined columns
  std::optional<regions::FeatureWriter> writer_;
};

}  // namespace chromvale::cli
