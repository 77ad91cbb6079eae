// SPDX-License-Identifier: MIT
// Counting regions as bands go by: the bands' height and the regions' order change no
// region's counts or field measures, the tiles of a grid add up to what they tile,
// transparent pixels are left out region by region (of the field measures too, which are
// those of the region's own pixels), so are pixels without data, and the previews are exact
// block averages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "chromvale/batch/preview.h"
#include "chromvale/batch/region_counter.h"
#include "chromvale/class_counts.h"
#include "chromvale/indices.h"
#include "chromvale/regions.h"

namespace {

using chromvale::ConstPixelRows;
using chromvale::Image24;
using chromvale::batch::RegionCounter;
using chromvale::batch::RegionTally;
using chromvale::regions::RegionSet;

// Each byte is the top 8 bits of one 32-bit draw. A fixed seed gives the same picture on every
// call, so tallies from different band heights and region orders can be compared exactly.
Image24 random_picture(int width, int height, unsigned seed) {
  Image24 image(width, height);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = image.rows().row(y);
    for (int x = 0; x < width * 3; ++x) p[x] = static_cast<std::uint8_t>(rng() >> 24);
  }
  return image;
}

// The items are wrapped in a regions object with "." as the base folder. The raster callback
// leaves the rows untouched, so only geometric regions are meant here.
RegionSet parse(const std::string& items) {
  return chromvale::regions::parse_regions(
      "{\"regions\": [" + items + "]}", ".",
      [](const std::filesystem::path&, chromvale::regions::RasterRows&) {});
}

// One rule shared by every counter and by the hand-built reference tallies, so field measures are
// compared under the same rule.
const chromvale::views::CanopeoRule kRule({{9, 10}, {1, 1}, {5, 1}});

// Every region's tally, the picture handed over in bands of band_height rows.
std::vector<RegionTally> count(const RegionSet& set, const Image24& image, int band_height,
                               const std::vector<std::uint8_t>* alpha = nullptr) {
  RegionCounter counter(set, image.width(), image.height(), true, {}, &kRule);
  // The last band takes whatever rows remain: a height of 37 in bands of 16 gives bands at rows 0,
  // 16 and 32, of 16, 16 and 5 rows.
  for (int y0 = 0; y0 < image.height(); y0 += band_height) {
    const int rows = std::min(band_height, image.height() - y0);
    const ConstPixelRows band(image.rows().row(y0), image.stride(), image.width(), rows);
    // Alpha has one byte per pixel, with rows exactly width bytes apart and no stride. The band's
    // alpha therefore starts y0 * width bytes in, and width is passed as its row pitch.
    const std::uint8_t* a =
        alpha ? alpha->data() + static_cast<std::size_t>(y0) * image.width() : nullptr;
    counter.add(band, y0, a, image.width());
  }
  return counter.finish();
}

// Keys tallies by region id, so that sets parsed in different orders can be compared. This relies
// on finish() returning tallies in the set's region order.
std::map<std::string, RegionTally> by_id(const RegionSet& set, std::vector<RegionTally> tallies) {
  std::map<std::string, RegionTally> out;
  for (std::size_t i = 0; i < set.size(); ++i) out[set.region(i).id] = tallies[i];
  return out;
}

// Asserts that both hue histograms exist before dereferencing them. Otherwise a missing histogram
// would crash the test instead of failing it.
void expect_same(const RegionTally& a, const RegionTally& b, const std::string& what) {
  EXPECT_EQ(a.counts, b.counts) << what;
  EXPECT_EQ(a.pixels, b.pixels) << what;
  EXPECT_EQ(a.outside_pixels, b.outside_pixels) << what;
  EXPECT_EQ(a.transparent_count, b.transparent_count) << what;
  ASSERT_TRUE(a.hues && b.hues) << what;
  EXPECT_EQ(*a.hues, *b.hues) << what;
  EXPECT_EQ(a.indices, b.indices) << what;
}

// A tilted grid with an inset, a polygon with a triangular hole, a rect reaching past the left and
// bottom edges of a 50x37 picture, and a 10x10 rect lying wholly off it.
const std::vector<std::string> kItems = {
    R"({"grid": {"corners": [[3.25, 2], [44, 6.5], [41, 33.75], [1, 30]],
        "rows": 3, "cols": 4, "inset": [0.05, 0.1]}})",
    R"({"id": "holed", "polygon": [[[5, 5], [30.5, 7], [28, 30], [6, 25.25]],
                                   [[10, 10], [20, 12], [15, 20]]]})",
    R"({"id": "off", "rect": [-5.5, 30, 20, 44]})",
    R"({"id": "empty", "rect": [70, 70, 80, 80]})",
};

