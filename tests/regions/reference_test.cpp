// SPDX-License-Identifier: MIT
// The Scanner's spans and total_pixels against a reference written plainly and apart from
// the library: polygons on a quarter-pixel lattice (so that many pixel centres fall exactly
// on edges and vertices), membership of each pixel centre decided by counting the edges
// that cover its row and cross at or left of it, by cross-multiplication of integers. Also
// the refusal of rings that are not simple, against a parametric intersection test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chromvale/regions.h"
#include "scan_helpers.h"

namespace {

namespace cr = chromvale::regions;

// A point in quarter pixels.
struct Q {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Q&) const = default;
};
using QRing = std::vector<Q>;
using QRegion = std::vector<QRing>;

// Whether the centre of pixel (col, row) is inside: the edges covering its row
// (y_min <= cy < y_max) that cross at or left of cx, counted; odd is inside.
bool reference_inside(const QRegion& region, std::int64_t col, std::int64_t row) {
  const std::int64_t cx = 4 * col + 2;
  const std::int64_t cy = 4 * row + 2;
  int crossings = 0;
  for (const QRing& ring : region) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      Q lo = ring[i];
      Q hi = ring[(i + 1) % ring.size()];
      if (lo.y == hi.y) continue;
      if (hi.y < lo.y) std::swap(lo, hi);
      if (cy < lo.y || cy >= hi.y) continue;
      // crossing x = lo.x + (cy - lo.y) * (hi.x - lo.x) / (hi.y - lo.y) <= cx
      const std::int64_t dy = hi.y - lo.y;
      if (lo.x * dy + (cy - lo.y) * (hi.x - lo.x) <= cx * dy) ++crossings;
    }
  }
  return crossings % 2 == 1;
}

// The region's pixels on the whole plane: every centre of its bounding box, tried.
std::int64_t reference_total(const QRegion& region) {
  std::int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
  for (const QRing& ring : region) {
    for (const Q& q : ring) {
      x0 = std::min(x0, q.x);
      x1 = std::max(x1, q.x);
      y0 = std::min(y0, q.y);
      y1 = std::max(y1, q.y);
    }
  }
  std::int64_t total = 0;
  for (std::int64_t row = y0 / 4 - 2; row <= y1 / 4 + 2; ++row) {
    for (std::int64_t col = x0 / 4 - 2; col <= x1 / 4 + 2; ++col) {
      total += reference_inside(region, col, row) ? 1 : 0;
    }
  }
  return total;
}

// Whether the ring is simple, by solving each pair of edges for its parameters: edges
// P + t r and S + u s meet when 0 <= t, u <= 1; parallel edges meet when they lie on one
// line and their extents overlap; neighbours may only meet at their shared point.
std::int64_t cross(Q a, Q b) {
  return a.x * b.y - a.y * b.x;
}
std::int64_t dot(Q a, Q b) {
  return a.x * b.x + a.y * b.y;
}
Q minus(Q a, Q b) {
  return {a.x - b.x, a.y - b.y};
}
// 0 <= n / d <= 1 for d != 0.
bool unit(std::int64_t n, std::int64_t d) {
  return d > 0 ? (0 <= n && n <= d) : (d <= n && n <= 0);
}
bool edges_meet(Q p, Q p2, Q s0, Q s2) {
  const Q r = minus(p2, p);
  const Q s = minus(s2, s0);
  const Q qp = minus(s0, p);
  const std::int64_t d = cross(r, s);
  if (d != 0) return unit(cross(qp, s), d) && unit(cross(qp, r), d);
  if (cross(qp, r) != 0) return false;  // parallel, on different lines
  // On one line: s0 and s2 as multiples of r from p; overlap with [0, |r|^2].
  const std::int64_t rr = dot(r, r);
  const std::int64_t t0 = dot(qp, r);
  const std::int64_t t1 = dot(minus(s2, p), r);
  return std::max(std::min(t0, t1), std::int64_t{0}) <= std::min(std::max(t0, t1), rr);
}
bool reference_simple(const QRing& ring) {
  const std::size_t n = ring.size();
  if (n < 3) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const Q r = minus(ring[(i + 1) % n], ring[i]);
    const Q s = minus(ring[(i + 2) % n], ring[(i + 1) % n]);
    if (cross(r, s) == 0 && dot(r, s) < 0) return false;
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;
      if (edges_meet(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n])) return false;
    }
  }
  return true;
}

std::string quarters(std::int64_t q) {
  std::ostringstream out;
  out << static_cast<double>(q) / 4.0;
  return out.str();
}

std::string polygon_json(const QRegion& region) {
  std::string json = "{\"polygon\": [";
  for (std::size_t k = 0; k < region.size(); ++k) {
    json += k > 0 ? ", [" : "[";
    for (std::size_t i = 0; i < region[k].size(); ++i) {
      json +=
          (i > 0 ? ", [" : "[") + quarters(region[k][i].x) + ", " + quarters(region[k][i].y) + "]";
    }
    json += "]";
  }
  return json + "]}";
}

std::string regions_json(const std::vector<QRegion>& regions) {
  std::string json = "{\"regions\": [";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    json += (i > 0 ? ", " : "") + polygon_json(regions[i]);
  }
  return json + "]}";
}

QRing without_repeats(const QRing& ring) {
  QRing out;
  for (const Q& q : ring) {
    if (out.empty() || !(out.back() == q)) out.push_back(q);
  }
  while (out.size() > 1 && out.back() == out.front()) out.pop_back();
  return out;
}

class Shapes {
 public:
  explicit Shapes(unsigned seed) : rng_(seed) {}

