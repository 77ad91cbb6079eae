// SPDX-License-Identifier: MIT
// Building a polygon region. Repeated points in a row are one point (a ring that closes
// itself with its first point, or a point given twice, is the same ring); what is left must
// have three points and be simple. Edges that cross no row centre (horizontal ones, and
// short ones between two centre lines) add nothing to any span and are left out.
#include "polygon.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "fixed_point.h"
#include "pixel_count.h"
#include "ring_check.h"
#include "texts.h"

namespace chromvale::regions::detail {
namespace {

std::int64_t fixed_or_fail(double value, const Message& name) {
  const std::optional<std::int64_t> fixed = to_fixed(value);
  if (!fixed) {
    fail(MessageId::BadCoordinate, name, coordinate_text(value),
         std::to_string(std::int64_t{1} << kLimitBits));
  }
  return *fixed;
}

// The ring in fixed point with repeats in a row (the closing point among them) dropped.
std::vector<FixedPoint> fixed_ring(const Ring& ring, const Message& name) {
  std::vector<FixedPoint> points;
  points.reserve(ring.size());
  for (const Point& p : ring) {
    const FixedPoint f{fixed_or_fail(p.x, name), fixed_or_fail(p.y, name)};
    if (points.empty() || !(points.back() == f)) points.push_back(f);
  }
  while (points.size() > 1 && points.back() == points.front()) points.pop_back();
  return points;
}

void check_ring(const std::vector<FixedPoint>& points, std::size_t number, const Message& name) {
  const std::string ring = std::to_string(number);
  if (points.size() < 3) fail(MessageId::FewPoints, name, ring);
  if (const auto contact = find_contact(points)) {
    fail(MessageId::SelfCrossing, name, ring, std::to_string(contact->first + 1),
         std::to_string(contact->second + 1));
  }
}

void add_edges(const std::vector<FixedPoint>& points, std::vector<Edge>& edges) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const FixedPoint a = points[i];
    const FixedPoint b = points[(i + 1) % points.size()];
    if (a.y == b.y) continue;
    const Edge edge = make_edge(a, b);
    if (edge.first_row < edge.end_row) edges.push_back(edge);
  }
}

// Two upright edges over the same rows hold the same columns in every row: a rectangle,
// whatever other points its horizontal sides have.
std::optional<PolygonGeometry::Columns> rect_columns(const std::vector<Edge>& edges) {
  if (edges.size() != 2) return std::nullopt;
  const Edge& a = edges[0];
  const Edge& b = edges[1];
  if (a.x1 != a.x2 || b.x1 != b.x2 || a.first_row != b.first_row || a.end_row != b.end_row) {
    return std::nullopt;
  }
  const std::int64_t ca = crossing_column(a, a.first_row);
  const std::int64_t cb = crossing_column(b, b.first_row);
  return PolygonGeometry::Columns{std::min(ca, cb), std::max(ca, cb)};
}

// The shoelace area of a ring, without its sign, taken about its first point so that map
// coordinates far from the origin keep their precision.
double ring_area(const Ring& ring) {
  if (ring.size() < 3) return 0;
  const Point origin = ring.front();
  double twice = 0;
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    const double ax = ring[i].x - origin.x;
    const double ay = ring[i].y - origin.y;
    const double bx = ring[i + 1].x - origin.x;
    const double by = ring[i + 1].y - origin.y;
    twice += ax * by - bx * ay;
  }
  return std::abs(twice) / 2;
}

}  // namespace

double polygon_area(const std::vector<Ring>& rings, const Parts& parts) {
  double area = 0;
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const bool outer =
        parts.empty() ? k == 0 : std::find(parts.begin(), parts.end(), k) != parts.end();
    area += outer ? ring_area(rings[k]) : -ring_area(rings[k]);
  }
  return area;
}

std::string coordinate_text(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return {text, result.ptr};
}

PolygonGeometry make_polygon(const std::vector<Ring>& rings, const Message& name) {
  PolygonGeometry geometry;
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const std::vector<FixedPoint> points = fixed_ring(rings[k], name);
    check_ring(points, k + 1, name);
    add_edges(points, geometry.edges);
  }
  std::stable_sort(geometry.edges.begin(), geometry.edges.end(),
                   [](const Edge& a, const Edge& b) { return a.first_row < b.first_row; });
  if (!geometry.edges.empty()) {
    geometry.first_row = geometry.edges.front().first_row;
    geometry.end_row = geometry.edges.front().end_row;
    for (const Edge& e : geometry.edges) geometry.end_row = std::max(geometry.end_row, e.end_row);
  }
  geometry.rect = rect_columns(geometry.edges);
  geometry.pixels = count_pixels(geometry.edges);
  return geometry;
}

}  // namespace chromvale::regions::detail
