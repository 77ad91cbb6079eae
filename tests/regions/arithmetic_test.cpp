// SPDX-License-Identifier: MIT
// The exact arithmetic: pixel centres on an edge or a corner go to one side only, values
// within half a fixed-point unit of a centre round onto it, regions far larger than any
// picture are counted in closed form, and the count of crossed and long regions agrees
// with the spans the Scanner gives row by row.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "chromvale/regions.h"
#include "scan_helpers.h"

namespace {

namespace cr = chromvale::regions;

std::string number(double v) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return {text, end};
}

std::string ring_json(const std::vector<std::pair<double, double>>& points) {
  std::string out = "[";
  for (std::size_t i = 0; i < points.size(); ++i) {
    out += (i > 0 ? ", [" : "[") + number(points[i].first) + ", " + number(points[i].second) + "]";
  }
  return out + "]";
}

cr::RegionSet polygon(const std::vector<std::vector<std::pair<double, double>>>& rings) {
  std::string json = "{\"regions\": [{\"polygon\": [";
  for (std::size_t k = 0; k < rings.size(); ++k) json += (k > 0 ? ", " : "") + ring_json(rings[k]);
  return cr::parse_regions(json + "]}]}", {}, regions_test::no_pictures());
}

// The sum of the Scanner's spans over every row of a picture.
std::int64_t scanned(const cr::RegionSet& set, int width, int height) {
  cr::Scanner scanner(set, width, height);
  std::vector<cr::Span> spans;
  std::int64_t total = 0;
  for (int y = 0; y < height; ++y) {
    scanner.row(y, spans);
    for (const cr::Span& s : spans) total += s.end - s.begin;
  }
  return total;
}

struct CropCase {
  const char* name;
  double x0, y0, x1, y1;
  std::vector<char> pixels;  // of a 3 x 2 picture, row-major
  std::int64_t total = -1;   // on the whole plane, where it is more than the picture holds
};

// Names the case in test listings.
void PrintTo(const CropCase& c, std::ostream* out) {
  *out << c.name;
}

class CentresOnTheBoundary : public testing::TestWithParam<CropCase> {};

TEST_P(CentresOnTheBoundary, GoToOneSide) {
  const CropCase& c = GetParam();
  const cr::RegionSet set = cr::crop_region(c.x0, c.y0, c.x1, c.y1);
  const regions_test::Coverage got = regions_test::scan(set, 3, 2);
  EXPECT_EQ(got.inside[0], c.pixels);
  EXPECT_EQ(set.total_pixels(0, 3, 2), c.total < 0 ? got.counts[0] : c.total);
}

const double kQuarterUnit = std::ldexp(1.0, -34);  // a quarter of 2^-32 pixel
const double kUnit = std::ldexp(1.0, -32);

