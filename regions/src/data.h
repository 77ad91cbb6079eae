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

}  // namespace detail

struct RegionSet::Data {
  std::vector<Region> regions;
  std::vector<detail::Geometry> geometry;  // one for each region
  std::vector<std::string> field_names;
  std::optional<detail::RasterSource> raster;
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
