// SPDX-License-Identifier: MIT
// The one way regions enter a set. Field names are kept in the order they are first seen,
// and a region lacking a field has it Missing. Ids are not required to differ: two regions
// of one id (two grids both starting at "1-1", a label value equal to a plot's number) are
// still two regions, told apart by their place in the set.
#include "set_builder.h"

#include "polygon.h"
#include "texts.h"

namespace chromvale::regions::detail {
namespace {

// A ring as the region shows it: the repeated first point at its end is dropped.
std::vector<Ring> open_rings(std::vector<Ring> rings) {
  for (Ring& ring : rings) {
    if (ring.size() > 1 && ring.back().x == ring.front().x && ring.back().y == ring.front().y) {
      ring.pop_back();
    }
  }
  return rings;
}

std::string size_text(int n) {
  return std::to_string(n);
}

}  // namespace

SetBuilder::SetBuilder(std::size_t max_regions)
    : data_(std::make_unique<RegionSet::Data>()), max_regions_(max_regions) {}

void SetBuilder::add_polygon(std::string id, std::vector<Ring> rings, const Fields& fields,
                             const Message& name, const Parts& parts, std::optional<double> area) {
  PolygonGeometry geometry = make_polygon(rings, name);
  geometry.area = area ? *area : polygon_area(rings, parts);
  Region region;
  region.id = std::move(id);
  region.shape = Shape::Polygon;
  region.rings = open_rings(std::move(rings));
  add(std::move(region), std::move(geometry), fields);
}

void SetBuilder::add_map_polygon(std::string id, std::vector<Ring> rings, Parts parts,
                                 const Fields& fields) {
  PolygonGeometry geometry;
  geometry.area = polygon_area(rings, parts);
  Region region;
  region.id = std::move(id);
  region.shape = Shape::Polygon;
  region.rings = open_rings(std::move(rings));
  if (!data_->map) data_->map.emplace();
  data_->map->parts.push_back(std::move(parts));
  add(std::move(region), std::move(geometry), fields);
}

void SetBuilder::set_map(std::string crs_wkt, std::string crs_name) {
  if (!data_->map) data_->map.emplace();
  data_->map->crs_wkt = std::move(crs_wkt);
  data_->map->crs_name = std::move(crs_name);
}

void SetBuilder::set_features(FeatureSource source) {
  data_->features = std::move(source);
}

void SetBuilder::set_marks_repairs() {
  data_->marks_repairs = true;
}

void SetBuilder::add_tile(int row, int col, int rows, int cols) {
  Region region;
  region.id = std::to_string(row + 1) + "-" + std::to_string(col + 1);
  region.shape = Shape::PictureGrid;
  region.grid_row = row;
  region.grid_col = col;
  region.grid_rows = rows;
  region.grid_cols = cols;
  add(std::move(region), TileGeometry{}, {});
}

void SetBuilder::add_raster(std::string id, RasterGeometry geometry, const Fields& fields) {
  Region region;
  region.id = std::move(id);
  region.shape = Shape::Raster;
  add(std::move(region), std::move(geometry), fields);
}

void SetBuilder::note_raster(const RasterSource& source) {
  if (!data_->raster) {
    data_->raster = source;
    return;
  }
  const RasterSource& first = *data_->raster;
  if (first.width != source.width || first.height != source.height) {
    fail(MessageId::RasterSizes, utf8(first.path), size_text(first.width), size_text(first.height),
         utf8(source.path), size_text(source.width), size_text(source.height));
  }
}

void SetBuilder::add(Region region, Geometry geometry, const Fields& fields) {
  if (size() >= max_regions_) fail(MessageId::TooManyRegions, std::to_string(max_regions_));
  for (const auto& [name, value] : fields) {
    const auto [at, fresh] = field_index_.try_emplace(name, data_->field_names.size());
    if (fresh) data_->field_names.push_back(name);
    if (region.fields.size() <= at->second) region.fields.resize(at->second + 1);
    region.fields[at->second] = value;
  }
  data_->regions.push_back(std::move(region));
  data_->geometry.push_back(std::move(geometry));
}

RegionSet SetBuilder::finish() {
  for (Region& region : data_->regions) region.fields.resize(data_->field_names.size());
  return RegionSet(std::move(data_));
}

}  // namespace chromvale::regions::detail