TEST(RegionCounter, BandHeightAndRegionOrderChangeNoCounts) {
  const Image24 image = random_picture(50, 37, 11);
  std::string forward;
  std::string backward;
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    forward += (i ? "," : "") + kItems[i];
    backward += (i ? "," : "") + kItems[kItems.size() - 1 - i];
  }
  const RegionSet a = parse(forward);
  const RegionSet b = parse(backward);
  // One band of all 37 rows is the reference. Bands of 1, 2, 7 and 16 rows then cover single rows
  // and heights that do not divide 37.
  const auto reference = by_id(a, count(a, image, 37));
  for (const int band : {1, 2, 7, 16}) {
    for (const RegionSet* set : {&a, &b}) {
      const auto got = by_id(*set, count(*set, image, band));
      ASSERT_EQ(got.size(), reference.size());
      for (const auto& [id, tally] : reference) {
        expect_same(got.at(id), tally, id + " in bands of " + std::to_string(band));
      }
    }
  }
  // "off" still has pixels on the picture, so it gets field measures even though part of it lies
  // outside.
  EXPECT_GT(reference.at("off").outside_pixels, 0);
  EXPECT_TRUE(reference.at("off").indices.has_value());
  // A region wholly off the picture has no field measures, and all of its 10 x 10 = 100 pixels
  // count as outside.
  EXPECT_FALSE(reference.at("empty").indices.has_value());
  EXPECT_EQ(reference.at("empty").pixels, 0);
  EXPECT_EQ(reference.at("empty").outside_pixels, 100);
  for (const auto& [id, tally] : reference) {
    std::int64_t sum = 0;
    // No alpha is passed here, so every region pixel is counted and the class counts must sum to
    // the pixel total.
    for (const std::int64_t c : tally.counts) sum += c;
    EXPECT_EQ(sum, tally.pixels) << id;
    // The histogram holds exactly the hue-class pixels.
    std::int64_t hue_pixels = 0;
    for (const std::int64_t h : *tally.hues) hue_pixels += h;
    std::int64_t hue_classes = 0;
    // Classes 1 to 10 are summed; slots 0 and 11 are left out of the hue comparison.
    for (int k = 1; k <= 10; ++k) hue_classes += tally.counts[static_cast<std::size_t>(k)];
    EXPECT_EQ(hue_pixels, hue_classes) << id;
  }
}

chromvale::views::ClassCounts sum_counts(const std::vector<RegionTally>& tallies) {
  // Zero-initialised, then added to class by class across every tile.
  chromvale::views::ClassCounts total{};
  for (const RegionTally& t : tallies) {
    for (std::size_t k = 0; k < total.size(); ++k) total[k] += t.counts[k];
  }
  return total;
}

TEST(RegionCounter, TilesOfAGridAddUpToWhatTheyTile) {
  const Image24 image = random_picture(61, 43, 5);
  struct Field {
    const char* name;
    const char* corners;
  };
  // The quadrilaterals run from aligned with the picture, to rotated inside it, to rotated past
  // all four edges, which checks that the tiles' outside pixels also add up.
  const Field fields[] = {
      {"the whole picture", "[[0, 0], [61, 0], [61, 43], [0, 43]]"},
      {"rotated", "[[12.3, 1.7], [58.1, 14.2], [47.9, 41.6], [2.2, 29.9]]"},
      {"rotated past the picture", "[[-9, 10], [40, -12.5], [70, 30], [20, 55]]"},
  };
  for (const Field& f : fields) {
    const RegionSet tiles =
        parse(std::string(R"({"grid": {"rows": 5, "cols": 7, "corners": )") + f.corners + "}}");
    const RegionSet whole = parse(std::string(R"({"polygon": [)") + f.corners + "]}");
    // The 5 x 7 = 35 tiles must split the quadrilateral with no pixel counted twice or missed, so
    // their sums equal one polygon counted in a single band.
    const std::vector<RegionTally> parts = count(tiles, image, 4);
    const std::vector<RegionTally> all = count(whole, image, 43);
    EXPECT_EQ(sum_counts(parts), all[0].counts) << f.name;
    std::int64_t pixels = 0;
    std::int64_t outside = 0;
    for (const RegionTally& t : parts) {
      pixels += t.pixels;
      outside += t.outside_pixels;
    }
    EXPECT_EQ(pixels, all[0].pixels) << f.name;
    EXPECT_EQ(outside, all[0].outside_pixels) << f.name;
  }
  const std::vector<RegionTally> whole_picture =
      count(parse(R"({"rect": [0, 0, 61, 43]})"), image, 9);
  // A rect covering all 61 x 43 pixels must agree with class_counts over the whole picture,
  // counted in bands of 9.
  EXPECT_EQ(whole_picture[0].counts, chromvale::views::class_counts(image.rows()));
  // The shorthand's tiles too.
  const RegionSet shorthand = chromvale::regions::picture_grid(6, 4);
  EXPECT_EQ(sum_counts(count(shorthand, image, 5)), chromvale::views::class_counts(image.rows()));
}

