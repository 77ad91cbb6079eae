// SPDX-License-Identifier: MIT
// The RegionSet itself, and the command line's shorthands: one crop rect, a grid of tiles
// over the whole picture, one mask.
#include <string>
#include <type_traits>
#include <variant>

#include "chromvale/regions.h"
#include "data.h"
#include "raster.h"
#include "set_builder.h"
#include "texts.h"

namespace chromvale::regions {
namespace {

using detail::MessageId;

// Enough tiles along a side for any picture one wants to cut up, and a bound on the
// million regions they make.
constexpr int kMaxTilesAlong = 1024;

}  // namespace

namespace detail {

// Tile edges are index * size / count, truncated, and computed in 64 bits so that the product
// cannot overflow int. Neighbouring tiles share an edge, and the last tile ends at size. For size
// 10 and count 3 the edges are 0, 3, 6 and 10, giving tiles 3, 3 and 4 wide.
TileSpan tile_span(int index, int count, int size) {
  const auto at = [&](int i) { return std::int64_t{i} * size / count; };
  return {at(index), at(index + 1)};
}

}  // namespace detail

RegionSet::RegionSet() : data_(std::make_unique<Data>()) {}
RegionSet::RegionSet(std::unique_ptr<Data> data) : data_(std::move(data)) {}
RegionSet::RegionSet(RegionSet&&) noexcept = default;
RegionSet& RegionSet::operator=(RegionSet&&) noexcept = default;
RegionSet::~RegionSet() = default;

std::size_t RegionSet::size() const {
  return data_->regions.size();
}

const Region& RegionSet::region(std::size_t i) const {
  return data_->regions.at(i);
}

bool RegionSet::marks_repairs() const {
  return data_->marks_repairs;
}

const std::vector<std::string>& RegionSet::field_names() const {
  return data_->field_names;
}

// Only a set read from a mask or label picture is tied to a picture size, so any other set fits
// every picture and gives nothing. Otherwise the message names the raster file, its size and the
// picture's size.
std::optional<Message> RegionSet::misfit(int width, int height) const {
  if (!data_->raster) return std::nullopt;
  const detail::RasterSource& raster = *data_->raster;
  if (raster.width == width && raster.height == height) return std::nullopt;
  const MessageId id =
      raster.kind == detail::RasterKind::Mask ? MessageId::MaskMisfit : MessageId::LabelsMisfit;
  return detail::compose(id, utf8(raster.path), std::to_string(raster.width),
                         std::to_string(raster.height), std::to_string(width),
                         std::to_string(height));
}

// A tile's pixels depend on the picture, so they are worked out here from the region's grid place.
// Polygon and raster geometry carry a count fixed when the set was built.
std::int64_t RegionSet::total_pixels(std::size_t i, int width, int height) const {
  const Region& region = data_->regions.at(i);
  return std::visit(
      [&](const auto& geometry) -> std::int64_t {
        using G = std::decay_t<decltype(geometry)>;
        if constexpr (std::is_same_v<G, detail::TileGeometry>) {
          const detail::TileSpan rows =
              detail::tile_span(region.grid_row, region.grid_rows, height);
          const detail::TileSpan cols = detail::tile_span(region.grid_col, region.grid_cols, width);
          return (rows.end - rows.begin) * (cols.end - cols.begin);
        } else {
          return geometry.pixels;
        }
      },
      data_->geometry[i]);
}

// A polygon reports its stored area, which can be fractional; every other geometry's area is its
// pixel count.
double RegionSet::area(std::size_t i, int width, int height) const {
  if (const auto* polygon = std::get_if<detail::PolygonGeometry>(&data_->geometry.at(i))) {
    return polygon->area;
  }
  return static_cast<double>(total_pixels(i, width, height));
}

bool RegionSet::needs_placement() const {
  return data_->map.has_value();
}

const std::string& RegionSet::crs_wkt() const {
  // A static empty string gives a reference that stays valid when the set has no map source.
  static const std::string none;
  return data_->map ? data_->map->crs_wkt : none;
}

RegionSet crop_region(double x0, double y0, double x1, double y1) {
  const Message name = detail::region_named("crop");
  // The test is negated so that a NaN corner fails too, because every comparison with NaN is
  // false.
  if (!(x0 <= x1 && y0 <= y1)) detail::fail(MessageId::BadRect, name);
  detail::SetBuilder builder(1);
  if (x0 == x1 || y0 == y1) {
    builder.add_polygon("crop", {}, {}, name);  // empty, as a rect of the regions file
  } else {
    builder.add_polygon("crop", {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}, {}, name);
  }
  return builder.finish();
}

RegionSet picture_grid(int cols, int rows) {
  // Both counts are bounded before they are multiplied, so the builder's capacity is at most 1024
  // x 1024.
  if (cols < 1 || rows < 1 || cols > kMaxTilesAlong || rows > kMaxTilesAlong) {
    detail::fail_about(Option{"grid"}, MessageId::TileCount, std::to_string(cols),
                       std::to_string(rows), std::to_string(kMaxTilesAlong));
  }
  detail::SetBuilder builder(std::size_t(cols) * std::size_t(rows));
  // Tiles are added row by row, so tile (row, col) is region row * cols + col.
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) builder.add_tile(row, col, rows, cols);
  }
  return builder.finish();
}

RegionSet mask_region(const std::filesystem::path& path, MaskInside inside,
                      const RasterReader& read_raster) {
  // read_mask puts exactly one region in read.regions, which makes front() valid.
  detail::RasterRead read = detail::read_mask(path, inside, read_raster);
  detail::SetBuilder builder(1);
  builder.note_raster(read.source);
  builder.add_raster("mask", std::move(read.regions.front()), {});
  return builder.finish();
}

}  // namespace chromvale::regions