INSTANTIATE_TEST_SUITE_P(
    Table, CentresOnTheBoundary,
    testing::Values(
        CropCase{"left_edge_on_centres", 0.5, 0, 2.5, 1, {1, 1, 0, 0, 0, 0}},
        CropCase{"rounded_onto_centres",
                 0.5 + kQuarterUnit,
                 0,
                 2.5 - kQuarterUnit,
                 1,
                 {1, 1, 0, 0, 0, 0}},
        CropCase{"rounded_past_centres",
                 0.5 + 3 * kQuarterUnit,
                 0,
                 2.5 + 3 * kQuarterUnit,
                 1,
                 {0, 1, 1, 0, 0, 0}},
        CropCase{"one_unit_past_centres", 0.5 + kUnit, 0, 2.5 + kUnit, 1, {0, 1, 1, 0, 0, 0}},
        CropCase{"top_edge_on_centres", 0, 0.5, 3, 1.5, {1, 1, 1, 0, 0, 0}},
        CropCase{"one_unit_above_centres", 0, 0.5 - kUnit, 3, 1.5 - kUnit, {1, 1, 1, 0, 0, 0}},
        CropCase{"top_left_corner_on_a_centre", 1.5, 0.5, 1.75, 0.75, {0, 1, 0, 0, 0, 0}},
        CropCase{"bottom_right_corner_on_a_centre", 1.25, 0.25, 1.5, 0.5, {0, 0, 0, 0, 0, 0}},
        CropCase{"between_centres", 0.6, 0.6, 1.4, 1.4, {0, 0, 0, 0, 0, 0}},
        CropCase{"all_and_more", -1e6, -1e6, 1e6, 1e6, {1, 1, 1, 1, 1, 1}, 4'000'000'000'000}),
    [](const testing::TestParamInfo<CropCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST(HugeRegions, AreCountedInClosedForm) {
  const double limit = std::ldexp(1.0, 28);
  const cr::RegionSet square = cr::crop_region(-limit, -limit, limit, limit);
  EXPECT_EQ(square.total_pixels(0, 1, 1), std::int64_t{1} << 58);
  EXPECT_EQ(scanned(square, 40, 30), 40 * 30);
  // A right triangle of legs n: row r holds the columns below n - r - 1 (the hypotenuse
  // meets row r's centre line at x = n - r - 0.5), so n (n - 1) / 2 pixels in all.
  const std::int64_t n = std::int64_t{1} << 27;
  const double legs = static_cast<double>(n);
  const cr::RegionSet triangle = polygon({{{0, 0}, {legs, 0}, {0, legs}}});
  EXPECT_EQ(triangle.total_pixels(0, 1, 1), n * (n - 1) / 2);
  EXPECT_EQ(scanned(triangle, 40, 30), 40 * 30);
}

// Stars around a centre: vertices in angular order, each within its own sector, so that
// the ring is simple; coordinates anywhere, not on a lattice.
std::vector<std::pair<double, double>> star(std::mt19937& rng, double cx, double cy, double r) {
  std::uniform_int_distribution<int> count(5, 40);
  std::uniform_real_distribution<double> unit(0, 1);
  const int k = count(rng);
  std::vector<std::pair<double, double>> ring;
  for (int i = 0; i < k; ++i) {
    const double a = (i + 0.3 * unit(rng)) * 2 * std::numbers::pi / k;
    const double radius = r * (0.3 + 0.7 * unit(rng));
    ring.emplace_back(cx + radius * std::cos(a), cy + radius * std::sin(a));
  }
  return ring;
}

// Rings of one region that cross each other change their order along the rows, which
// the count must follow band by band; the Scanner, row by row, must agree with it.
TEST(CrossedRings, CountAsTheyScan) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> at(700, 1300);
  for (int round = 0; round < 24; ++round) {
    std::vector<std::vector<std::pair<double, double>>> rings;
    const int count = 1 + round % 4;
    for (int k = 0; k < count; ++k) rings.push_back(star(rng, at(rng), at(rng), 600));
    const cr::RegionSet set = polygon(rings);
    EXPECT_EQ(set.total_pixels(0, 1, 1), scanned(set, 2000, 2000)) << "round " << round;
  }
}

// A tall zigzag: hundreds of bands and long stretches of rows, where a crossing stepped
// row by row for a long way must land where the closed-form sums put it.
TEST(LongRegions, CountAsTheyScan) {
  std::vector<std::pair<double, double>> ring;
  const int teeth = 150;
  const double height = 200000;
  for (int i = 0; i <= teeth; ++i) ring.emplace_back(i % 2 == 0 ? 10.3 : 37.9, height * i / teeth);
  for (int i = teeth; i >= 0; --i) {
    ring.emplace_back(i % 2 == 0 ? 61.7 : 90.1, height * i / teeth + 0.37);
  }
  const cr::RegionSet set = polygon({ring});
  EXPECT_EQ(set.total_pixels(0, 1, 1), scanned(set, 100, 200001));
}

}  // namespace
