// SPDX-License-Identifier: MIT
// The previews a measuring pass makes: each pixel of the picture's preview is the rounded
// average of its block of the full picture, each pixel of the view's preview that of its
// block of the full-size rendering (views::view_pass over the whole picture), for every
// kind of view, read through both the BMP reader and libvips; the counts and the
// histogram are those of a pass without previews; with regions, both previews are those
// the overlay draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "chromvale/batch/measure.h"
#include "chromvale/batch/overlay.h"
#include "chromvale/batch/views_by_name.h"
#include "chromvale/bmp.h"
#include "chromvale/class_counts.h"
#include "chromvale/pictures.h"
#include "chromvale/regions.h"
#include "chromvale/views.h"
#include "temp_folder.h"

namespace {

using chromvale::Image24;
using chromvale::batch::MeasureOptions;
using chromvale::batch::Measurer;
using chromvale::batch::PictureResult;
using chromvale::batch::ViewName;

// Random colours, with a stripe of members of luma 41..50 (which the all view blackens
// though they count in their class), one of white and one of greys.
Image24 test_picture(int width, int height, unsigned seed) {
  Image24 image(width, height);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = image.rows().row(y);
    for (int x = 0; x < width; ++x, p += 3) {
      const int stripe = (x / 3 + y) % 8;
      const int v = static_cast<int>(rng() % 40);
      const std::uint8_t blue_green_red[3][3] = {
          {static_cast<std::uint8_t>(10), static_cast<std::uint8_t>(30),
           static_cast<std::uint8_t>(80 + v / 4)},
          {static_cast<std::uint8_t>(215 + v), static_cast<std::uint8_t>(215 + v),
           static_cast<std::uint8_t>(215 + v)},
          {static_cast<std::uint8_t>(100 + v), static_cast<std::uint8_t>(100 + v),
           static_cast<std::uint8_t>(100 + v)}};
      for (int c = 0; c < 3; ++c) {
        p[c] = stripe < 3 ? blue_green_red[stripe][c] : static_cast<std::uint8_t>(rng() >> 24);
      }
    }
  }
  return image;
}

// The rounded average of each block x block square of the image, as the previews take it.
Image24 block_average(const Image24& full, int block) {
  const int w = (full.width() + block - 1) / block;
  const int h = (full.height() + block - 1) / block;
  Image24 small(w, h);
  for (int by = 0; by < h; ++by) {
    for (int bx = 0; bx < w; ++bx) {
      for (int c = 0; c < 3; ++c) {
        std::uint64_t sum = 0;
        std::uint64_t n = 0;
        for (int y = by * block; y < std::min((by + 1) * block, full.height()); ++y) {
          for (int x = bx * block; x < std::min((bx + 1) * block, full.width()); ++x, ++n) {
            sum += full.rows().row(y)[x * 3 + c];
          }
        }
        small.rows().row(by)[bx * 3 + c] = static_cast<std::uint8_t>((sum + n / 2) / n);
      }
    }
  }
  return small;
}

Image24 rendered(const Image24& full, const ViewName& view) {
  Image24 copy(full.width(), full.height());
  for (int y = 0; y < full.height(); ++y) {
    std::copy(full.rows().row(y), full.rows().row(y) + full.rows().row_bytes(), copy.rows().row(y));
  }
  chromvale::views::view_pass(copy.rows(), view.kind, view.class_number);
  return copy;
}

// The first pixel where two images differ, or "" when they are the same.
std::string first_difference(const Image24& got, const Image24& want) {
  if (got.width() != want.width() || got.height() != want.height()) {
    return "size " + std::to_string(got.width()) + "x" + std::to_string(got.height()) + " want " +
           std::to_string(want.width()) + "x" + std::to_string(want.height());
  }
  for (int y = 0; y < got.height(); ++y) {
    for (int x = 0; x < got.width() * 3; ++x) {
      const int g = got.rows().row(y)[x];
      const int w = want.rows().row(y)[x];
      if (g != w) {
        return "pixel " + std::to_string(x / 3) + "," + std::to_string(y) + " byte " +
               std::to_string(x % 3) + ": " + std::to_string(g) + " want " + std::to_string(w);
      }
    }
  }
  return "";
}