TEST(RegionCounter, TransparentPixelsAreLeftOutRegionByRegion) {
  const Image24 image = random_picture(20, 10, 3);
  std::vector<std::uint8_t> alpha(200, 255);
  // The alpha buffer is 20 x 10 bytes. Every pixel whose index is a multiple of 3 is transparent,
  // so the pattern shifts from row to row.
  for (std::size_t i = 0; i < alpha.size(); i += 3) alpha[i] = 0;
  // The rects overlap on columns 5 to 9. Transparent pixels there must be counted in both regions.
  const RegionSet set = parse(R"({"rect": [0, 0, 10, 10]}, {"rect": [5, 0, 20, 10]})");
  const std::vector<RegionTally> tallies = count(set, image, 3, &alpha);
  for (std::size_t r = 0; r < 2; ++r) {
    const int x0 = r == 0 ? 0 : 5;
    const int x1 = r == 0 ? 10 : 20;
    std::int64_t transparent = 0;
    for (int y = 0; y < 10; ++y) {
      for (int x = x0; x < x1; ++x) transparent += alpha[static_cast<std::size_t>(y * 20 + x)] == 0;
    }
    EXPECT_EQ(tallies[r].transparent_count, transparent);
    // pixels includes transparent pixels: 10 x 10 = 100 for the first rect and 15 x 10 = 150 for
    // the second.
    EXPECT_EQ(tallies[r].pixels, (x1 - x0) * 10);
    std::int64_t counted = 0;
    for (const std::int64_t c : tallies[r].counts) counted += c;
    // counted() must match the class sum, which holds only the opaque pixels.
    EXPECT_EQ(counted, tallies[r].counted());
    // The field measures are those of the region's opaque pixels, gathered here one by one.
    std::vector<std::uint8_t> opaque;
    for (int y = 0; y < 10; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (alpha[static_cast<std::size_t>(y * 20 + x)] == 0) continue;
        const std::uint8_t* p = image.rows().row(y) + x * 3;
        opaque.insert(opaque.end(), p, p + 3);
      }
    }
    chromvale::views::IndexTally reference;
    // The reference runs the library's own add_indices over the opaque pixels gathered above,
    // using kRule, the Bgr channel order and the same final flag.
    chromvale::views::add_indices(opaque.data(), static_cast<int>(opaque.size() / 3), kRule,
                                  reference, chromvale::ChannelOrder::Bgr, true);
    EXPECT_EQ(tallies[r].indices, chromvale::views::index_values(reference)) << r;
  }
}

