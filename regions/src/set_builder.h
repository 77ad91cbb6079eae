// SPDX-License-Identifier: MIT
// Gathers regions into a RegionSet: each region with its geometry, its fields lined up
// with the names of all fields seen so far, and the size its masks and label pictures
// share. The regions file reader and the shorthands build through it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chromvale/message.h"
#include "chromvale/regions.h"
#include "data.h"

namespace chromvale::regions::detail {

// The fields one item carries, in the order the file gives them.
using Fields = std::vector<std::pair<std::string, FieldValue>>;

class SetBuilder {
 public:
  // More regions than max_regions is an Error.
  explicit SetBuilder(std::size_t max_regions);

  [[nodiscard]] std::size_t size() const { return data_->regions.size(); }
  [[nodiscard]] std::size_t room() const { return max_regions_ - size(); }

  // Throws Error, naming the region by name, for a ring it refuses. The polygons' outer
  // rings start at parts (empty: ring 0 is the one outer ring); the area is theirs, or the
  // one given.
  void add_polygon(std::string id, std::vector<Ring> rings, const Fields& fields,
                   const Message& name, const Parts& parts = {},
                   std::optional<double> area = std::nullopt);
  // A polygon in map coordinates, kept as it is until the set is placed on a picture.
  void add_map_polygon(std::string id, std::vector<Ring> rings, Parts parts, const Fields& fields);
  // Marks the set as one in map coordinates of this CRS (empty: none named).
  void set_map(std::string crs_wkt, std::string crs_name);
  void set_features(FeatureSource source);
  void set_marks_repairs();
  void add_tile(int row, int col, int rows, int cols);
  void add_raster(std::string id, RasterGeometry geometry, const Fields& fields);
  // Takes the size of a mask or label picture; throws Error when it is not the size of the
  // first one.
  void note_raster(const RasterSource& source);

  RegionSet finish();

 private:
  void add(Region region, Geometry geometry, const Fields& fields);

  std::unique_ptr<RegionSet::Data> data_;
  std::unordered_map<std::string, std::size_t> field_index_;
  std::size_t max_regions_;
};

}  // namespace chromvale::regions::detail