void write_picture(const std::filesystem::path& path, const Image24& image) {
  if (path.extension() == ".bmp") {
    chromvale::bmp::write(path, image.rows());
  } else {
    chromvale::pictures::write(path, image.rows());
  }
}

struct PreviewCase {
  std::string view;
  int width, height, side;
  std::string format;  // the file the picture is read from: "bmp" or "png"
  int block;           // the block the previews must use
};

class MeasuredPreviews : public testing::TestWithParam<PreviewCase> {};

TEST_P(MeasuredPreviews, AreBlockAveragesOfThePictureAndOfItsView) {
  const PreviewCase& c = GetParam();
  const TempFolder folder("chromvale-previews");
  const std::filesystem::path path = folder.path() / ("picture." + c.format);
  const Image24 full = test_picture(c.width, c.height, 7);
  write_picture(path, full);
  const ViewName view = *chromvale::batch::view_by_name(c.view);

  Measurer plain({.histogram = true});
  Measurer with_previews({.histogram = true, .preview_side = c.side, .preview_view = view});
  const PictureResult want = plain.measure({path, {}});
  const PictureResult got = with_previews.measure({path, {}});
  ASSERT_FALSE(got.failed()) << got.error.english;
  ASSERT_NE(got.previews, nullptr);
  EXPECT_EQ(got.counts, want.counts);
  EXPECT_EQ(got.hues, want.hues);
  EXPECT_EQ(first_difference(got.previews->picture, block_average(full, c.block)), "");
  EXPECT_EQ(first_difference(got.previews->view, block_average(rendered(full, view), c.block)), "");
  EXPECT_LE(std::max(got.previews->view.width(), got.previews->view.height()), c.side);
}

