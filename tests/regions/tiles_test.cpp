// SPDX-License-Identifier: MIT
// Grids cut a picture without gaps or overlaps: the tiles of picture_grid and the plots of
// a regions file's grid (without inset, axis-aligned, rotated or skewed, coarser or finer
// than the pixels) give each pixel they cover to exactly one region.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "chromvale/regions.h"
#include "scan_helpers.h"

namespace {

namespace cr = chromvale::regions;

// How many regions hold each pixel.
std::vector<int> holders(const regions_test::Coverage& c) {
  std::vector<int> count(std::size_t(c.width) * std::size_t(c.height), 0);
  for (const std::vector<char>& region : c.inside) {
    for (std::size_t p = 0; p < region.size(); ++p) count[p] += region[p];
  }
  return count;
}

struct TileCase {
  int width, height, cols, rows;
};

// Names the case in test listings.
void PrintTo(const TileCase& t, std::ostream* out) {
  *out << t.width << "x" << t.height << " in " << t.cols << "x" << t.rows;
}

class PictureGridTiles : public testing::TestWithParam<TileCase> {};

TEST_P(PictureGridTiles, CoverEachPixelOnce) {
  const TileCase t = GetParam();
  const cr::RegionSet set = cr::picture_grid(t.cols, t.rows);
  ASSERT_EQ(set.size(), std::size_t(t.cols) * std::size_t(t.rows));
  EXPECT_FALSE(set.misfit(t.width, t.height));
  const regions_test::Coverage c = regions_test::scan(set, t.width, t.height);
  for (const int n : holders(c)) ASSERT_EQ(n, 1);
  for (std::size_t i = 0; i < set.size(); ++i) {
    const cr::Region& r = set.region(i);
    EXPECT_EQ(r.shape, cr::Shape::PictureGrid);
    EXPECT_EQ(r.id, std::to_string(r.grid_row + 1) + "-" + std::to_string(r.grid_col + 1));
    EXPECT_EQ(set.total_pixels(i, t.width, t.height), c.counts[i]) << r.id;
  }
  // The first tile runs from the corner to floor(W / C) and floor(H / R).
  EXPECT_EQ(set.total_pixels(0, t.width, t.height),
            std::int64_t{t.width / t.cols} * (t.height / t.rows));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureGridTiles,
                         testing::Values(TileCase{40, 30, 3, 4}, TileCase{40, 30, 1, 1},
                                         TileCase{7, 5, 10, 10}, TileCase{100, 3, 7, 2},
                                         TileCase{1, 1, 2, 3}, TileCase{33, 17, 33, 17}));

std::string number(double v) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return {text, end};
}

std::string point(double x, double y) {
  return "[" + number(x) + ", " + number(y) + "]";
}

struct GridCase {
  const char* name;
  std::array<std::array<double, 2>, 4> corners;  // top-left, top-right, bottom-right, bottom-left
  int rows, cols;
};

// Names the case in test listings.
void PrintTo(const GridCase& c, std::ostream* out) {
  *out << c.name;
}

std::string grid_json(const GridCase& g, const std::string& extra = "") {
  std::string corners;
  for (std::size_t i = 0; i < 4; ++i) {
    corners += (i > 0 ? ", " : "") + point(g.corners[i][0], g.corners[i][1]);
  }
  return "{\"regions\": [{\"grid\": {\"corners\": [" + corners +
         "], \"rows\": " + std::to_string(g.rows) + ", \"cols\": " + std::to_string(g.cols) +
         extra + "}}]}";
}

// A square of the given half-size around (cx, cy), turned by the angle in degrees.
std::array<std::array<double, 2>, 4> turned(double cx, double cy, double half, double degrees) {
  const double a = degrees * std::numbers::pi / 180;
  const double c = std::cos(a);
  const double s = std::sin(a);
  std::array<std::array<double, 2>, 4> out{};
  const std::array<std::array<double, 2>, 4> unit = {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
  for (std::size_t i = 0; i < 4; ++i) {
    const double x = unit[i][0] * half;
    const double y = unit[i][1] * half;
    out[i] = {cx + c * x - s * y, cy + s * x + c * y};
  }
  return out;
}

constexpr int kWidth = 40;
constexpr int kHeight = 30;

class GridsOverThePicture : public testing::TestWithParam<GridCase> {};

// Grids whose outline holds the whole picture: every pixel in exactly one plot.
TEST_P(GridsOverThePicture, GiveEveryPixelToOnePlot) {
  const GridCase g = GetParam();
  const cr::RegionSet set = cr::parse_regions(grid_json(g), {}, regions_test::no_pictures());
  ASSERT_EQ(set.size(), std::size_t(g.rows) * std::size_t(g.cols));
  const regions_test::Coverage c = regions_test::scan(set, kWidth, kHeight);
  const std::vector<int> n = holders(c);
  for (std::size_t p = 0; p < n.size(); ++p) {
    ASSERT_EQ(n[p], 1) << "pixel (" << p % kWidth << ", " << p / kWidth << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, GridsOverThePicture,
    testing::Values(GridCase{"upright", {{{-1, -1}, {41, -1}, {41, 31}, {-1, 31}}}, 7, 9},
                    GridCase{"on_pixel_edges", {{{0, 0}, {40, 0}, {40, 30}, {0, 30}}}, 3, 8},
                    GridCase{"on_pixel_centres",
                             {{{-0.5, -0.5}, {40.5, -0.5}, {40.5, 30.5}, {-0.5, 30.5}}},
                             31,
                             41},
                    GridCase{"turned_17", turned(20, 15, 40, 17), 5, 6},
                    GridCase{"turned_45", turned(20, 15, 40, 45), 12, 12},
                    GridCase{"turned_minus_30", turned(21.3, 14.7, 38, -30), 9, 4},
                    GridCase{"finer_than_pixels", turned(20, 15, 30, 8), 90, 70},
                    GridCase{"skewed", {{{-12, -9}, {52, -3}, {47, 45}, {-5, 38}}}, 11, 13},
                    GridCase{"one_plot", turned(20, 15, 30, 60), 1, 1}),
    [](const testing::TestParamInfo<GridCase>& case_info) {
      return std::string(case_info.param.name);
    });

// A turned grid inside the picture: plots never share a pixel, each plot's pixels are its
// total, and an inset leaves a strip between neighbours.
TEST(GridsInsideThePicture, PlotsAreDisjointAndCountedWhole) {
  const GridCase g{"inside", turned(20, 15, 11, 23), 4, 5};
  for (const std::string& inset : {std::string(), std::string(", \"inset\": [0.2, 0.1]")}) {
    const cr::RegionSet set =
        cr::parse_regions(grid_json(g, inset), {}, regions_test::no_pictures());
    const regions_test::Coverage c = regions_test::scan(set, kWidth, kHeight);
    for (const int n : holders(c)) ASSERT_LE(n, 1) << inset;
    std::int64_t covered = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
      EXPECT_EQ(set.total_pixels(i, kWidth, kHeight), c.counts[i]) << set.region(i).id << inset;
      covered += c.counts[i];
    }
    // The outline is a square of side 22 pixels, about 484 pixels; the inset keeps
    // (1 - 2 * 0.2) * (1 - 2 * 0.1) = 0.48 of each plot.
    EXPECT_NEAR(static_cast<double>(covered), inset.empty() ? 484 : 484 * 0.48, 30) << inset;
  }
}

}  // namespace
