// SPDX-License-Identifier: MIT
// Placing a set in map coordinates on one picture. Each point goes from the set's CRS into
// the picture's through PROJ (the GDAL room's transform, longitude before latitude for
// geographic CRSs), then into pixel coordinates by the inverse of the picture's
// geotransform; the polygons are built from those points as any polygon in pixels is, in
// exact fixed point, so the centre rule decides every pixel exactly. A region's area is
// taken in the picture's CRS, before the last step.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "chromvale/geo/crs.h"
#include "chromvale/geo/failure.h"
#include "chromvale/regions.h"
#include "data.h"
#include "geodata.h"
#include "polygon.h"
#include "set_builder.h"
#include "texts.h"

namespace chromvale::regions {
namespace {

using detail::MessageId;

using Transform = std::unique_ptr<geo::PointTransform>;

// The map transform from the set's CRS to the picture's, or null where the points are
// already in the picture's CRS.
Transform map_transform(const detail::MapSource& map, const Georeference& geo) {
  if (map.crs_wkt.empty()) return nullptr;
  if (geo.crs_wkt.empty()) detail::fail(MessageId::PictureWithoutCrs, map.crs_name);
  // Each CRS read on its own first, so that a refusal names the one that does not read.
  detail::parse_crs_of(map.crs_wkt, "the regions");
  detail::parse_crs_of(geo.crs_wkt, "the picture");
  try {
    return geo::transform_between(map.crs_wkt, geo.crs_wkt);
  } catch (const geo::Failure& failure) {
    detail::fail(MessageId::NoTransform, map.crs_name, geo.crs_name, std::string(failure.what()));
  }
}

// Map coordinates to pixels: the inverse of the geotransform.
struct ToPixels {
  std::array<double, 6> inverse{0, 1, 0, 0, 0, 1};

  ToPixels() = default;
  explicit ToPixels(const Georeference& geo) : inverse(inverse_of(geo)) {}

  static std::array<double, 6> inverse_of(const Georeference& geo) {
    const std::optional<std::array<double, 6>> back = geo::invert_geotransform(geo.transform);
    if (!back) detail::fail(MessageId::BadGeotransform);
    return *back;
  }
  [[nodiscard]] Point operator()(Point p) const {
    return {inverse[0] + p.x * inverse[1] + p.y * inverse[2],
            inverse[3] + p.x * inverse[4] + p.y * inverse[5]};
  }
};

// Takes the rings' points into the picture's CRS in place; throws naming the region for a
// point PROJ cannot take there.
void to_picture_crs(geo::PointTransform& transform, std::vector<Ring>& rings, const Message& name) {
  std::vector<double> xs;
  std::vector<double> ys;
  for (Ring& ring : rings) {
    xs.resize(ring.size());
    ys.resize(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
      xs[i] = ring[i].x;
      ys[i] = ring[i].y;
    }
    std::vector<int> ok;
    transform.apply(xs, ys, ok);
    for (std::size_t i = 0; i < ring.size(); ++i) {
      if (!ok[i]) {
        detail::fail(MessageId::TransformFailed, name, detail::coordinate_text(ring[i].x),
                     detail::coordinate_text(ring[i].y));
      }
      ring[i] = {xs[i], ys[i]};
    }
  }
}

}  // namespace

RegionSet RegionSet::placed(const Georeference* geo) const {
  if (!data_->map) throw std::logic_error("RegionSet::placed: the regions are in pixels already");
  const detail::MapSource& map = *data_->map;
  if (geo == nullptr && !map.crs_wkt.empty()) detail::fail(MessageId::NoGeoreference, map.crs_name);
  const Transform transform = geo != nullptr ? map_transform(map, *geo) : nullptr;
  // Without a georeference the coordinates are pixels already.
  const ToPixels to_pixels = geo != nullptr ? ToPixels(*geo) : ToPixels();
  detail::SetBuilder builder(data_->regions.size());
  for (std::size_t i = 0; i < data_->regions.size(); ++i) {
    const Region& region = data_->regions[i];
    const Message name = detail::region_named(region.id);
    std::vector<Ring> rings = region.rings;
    if (transform) to_picture_crs(*transform, rings, name);
    const double area = detail::polygon_area(rings, map.parts[i]);
    if (geo != nullptr) {
      for (Ring& ring : rings) {
        for (Point& p : ring) p = to_pixels(p);
      }
    }
    detail::Fields fields;
    for (std::size_t f = 0; f < data_->field_names.size(); ++f) {
      fields.emplace_back(data_->field_names[f], region.fields[f]);
    }
    builder.add_polygon(region.id, std::move(rings), fields, name, map.parts[i], area);
  }
  RegionSet out = builder.finish();
  // Every region carried every field, so the names are the same; a set of no regions
  // keeps its names too.
  out.data_->field_names = data_->field_names;
  out.data_->features = data_->features;
  out.data_->marks_repairs = data_->marks_repairs;
  return out;
}

}  // namespace chromvale::regions
