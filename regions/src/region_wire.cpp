// SPDX-License-Identifier: MIT
// A set in the wire's binary form: everything its Data holds, in the order it is declared,
// so that a worker process measures with exactly the set the runner loaded, without
// reading its files again (they may have changed, or come from memory).
#include <utility>

#include "chromvale/regions.h"
#include "chromvale/wire.h"
#include "data.h"

namespace chromvale::regions {
namespace {

// Every list goes out as a 64-bit count followed by its items, each written by put; get_all reads
// the same shape back.
template <class T, class Put>
void put_all(wire::Writer& out, const std::vector<T>& items, Put put) {
  out.put(static_cast<std::uint64_t>(items.size()));
  for (const T& item : items) put(item);
}

template <class T, class Get>
std::vector<T> get_all(wire::Reader& in, Get get) {
  // Items are built one at a time with get, in the order they were written.
  const auto n = in.get<std::uint64_t>();
  std::vector<T> items;
  // The count is checked by the reads that follow, not trusted for a reservation.
  for (std::uint64_t i = 0; i < n; ++i) items.push_back(get());
  return items;
}

// Fields are written in declaration order, and get_region reads them in that same order; a field
// added to one must go into the other at the same place.
void put_region(wire::Writer& out, const Region& r) {
  out.put(r.id);
  put_all(out, r.fields, [&](const FieldValue& f) {
    out.put(f.kind);
    out.put(f.text);
  });
  out.put(r.shape);
  // Rings nest two lists: the ring count, then for each ring its point count and its x, y pairs.
  put_all(out, r.rings, [&](const Ring& ring) {
    put_all(out, ring, [&](const Point& p) {
      out.put(p.x);
      out.put(p.y);
    });
  });
  out.put(r.grid_row);
  out.put(r.grid_col);
  out.put(r.grid_rows);
  out.put(r.grid_cols);
}

Region get_region(wire::Reader& in) {
  Region r;
  in.get(r.id);
  r.fields = get_all<FieldValue>(in, [&] {
    FieldValue f;
    in.get(f.kind);
    in.get(f.text);
    return f;
  });
  in.get(r.shape);
  r.rings = get_all<Ring>(in, [&] {
    // A braced initializer evaluates its elements left to right, so x is read before y, matching
    // put_region.
    return get_all<Point>(in, [&] { return Point{in.get<double>(), in.get<double>()}; });
  });
  in.get(r.grid_row);
  in.get(r.grid_col);
  in.get(r.grid_rows);
  in.get(r.grid_cols);
  return r;
}

// The enumerators' values are what travel on the wire, so writer and reader must agree on this
// order; reordering them changes what each value means.
enum class GeometryKind : std::uint8_t { Polygon, Tile, Raster };

void put_geometry(wire::Writer& out, const detail::Geometry& g) {
  if (const auto* p = std::get_if<detail::PolygonGeometry>(&g)) {
    out.put(GeometryKind::Polygon);
    put_all(out, p->edges, [&](const detail::Edge& e) {
      // The six values go out in a fixed order that get_geometry's pointer list repeats.
      for (const std::int64_t v : {e.x1, e.y1, e.x2, e.y2, e.first_row, e.end_row}) out.put(v);
    });
    out.put(p->first_row);
    out.put(p->end_row);
    // An optional goes out as a bool and, only when it is set, its two columns.
    out.put(p->rect.has_value());
    if (p->rect) {
      out.put(p->rect->begin);
      out.put(p->rect->end);
    }
    out.put(p->pixels);
    out.put(p->area);
  } else if (const auto* r = std::get_if<detail::RasterGeometry>(&g)) {
    out.put(GeometryKind::Raster);
    put_all(out, r->runs, [&](const detail::RasterRun& run) {
      out.put(run.row);
      out.put(run.begin);
      out.put(run.end);
    });
    out.put(r->pixels);
  } else {
    out.put(GeometryKind::Tile);
  }
}

detail::Geometry get_geometry(wire::Reader& in) {
  switch (in.get<GeometryKind>()) {
    case GeometryKind::Polygon: {
      detail::PolygonGeometry p;
      p.edges = get_all<detail::Edge>(in, [&] {
        detail::Edge e;
        for (std::int64_t* v : {&e.x1, &e.y1, &e.x2, &e.y2, &e.first_row, &e.end_row}) {
          in.get(*v);
        }
        return e;
      });
      in.get(p.first_row);
      in.get(p.end_row);
      // The braced list reads begin before end, in the order put_geometry wrote them.
      if (in.get<bool>()) p.rect = {in.get<std::int64_t>(), in.get<std::int64_t>()};
      in.get(p.pixels);
      in.get(p.area);
      return p;
    }
    case GeometryKind::Raster: {
      detail::RasterGeometry r;
      r.runs = get_all<detail::RasterRun>(in, [&] {
        detail::RasterRun run;
        in.get(run.row);
        in.get(run.begin);
        in.get(run.end);
        return run;
      });
      in.get(r.pixels);
      return r;
    }
    case GeometryKind::Tile:
      break;
  }
  return detail::TileGeometry{};
}

}  // namespace

void RegionSet::write_to(wire::Writer& out) const {
  const Data& d = *data_;
  put_all(out, d.regions, [&](const Region& r) { put_region(out, r); });
  put_all(out, d.geometry, [&](const detail::Geometry& g) { put_geometry(out, g); });
  put_all(out, d.field_names, [&](const std::string& name) { out.put(name); });
  // Each optional source is a presence flag followed, when present, by its members.
  out.put(d.raster.has_value());
  if (d.raster) {
    // The path travels as its string() form, and read_from rebuilds it from that string.
    out.put(d.raster->path.string());
    out.put(d.raster->kind);
    out.put(d.raster->width);
    out.put(d.raster->height);
  }
  out.put(d.map.has_value());
  if (d.map) {
    out.put(d.map->crs_wkt);
    out.put(d.map->crs_name);
    put_all(out, d.map->parts, [&](const detail::Parts& parts) {
      // Offsets go out as 64-bit values so that the wire form does not depend on the width of
      // size_t.
      put_all(out, parts, [&](std::size_t at) { out.put(static_cast<std::uint64_t>(at)); });
    });
  }
  out.put(d.features.has_value());
  if (d.features) {
    out.put(d.features->path.string());
    out.put(d.features->layer);
  }
  out.put(d.marks_repairs);
}

// Reads strictly in write_to's order; any mismatch shifts every later value.
RegionSet RegionSet::read_from(wire::Reader& in) {
  auto d = std::make_unique<Data>();
  d->regions = get_all<Region>(in, [&] { return get_region(in); });
  d->geometry = get_all<detail::Geometry>(in, [&] { return get_geometry(in); });
  d->field_names = get_all<std::string>(in, [&] { return in.get<std::string>(); });
  if (in.get<bool>()) {
    detail::RasterSource& r = d->raster.emplace();
    r.path = in.get<std::string>();
    in.get(r.kind);
    in.get(r.width);
    in.get(r.height);
  }
  if (in.get<bool>()) {
    detail::MapSource& m = d->map.emplace();
    in.get(m.crs_wkt);
    in.get(m.crs_name);
    m.parts = get_all<detail::Parts>(in, [&] {
      return get_all<std::size_t>(
          in, [&] { return static_cast<std::size_t>(in.get<std::uint64_t>()); });
    });
  }
  if (in.get<bool>()) {
    detail::FeatureSource& f = d->features.emplace();
    f.path = in.get<std::string>();
    in.get(f.layer);
  }
  in.get(d->marks_repairs);
  // Regions and their geometry are paired by index (region i uses geometry[i]), so differing
  // counts are refused before a set is built.
  if (d->geometry.size() != d->regions.size()) {
    throw std::length_error("a set of regions from the wire does not hold together");
  }
  return RegionSet(std::move(d));
}

}  // namespace chromvale::regions