// Pixels without data are left out region by region and counted as nodata, before alpha is
// looked at (a pixel without data is not also transparent); rows without pixels (a picture
// without 8-bit levels) count the regions' pixels and nodata only.
TEST(RegionCounter, NodataIsLeftOutBeforeAlphaAndRowsWithoutPixelsCountOnlyPixels) {
  const Image24 image = random_picture(20, 10, 4);
  std::vector<std::uint8_t> alpha(200, 255);
  std::vector<std::uint8_t> valid(200, 1);
  for (std::size_t i = 0; i < alpha.size(); i += 3) alpha[i] = 0;
  // Every fourth pixel has no data and every third is transparent. At indices 0, 12, 24 and so on
  // a pixel is both, and it must count only as nodata.
  for (std::size_t i = 0; i < valid.size(); i += 4) valid[i] = 0;
  // The second rect starts at row 2, so it holds 15 x 8 = 120 pixels.
  const RegionSet set = parse(R"({"rect": [0, 0, 10, 10]}, {"rect": [5, 2, 20, 10]})");
  for (const bool levels : {true, false}) {
    RegionCounter counter(set, 20, 10, false);
    for (int top = 0; top < 10; top += 3) {
      const int rows = std::min(3, 10 - top);
      // Without levels the band's row pointer is null; only alpha and validity reach the counter.
      const ConstPixelRows band(levels ? image.rows().row(top) : nullptr, image.stride(), 20, rows);
      // Alpha and validity are both offset by top * 20, one byte per pixel. Validity is handed
      // over as a pointer with a pitch of 20.
      counter.add(band, top, alpha.data() + top * 20, 20, {valid.data() + top * 20, 20});
    }
    const std::vector<RegionTally> tallies = counter.finish();
    for (std::size_t r = 0; r < 2; ++r) {
      SCOPED_TRACE(std::to_string(r) + (levels ? " with levels" : " without"));
      const int x0 = r == 0 ? 0 : 5;
      const int y0 = r == 0 ? 0 : 2;
      const int x1 = r == 0 ? 10 : 20;
      std::int64_t nodata = 0;
      std::int64_t transparent = 0;
      std::vector<std::uint8_t> kept;
      for (int y = y0; y < 10; ++y) {
        for (int x = x0; x < x1; ++x) {
          const auto i = static_cast<std::size_t>(y * 20 + x);
          // Validity is tested before alpha, matching the order the counter must follow.
          if (valid[i] == 0) {
            ++nodata;
          } else if (alpha[i] == 0) {
            ++transparent;
          } else {
            const std::uint8_t* p = image.rows().row(y) + x * 3;
            kept.insert(kept.end(), p, p + 3);
          }
        }
      }
      EXPECT_EQ(tallies[r].pixels, (x1 - x0) * (10 - y0));
      EXPECT_EQ(tallies[r].nodata_pixels, nodata);
      EXPECT_EQ(tallies[r].transparent_count, transparent);
      // counted() must equal the kept pixels even without levels, although the class counts then
      // stay all zero.
      EXPECT_EQ(tallies[r].counted(), static_cast<std::int64_t>(kept.size() / 3));
      const chromvale::views::ClassCounts none{};
      const int count = static_cast<int>(kept.size() / 3);
      // The kept pixels are laid out as one row of count pixels with a stride of count * 3, so
      // class_counts can serve as the reference.
      EXPECT_EQ(tallies[r].counts, levels ? chromvale::views::class_counts(
                                                ConstPixelRows(kept.data(), count * 3, count, 1))
                                          : none);
    }
  }
}

TEST(Preview, EachPixelIsTheRoundedAverageOfItsBlock) {
  struct Size {
    int width, height, max_side, block;
  };
  // Blocks taller than 257 rows fold the column sums midway through a block.
  for (const Size s :
       {Size{103, 61, 20, 6}, Size{30, 90, 30, 3}, Size{16, 9, 64, 1}, Size{7, 700, 2, 350}}) {
    const Image24 image = random_picture(s.width, s.height, 29);
    chromvale::batch::Preview preview(s.width, s.height, s.max_side);
    ASSERT_EQ(preview.block(), s.block);
    std::mt19937 rng(1);
    for (int y0 = 0; y0 < s.height;) {
      // Band heights are drawn from 1 to 9 with a fixed seed and cut at the bottom, so the bands
      // rarely line up with block edges.
      const int rows = std::min(1 + static_cast<int>(rng() % 9), s.height - y0);
      preview.add(ConstPixelRows(image.rows().row(y0), image.stride(), s.width, rows), y0);
      y0 += rows;
    }
    const Image24& small = preview.image();
    // Ceiling division: a 103-wide picture in blocks of 6 gives 18 columns, the last of them only
    // 1 pixel wide.
    ASSERT_EQ(small.width(), (s.width + s.block - 1) / s.block);
    ASSERT_EQ(small.height(), (s.height + s.block - 1) / s.block);
    ASSERT_LE(std::max(small.width(), small.height()), s.max_side);
    for (int by = 0; by < small.height(); ++by) {
      for (int bx = 0; bx < small.width(); ++bx) {
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          int n = 0;
          // Edge blocks are clipped to the picture, and n counts only the pixels actually present,
          // so partial blocks average over fewer pixels.
          for (int y = by * s.block; y < std::min((by + 1) * s.block, s.height); ++y) {
            for (int x = bx * s.block; x < std::min((bx + 1) * s.block, s.width); ++x, ++n) {
              sum += image.rows().row(y)[x * 3 + c];
            }
          }
          // Rounding is half up: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
          ASSERT_EQ(small.rows().row(by)[bx * 3 + c], (sum + n / 2) / n)
              << bx << "," << by << " channel " << c;
        }
      }
    }
  }
}

}  // namespace
