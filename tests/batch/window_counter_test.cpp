// SPDX-License-Identifier: MIT
// Counting regions window by window: for any window size, the windows' whole-number
// counts and field-measure tallies add up to exactly those of the whole picture, region by
// region.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "chromvale/batch/region_counter.h"
#include "chromvale/indices.h"
#include "chromvale/regions.h"

namespace {

using chromvale::ConstPixelRows;
using chromvale::Image24;
using chromvale::batch::RegionCounter;
using chromvale::batch::RegionTally;
using chromvale::regions::PixelWindow;
using chromvale::regions::RegionSet;

// The odd sizes leave ragged last windows. With a side of 16, the 97 columns split into six full
// windows and one 1 pixel wide, and the 61 rows split into three full windows and one 13 rows
// high.
constexpr int kWidth = 97;
constexpr int kHeight = 61;

// Each byte of every row takes the top 8 bits of a 32-bit draw from the seeded generator, so the
// same seed always gives the same picture.
Image24 random_picture(unsigned seed) {
  Image24 image(kWidth, kHeight);
  std::mt19937 rng(seed);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* p = image.rows().row(y);
    for (int x = 0; x < kWidth * 3; ++x) p[x] = static_cast<std::uint8_t>(rng() >> 24);
  }
  return image;
}

// The set mixes several cases: a polygon given with two rings, a rectangle that spills past the
// left and bottom edges, a grid of cells, and a last rectangle lying wholly to the right of the
// picture. The loader callback does nothing, since every shape is given inline.
RegionSet regions() {
  return chromvale::regions::parse_regions(
      R"({"regions": [
        {"polygon": [[[3.5, 2.25], [80.75, 5], [70, 55.5], [1, 50]], [[20, 20], [40, 22], [30, 40]]]},
        {"rect": [-10, 40, 30, 90]},
        {"grid": {"corners": [[40, 10], [95, 14], [90, 58], [37, 54]], "rows": 4, "cols": 5}},
        {"rect": [200, 0, 210, 10]}]})",
      ".", [](const std::filesystem::path&, chromvale::regions::RasterRows&) {});
}

// One rule object is handed to every counter, so the whole picture and its windows are measured by
// the same rule.
const chromvale::views::CanopeoRule kRule;

// One counter sees all the rows at once, starting at picture row 0, and gives the reference
// tallies.
std::vector<RegionTally> whole(const RegionSet& set, const Image24& image) {
  RegionCounter counter(set, kWidth, kHeight, false, {}, &kRule);
  counter.add(image.rows(), 0);
  return counter.finish();
}

// The windows of side by side pixels, each handed over as its own rows; their field
// measures' tallies added up into indices.
std::vector<RegionTally> by_windows(const RegionSet& set, const Image24& image, int side,
                                    std::vector<chromvale::views::IndexTally>& indices) {
  // The sums start at zero for every region, and the index tallies are reset so the out-parameter
  // holds only this call's windows.
  std::vector<RegionTally> sum(set.size());
  indices.assign(set.size(), {});
  for (int y0 = 0; y0 < kHeight; y0 += side) {
    for (int x0 = 0; x0 < kWidth; x0 += side) {
      // The right and bottom bounds are clamped to the picture. With a side of 50, the columns
      // become [0,50) and [50,97), and the rows [0,50) and [50,61).
      const PixelWindow w{x0, y0, std::min(x0 + side, kWidth), std::min(y0 + side, kHeight)};
      RegionCounter counter(set, kWidth, kHeight, w, {}, &kRule);
      // The view starts at the window's top-left pixel, 3 bytes a pixel in. It keeps the whole
      // picture's stride, so each of its rows steps down one full picture row, while its width and
      // height are the window's own.
      const ConstPixelRows rows(image.rows().row(y0) + std::ptrdiff_t{x0} * 3, image.stride(),
                                w.x1 - w.x0, w.y1 - w.y0);
      // The second argument is the picture row of the view's first row, so regions are placed in
      // picture coordinates.
      counter.add(rows, y0);
      // The index tallies are gathered before finish is called, and added tally by tally rather
      // than as finished values.
      for (std::size_t i = 0; i < set.size(); ++i) {
        chromvale::views::add_tally(indices[i], counter.index_tallies()[i]);
      }
      const std::vector<RegionTally> part = counter.finish();
      for (std::size_t i = 0; i < part.size(); ++i) {
        // A windowed counter is fed only pixels inside its window, so none count as outside.
        EXPECT_EQ(part[i].outside_pixels, 0);
        for (std::size_t k = 0; k < sum[i].counts.size(); ++k) {
          sum[i].counts[k] += part[i].counts[k];
        }
        sum[i].pixels += part[i].pixels;
      }
    }
  }
  return sum;
}

TEST(WindowCounter, WindowsAddUpToTheWholePicture) {
  const RegionSet set = regions();
  const Image24 image = random_picture(9);
  const std::vector<RegionTally> expected = whole(set, image);
  // A side of 1 makes every pixel its own window. A side of 200 gives a single window, clamped to
  // 97 by 61.
  for (const int side : {1, 7, 16, 50, 200}) {
    std::vector<chromvale::views::IndexTally> indices;
    const std::vector<RegionTally> got = by_windows(set, image, side, indices);
    for (std::size_t i = 0; i < set.size(); ++i) {
      EXPECT_EQ(got[i].counts, expected[i].counts) << "region " << i << ", windows of " << side;
      EXPECT_EQ(got[i].pixels, expected[i].pixels) << "region " << i << ", windows of " << side;
      // The summed tallies are turned into values only at the end, and must equal the whole
      // picture's values exactly.
      EXPECT_EQ(chromvale::views::index_values(indices[i]), expected[i].indices)
          << "region " << i << ", windows of " << side;
    }
  }
  // Region 0, the polygon, covers pixels and so has index values. The last rectangle covers none,
  // so it has neither pixels nor values.
  EXPECT_TRUE(expected[0].indices.has_value());
  EXPECT_FALSE(expected.back().indices.has_value());  // no pixel on the picture
  EXPECT_GT(expected[0].pixels, 0);
  EXPECT_EQ(expected.back().pixels, 0);
}

}  // namespace
