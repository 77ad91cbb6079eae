// SPDX-License-Identifier: MIT
// What a RegionSet holds besides its public regions: each region's geometry in the form
// the Scanner walks, its pixel count where that does not depend on the picture, and the
// size shared by its masks and label pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "chromvale/regions.h"
#include "fixed_point.h"

namespace chromvale::regions {
namespace detail {

// A polygon's non-horizontal edges that cross a row centre, by first row, and the rows
// [first_row, end_row) it spans (empty when no edge crosses a row).
struct PolygonGeometry {
  std::vector<Edge> edges;
  std::int64_t first_row = 0;
  std::int64_t end_row = 0;
  // An axis-aligned rectangle holds the columns [begin, end) in each of its rows.
  struct Columns {
    std::int64_t begin = 0;
    std::int64_t end = 0;
  };
  std::optional<Columns> rect;
  std::int64_t pixels = 0;
  double area = 0;  // the polygon's own area, in the units of its coordinates
};

// A tile of a picture grid: its place is in the Region, its pixels follow the picture.
struct TileGeometry {};

// The columns [begin, end) of one row of a mask or label picture.
struct RasterRun {
  std::int32_t row = 0;
  std::int32_t begin = 0;
  std::int32_t end = 0;
};
// A raster region's runs, by row and then column.
struct RasterGeometry {
  std::vector<RasterRun> runs;
  std::int64_t pixels = 0;
};

using Geometry = std::variant<PolygonGeometry, TileGeometry, RasterGeometry>;

enum class RasterKind { Mask, Labels };

// The first mask or label picture of a set: every other must have its size, and a picture
// measured with the set must too.
struct RasterSource {
  std::filesystem::path path;
  RasterKind kind = RasterKind::Mask;
  int width = 0;
  int height = 0;
};

// The polygons of one region: the place in Region::rings of each polygon's outer ring,
// whose holes follow it up to the next one.
using Parts = std::vector<std::size_t>;

// A set in map coordinates: its CRS, and each region's polygons, to place it by.
struct MapSource {
  std::string crs_wkt;  // empty: the file names none
  std::string crs_name;
  std::vector<Parts> parts;  // one for each region
};

// The layer a geodata file's regions were read from, one region for each of its features
// in order, so that the features can be written back with the counts joined.
struct FeatureSource {
  std::filesystem::path path;
  std::string layer;
};

}  // namespace detail

struct RegionSet::Data {
  std::vector<Region> regions;
  // One for each region; a set in map coordinates has empty polygons (only their areas),
  // which RegionSet::placed turns into the ones the Scanner walks.
  std::vector<detail::Geometry> geometry;
  std::vector<std::string> field_names;
  std::optional<detail::RasterSource> raster;
  std::optional<detail::MapSource> map;
  std::optional<detail::FeatureSource> features;
  // The last field is the reader's own mark of repaired geometries (GeodataOptions::
  // make_valid), not one of the file's.
  bool marks_repairs = false;
};

}  // namespace chromvale::regions

namespace chromvale::regions::detail {

// The columns (or rows) [begin, end) of tile index of count tiles across size pixels:
// floor(index * size / count) up to floor((index + 1) * size / count).
struct TileSpan {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};
TileSpan tile_span(int index, int count, int size);

}  // namespace chromvale::regions::detail