INSTANTIATE_TEST_SUITE_P(Views, MeasuredPreviews,
                         testing::Values(PreviewCase{"all", 203, 117, 40, "png", 6},
                                         PreviewCase{"all", 203, 117, 40, "bmp", 6},
                                         PreviewCase{"green", 90, 301, 64, "png", 5},
                                         PreviewCase{"red", 90, 301, 64, "bmp", 5},
                                         PreviewCase{"white", 77, 77, 80, "png", 1},
                                         PreviewCase{"saturation", 203, 117, 40, "png", 6},
                                         PreviewCase{"lightness", 130, 41, 16, "bmp", 9}),
                         [](const testing::TestParamInfo<PreviewCase>& test) {
                           std::string name = test.param.view + "_" + test.param.format + "_block" +
                                              std::to_string(test.param.block);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// One Measurer, picture after picture of other sizes: the memory of previews let go of
// is taken again, and previews still held keep theirs.
TEST(MeasuredPreviews, LaterPicturesReuseMemoryWithoutMixing) {
  const TempFolder folder("chromvale-previews");
  struct Picture {
    Image24 full;
    std::filesystem::path path;
  };
  std::vector<Picture> pictures;
  for (const auto& [w, h, seed] : {std::tuple{120, 80, 1u}, {64, 150, 2u}, {150, 100, 3u}}) {
    Picture p{test_picture(w, h, seed), folder.path() / ("p" + std::to_string(seed) + ".png")};
    write_picture(p.path, p.full);
    pictures.push_back(std::move(p));
  }
  const ViewName all = *chromvale::batch::view_by_name("all");
  Measurer measurer({.preview_side = 32, .preview_view = all});
  const auto previews_of = [&](const Picture& p) {
    const PictureResult r = measurer.measure({p.path, {}});
    EXPECT_FALSE(r.failed()) << r.error.english;
    return r.previews;
  };
  const auto expect_block_averages = [&](const chromvale::batch::Previews& got, const Picture& p) {
    const int block = (std::max(p.full.width(), p.full.height()) + 31) / 32;
    EXPECT_EQ(first_difference(got.picture, block_average(p.full, block)), "");
    EXPECT_EQ(first_difference(got.view, block_average(rendered(p.full, all), block)), "");
  };
  auto first = previews_of(pictures[0]);
  const auto second = previews_of(pictures[1]);
  expect_block_averages(*first, pictures[0]);
  first.reset();
  const auto third = previews_of(pictures[2]);
  expect_block_averages(*second, pictures[1]);
  expect_block_averages(*third, pictures[2]);
}

// A histogram of some rows, for a page to draw: the hues of picture rows 0, step, 2 step,
// ... whatever the bands (a PNG comes in several, a BMP in one), with the counts of every
// row; a picture no taller than the rows asked for keeps every row.
TEST(MeasuredPreviews, SampledHuesAreThoseOfEveryStepthRow) {
  const TempFolder folder("chromvale-sampled-hues");
  for (const char* format : {"png", "bmp"}) {
    SCOPED_TRACE(format);
    const std::filesystem::path path = folder.path() / (std::string("picture.") + format);
    const Image24 full = test_picture(150, 301, 11);
    write_picture(path, full);
    const PictureResult every = Measurer({.histogram = true}).measure({path, {}});
    const PictureResult sampled =
        Measurer({.histogram = true, .preview_side = 40, .hue_rows = 50}).measure({path, {}});
    ASSERT_FALSE(sampled.failed()) << sampled.error.english;
    EXPECT_EQ(sampled.counts, every.counts);
    ASSERT_EQ(sampled.hue_row_step, 6);
    Image24 rows(150, (301 + 5) / 6);
    for (int y = 0; y < rows.height(); ++y) {
      std::copy_n(full.rows().row(6 * y), 150 * 3, rows.rows().row(y));
    }
    chromvale::views::HueHistogram want{};
    (void)chromvale::views::class_counts(std::as_const(rows).rows(), want);
    EXPECT_EQ(sampled.hues, want);

    const PictureResult short_enough =
        Measurer({.histogram = true, .hue_rows = 301}).measure({path, {}});
    EXPECT_EQ(short_enough.hue_row_step, 1);
    EXPECT_EQ(short_enough.hues, every.hues);
  }
}

TEST(MeasuredPreviews, FailedPicturesHaveNone) {
  const TempFolder folder("chromvale-previews");
  Measurer measurer({.preview_side = 64});
  const PictureResult result = measurer.measure({folder.path() / "missing.png", {}});
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(result.previews, nullptr);
}

// With regions, the previews carry the outlines and ids the overlay draws, over the same
// block averages; a grey view's preview and a hue view's both.
TEST(MeasuredPreviews, WithRegionsAreTheOverlays) {
  const TempFolder folder("chromvale-previews");
  const std::filesystem::path path = folder.path() / "picture.png";
  const Image24 full = test_picture(240, 160, 3);
  write_picture(path, full);
  const chromvale::regions::RegionSet set = chromvale::regions::parse_regions(
      R"({"regions": [{"id": "a", "rect": [10, 10, 120, 90]},
                      {"id": "b", "polygon": [[[130, 20], [230, 40], [200, 150]]]}]})",
      ".", [](const std::filesystem::path&, chromvale::regions::RasterRows&) {});
  for (const char* name : {"all", "lightness"}) {
    SCOPED_TRACE(name);
    const ViewName view = *chromvale::batch::view_by_name(name);
    Measurer measurer({.regions = &set, .preview_side = 120, .preview_view = view});
    const PictureResult got = measurer.measure({path, {}});
    ASSERT_FALSE(got.failed()) << got.error.english;
    const Image24 picture = chromvale::batch::overlay(path, set, {.max_side = 120});
    const Image24 rendering = chromvale::batch::overlay(path, set, {.view = view, .max_side = 120});
    EXPECT_EQ(first_difference(got.previews->picture, picture), "");
    EXPECT_EQ(first_difference(got.previews->view, rendering), "");
    EXPECT_NE(first_difference(got.previews->picture, block_average(full, 2)), "")
        << "no outline drawn";
  }
}

}  // namespace