  // A star-shaped ring around a centre, snapped to the lattice; simple, or tried again.
  QRing star(Q centre, int max_radius) {
    for (;;) {
      const int n = pick(3, 11);
      std::vector<double> angles;
      for (int i = 0; i < n; ++i) angles.push_back(real(0, 2 * std::numbers::pi));
      std::sort(angles.begin(), angles.end());
      QRing ring;
      for (const double a : angles) {
        const double r = real(2, max_radius);
        ring.push_back(
            {centre.x + std::llround(r * std::cos(a)), centre.y + std::llround(r * std::sin(a))});
      }
      ring = without_repeats(ring);
      if (reference_simple(ring)) return ring;
    }
  }

  QRing rect(Q corner, int w, int h) {
    return {
        corner, {corner.x + w, corner.y}, {corner.x + w, corner.y + h}, {corner.x, corner.y + h}};
  }

  // A region of one of several kinds, over a picture of 40 x 30 pixels (160 x 120 quarters)
  // and a margin of 15 pixels around it; its rings are simple, as the file requires.
  QRegion region() {
    for (;;) {
      QRegion r = candidate();
      if (std::all_of(r.begin(), r.end(), reference_simple)) return r;
    }
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  QRegion candidate() {
    const Q centre{pick(-60, 220), pick(-60, 180)};
    switch (pick(0, 5)) {
      case 0:  // a star
        return {star(centre, pick(4, 60))};
      case 1:  // a star with a hole around the same centre, which may cross it
        return {star(centre, 60), star(centre, 24)};
      case 2:  // two stars that overlap: even-odd leaves out what both cover
        return {star(centre, 40), star({centre.x + pick(-20, 20), centre.y + pick(-20, 20)}, 40)};
      case 3:  // an axis-aligned rectangle, edges on quarters
        return {rect(centre, pick(1, 80), pick(1, 80))};
      case 4:  // a thin sliver, often holding no centre at all
        return {
            {centre, {centre.x + pick(1, 3), centre.y + pick(0, 1)}, {centre.x + 1, centre.y + 3}}};
      default:  // a rectangle with a rectangular hole
        return {rect(centre, 60, 48),
                rect({centre.x + pick(1, 20), centre.y + pick(1, 20)}, 20, 16)};
    }
  }

  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

  std::mt19937 rng_;
};

constexpr int kWidth = 40;
constexpr int kHeight = 30;

void expect_matches_reference(const std::vector<QRegion>& regions, int step) {
  const std::string json = regions_json(regions);
  const cr::RegionSet set = cr::parse_regions(json, {}, regions_test::no_pictures());
  ASSERT_EQ(set.size(), regions.size());
  const regions_test::Coverage c = regions_test::scan(set, kWidth, kHeight, step);
  for (std::size_t r = 0; r < regions.size(); ++r) {
    EXPECT_EQ(set.total_pixels(r, kWidth, kHeight), reference_total(regions[r]))
        << "region " << r + 1 << " of " << json;
    for (int y = 0; y < kHeight; y += step) {
      for (int x = 0; x < kWidth; ++x) {
        ASSERT_EQ(c.inside[r][std::size_t(y) * kWidth + std::size_t(x)] != 0,
                  reference_inside(regions[r], x, y))
            << "pixel (" << x << ", " << y << ") of region " << r + 1 << " in " << json;
      }
    }
  }
}

TEST(ScannerAgainstReference, RandomPolygonsOnAQuarterPixelLattice) {
  Shapes shapes(20240611);
  for (int round = 0; round < 1500; ++round) {
    std::vector<QRegion> regions;
    const int count = shapes.pick(1, 6);
    for (int i = 0; i < count; ++i) regions.push_back(shapes.region());
    expect_matches_reference(regions, 1);
    if (HasFatalFailure()) return;
  }
}

// Rows skipped between calls make every edge find its crossing afresh instead of stepping.
TEST(ScannerAgainstReference, RowsTakenWithGaps) {
  Shapes shapes(777);
  for (int round = 0; round < 400; ++round) {
    std::vector<QRegion> regions;
    for (int i = 0; i < 4; ++i) regions.push_back(shapes.region());
    expect_matches_reference(regions, 2 + round % 3);
    if (HasFatalFailure()) return;
  }
}

// Small rings on a coarse lattice: many touch themselves at a vertex, fold back along a
// line or cross; the file is refused exactly when the reference finds the ring not simple.
TEST(RingChecks, RefusedExactlyWhenNotSimple) {
  Shapes shapes(4242);
  int refused = 0;
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    QRing ring;
    const int n = shapes.pick(3, 7);
    for (int i = 0; i < n; ++i) ring.push_back({4 * shapes.pick(0, 4), 4 * shapes.pick(0, 4)});
    const QRing kept = without_repeats(ring);
    const bool simple = reference_simple(kept);
    const std::string json = regions_json({{ring}});
    try {
      (void)cr::parse_regions(json, {}, regions_test::no_pictures());
      EXPECT_TRUE(simple) << json << " was accepted";
      ++accepted;
    } catch (const cr::Error& e) {
      EXPECT_FALSE(simple) << json << " was refused: " << e.english();
      const std::string words = kept.size() < 3 ? "fewer than three" : "crosses or touches itself";
      EXPECT_NE(std::string(e.english()).find(words), std::string::npos) << e.english();
      ++refused;
    }
  }
  // Both outcomes must be common for the comparison to mean something.
  EXPECT_GT(refused, 300);
  EXPECT_GT(accepted, 300);
}

}  // namespace
