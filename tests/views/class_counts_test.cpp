// SPDX-License-Identifier: MIT
// The single-pass class counts against the window's own passes: every colour once, small
// pictures at the thresholds, every row length around the vector width, and the vector
// code against the plain code, on every kernel: the plain one and each instruction set of
// the vector one that was built and that this CPU can run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "chromvale/class_counts.h"
#include "chromvale/colour.h"
#include "chromvale/views.h"
#include "kernel_choice.h"
#include "tiny_picture.h"
#include "view_grey.h"

namespace {

using chromvale::Image24;
using chromvale::PixelRows;
using chromvale::views::class_counts;
using chromvale::views::ClassCounts;
using chromvale::views::CountOptions;
using chromvale::views::HueHistogram;
namespace colour = chromvale::colour;

constexpr CountOptions kPlain{.force_scalar = true};

// Runs check(options) on each kernel in turn, the class counts held to it meanwhile.
template <class Check>
void on_every_kernel(const Check& check) {
  for (const KernelChoice& choice : kernel_choices()) {
    SCOPED_TRACE(choice.name);
    const UseKernel kernel(choice);
    check(CountOptions{.force_scalar = choice.target == 0});
  }
}

// What the window reports: hue_pass over a fresh copy for each class, and the pixels that
// no class takes.
ClassCounts window_counts(const chromvale::ConstPixelRows& rows) {
  ClassCounts counts{};
  std::int64_t taken = 0;
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(rows.stride) *
                                 static_cast<std::size_t>(rows.height));
  for (int k = 1; k <= colour::kWhiteClass; ++k) {
    std::memcpy(copy.data(), rows.base, copy.size());
    const PixelRows work{copy.data(), rows.stride, rows.width, rows.height};
    counts[static_cast<std::size_t>(k)] = chromvale::views::hue_pass(work, k);
    taken += counts[static_cast<std::size_t>(k)];
  }
  counts[chromvale::views::kNoClass] = std::int64_t{rows.width} * rows.height - taken;
  return counts;
}

// Every colour exactly once, in a scrambled order and an odd row length, so that each
// vector lane and each row tail meets every kind of pixel.
Image24 every_colour() {
  constexpr int kColours = 1 << 24;
  constexpr int kWidth = 4099;
  constexpr int kHeight = (kColours + kWidth - 1) / kWidth;
  Image24 picture(kWidth, kHeight);
  std::int64_t i = 0;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* p = picture.rows().row(y);
    for (int x = 0; x < kWidth; ++x, p += 3, ++i) {
      // An odd multiplier permutes 0 .. 2^24 - 1; the few pixels past the end are black.
      const std::int64_t c = i < kColours ? (i * 2654435761LL) % kColours : 0;
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c >> 16);
    }
  }
  return picture;
}

const Image24& all_colours() {
  static const Image24 picture = every_colour();
  return picture;
}

// The slot bytes of the rows, with and without the histogram, against every hue view the
// window renders: each pixel's grey level follows from its slot byte. The counts that come
// with them are the window's, and the histogram the one class_counts gives alone.
void expect_slots_give_every_view(const chromvale::ConstPixelRows& rows, CountOptions options,
                                  const std::string& what) {
  const std::size_t bytes =
      static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.height);
  std::vector<std::uint8_t> slots(bytes, 0xEE), slots_with_hues(bytes, 0xEE);
  HueHistogram hues{}, want_hues{};
  const ClassCounts window = window_counts(rows);
  EXPECT_EQ(class_counts(rows, nullptr, {slots.data(), rows.width}, options), window) << what;
  EXPECT_EQ(class_counts(rows, &hues, {slots_with_hues.data(), rows.width}, options), window)
      << what;
  (void)class_counts(rows, want_hues, options);
  EXPECT_EQ(hues, want_hues) << what;
  EXPECT_EQ(slots, slots_with_hues) << what;
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(rows.stride) * rows.height);
  for (int n = colour::kAllClasses; n <= colour::kWhiteClass; ++n) {
    std::memcpy(copy.data(), rows.base, copy.size());
    const PixelRows view{copy.data(), rows.stride, rows.width, rows.height};
    chromvale::views::hue_pass(view, n, {.threads = 1, .force_scalar = options.force_scalar});
    for (int y = 0; y < rows.height; ++y) {
      for (int x = 0; x < rows.width; ++x) {
        const int slot = slots[static_cast<std::size_t>(y) * rows.width + x];
        ASSERT_EQ(chromvale::views::hue_view_grey_of_slot(n, slot), view.row(y)[x * 3])
            << what << ", view " << n << ", pixel " << x << "," << y;
      }
    }
  }
}

TEST(ClassCountsEveryColour, EqualTheWindowPassesClassByClass) {
  const ClassCounts window = window_counts(all_colours().rows());
  on_every_kernel([&](CountOptions options) {
    EXPECT_EQ(class_counts(all_colours().rows(), options), window);
  });
}

TEST(ClassCountsEveryColour, PixelClassIsTheMembershipTest) {
  for (int c = 0; c < (1 << 24); ++c) {
    const int r = c >> 16;
    const int g = (c >> 8) & 255;
    const int b = c & 255;
    const colour::Measures m = colour::measure(r, g, b, colour::Variant::Pass);
    int expected = chromvale::views::kNoClass;
    for (int k = colour::kFirstHueClass; k <= colour::kWhiteClass; ++k) {
      if (hue_view_grey(k, m) == 255) {
        ASSERT_EQ(expected, chromvale::views::kNoClass)
            << "two classes for " << r << "," << g << "," << b;
        expected = k;
      }
    }
    ASSERT_EQ(chromvale::views::pixel_class(r, g, b), expected) << r << "," << g << "," << b;
  }
}

TEST(ClassCountsEveryColour, HistogramHoldsTheHueOfEachHueClassPixel) {
  HueHistogram expected{};
  for (int c = 0; c < (1 << 24); ++c) {
    const int r = c >> 16;
    const int g = (c >> 8) & 255;
    const int b = c & 255;
    const int k = chromvale::views::pixel_class(r, g, b);
    if (k >= colour::kFirstHueClass && k <= colour::kLastHueClass) {
      ++expected[static_cast<std::size_t>(colour::hue(r, g, b, colour::Variant::Pass))];
    }
  }
  // The pixels past the 2^24 colours are black and fall in no hue class.
  on_every_kernel([&](CountOptions options) {
    HueHistogram hues{};
    const ClassCounts counts = class_counts(all_colours().rows(), hues, options);
    EXPECT_EQ(hues, expected);
    EXPECT_EQ(counts, class_counts(all_colours().rows(), options));
  });
}

// The same pixels stored red, green, blue and counted with that order give the same
// counts and histogram, on both kernels, across rows of every colour.
TEST(ClassCountsEveryColour, RgbRowsCountAsTheSamePixelsInBgr) {
  const Image24& bgr = all_colours();
  Image24 rgb(bgr.width(), bgr.height());
  for (int y = 0; y < bgr.height(); ++y) {
    const std::uint8_t* from = bgr.rows().row(y);
    std::uint8_t* to = rgb.rows().row(y);
    for (int x = 0; x < 3 * bgr.width(); x += 3) {
      to[x] = from[x + 2];
      to[x + 1] = from[x + 1];
      to[x + 2] = from[x];
    }
  }
  on_every_kernel([&](CountOptions base) {
    CountOptions options = base;
    options.order = chromvale::ChannelOrder::Rgb;
    HueHistogram want_hues{};
    HueHistogram hues{};
    const ClassCounts want = class_counts(bgr.rows(), want_hues, base);
    EXPECT_EQ(class_counts(std::as_const(rgb).rows(), hues, options), want);
    EXPECT_EQ(hues, want_hues);
    EXPECT_EQ(class_counts(std::as_const(rgb).rows(), options), want);
  });
}

struct SmallCase {
  const char* name;
  std::vector<Rgb> pixels;
  ClassCounts expected;  // none, red, orange, ..., red-purple, white
};

class ClassCountsSmall : public testing::TestWithParam<SmallCase> {};

TEST_P(ClassCountsSmall, CountsEachPixelOnceAsTheWindowDoes) {
  const SmallCase& c = GetParam();
  TinyPicture picture(c.pixels);
  on_every_kernel(
      [&](CountOptions options) { EXPECT_EQ(class_counts(picture.rows(), options), c.expected); });
  EXPECT_EQ(window_counts(picture.rows()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClassCountsSmall,
    testing::Values(SmallCase{"RedAndBlue", {{255, 0, 0}, {0, 0, 255}}, {1, 1}},
                    // luma 43 is bright enough for membership, luma 21 is not
                    SmallCase{"DimOrange", {{60, 40, 20}, {30, 20, 10}}, {1, 0, 1}},
                    // saturation 25 is in no class; 26 is red
                    SmallCase{"SaturationEdges", {{200, 150, 150}, {200, 148, 148}}, {1, 1}},
                    // luma 150 is not white, 151 is; (200, 200, 180) has saturation 10
                    SmallCase{"WhiteEdges",
                              {{151, 151, 151}, {150, 150, 150}, {200, 200, 180}, {255, 255, 255}},
                              {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}},
                    // hue 17 and 342 are red, 18 orange, 341 red-purple
                    SmallCase{"HueBounds",
                              {{255, 76, 0}, {255, 77, 0}, {255, 0, 76}, {255, 0, 77}},
                              {0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
                    SmallCase{"Greys",
                              {{0, 0, 0}, {128, 128, 128}, {200, 200, 200}},
                              {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}),
    [](const testing::TestParamInfo<SmallCase>& test) { return test.param.name; });

TEST(ClassCountsRows, EveryWidthAroundTheVectorWidthAndPaddedRows) {
  // Rows of every length up to two of the widest vectors and a tail, with spare bytes
  // after each row: the counts match the window's and add up to the pixel count, and the
  // histogram is the same on both paths.
  // (90, 30, 10) is a member of luma 45, which the grey code blackens.
  const std::vector<Rgb> palette = {
      {255, 0, 0}, {200, 100, 50}, {100, 150, 200}, {151, 151, 151}, {200, 150, 150},
      {20, 10, 5}, {0, 255, 0},    {90, 40, 200},   {250, 250, 251}, {90, 30, 10}};
  for (int width = 1; width <= 140; ++width) {
    TinyPicture picture(width, 3, 5);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < width; ++x) {
        picture.set(x, y, palette[static_cast<std::size_t>(x * 7 + y * 3) % palette.size()]);
      }
    }
    const ClassCounts window = window_counts(picture.rows());
    HueHistogram plain_hues{};
    EXPECT_EQ(class_counts(picture.rows(), plain_hues, kPlain), window) << "width " << width;
    on_every_kernel([&](CountOptions options) {
      const ClassCounts counts = class_counts(picture.rows(), options);
      EXPECT_EQ(counts, window) << "width " << width;
      EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::int64_t{0}), width * 3);
      HueHistogram hues{};
      EXPECT_EQ(class_counts(picture.rows(), hues, options), window) << "width " << width;
      EXPECT_EQ(hues, plain_hues) << "width " << width;
      expect_slots_give_every_view(picture.rows(), options, "width " + std::to_string(width));
    });
  }
}

// Rows wide enough to be a kernel call each, whose slot bytes go straight into their
// place: the vector kernel's spill past a row must land only in rows written after it.
TEST(ClassCountsRows, WideRowsGiveTheirSlotBytesInPlace) {
  const std::vector<Rgb> palette = {{255, 0, 0}, {90, 30, 10},    {0, 200, 90}, {151, 151, 151},
                                    {20, 10, 5}, {250, 250, 251}, {60, 40, 200}};
  for (const int width : {2049, 4096, 4101}) {
    TinyPicture picture(width, 4, 3);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < width; ++x) {
        picture.set(x, y,
                    palette[static_cast<std::size_t>(x * 5 + y * 11 + x / 7) % palette.size()]);
      }
    }
    on_every_kernel([&](CountOptions options) {
      expect_slots_give_every_view(picture.rows(), options, "width " + std::to_string(width));
    });
  }
}

TEST(ClassCountsRows, TallNarrowPicturesCountAsTheirRows) {
  // Narrow rows are counted in runs of many rows: rows packed back to back and rows with
  // spare bytes between them, with heights that end a run exactly, one row short of it and
  // one row past it. Each row gets its own colour, so a row counted twice or left out
  // changes the counts.
  const std::vector<Rgb> palette = {
      {255, 0, 0}, {200, 100, 50}, {100, 150, 200}, {151, 151, 151}, {20, 10, 5},
      {0, 255, 0}, {90, 40, 200},  {250, 250, 251}, {200, 148, 148}, {90, 30, 10}};
  for (const int width : {1, 3, 5}) {
    const int run_rows = 4096 / width;
    for (const int height : {run_rows, run_rows - 1, 2 * run_rows + 1}) {
      for (const int spare : {0, 1}) {
        TinyPicture picture(width, height, spare);
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            picture.set(x, y, palette[static_cast<std::size_t>(y * y + x) % palette.size()]);
          }
        }
        const ClassCounts window = window_counts(picture.rows());
        HueHistogram plain_hues{};
        const std::string what = std::to_string(width) + " x " + std::to_string(height) +
                                 " spare " + std::to_string(spare);
        EXPECT_EQ(class_counts(picture.rows(), plain_hues, kPlain), window) << what;
        on_every_kernel([&](CountOptions options) {
          HueHistogram hues{};
          EXPECT_EQ(class_counts(picture.rows(), hues, options), window) << what;
          EXPECT_EQ(hues, plain_hues) << what;
          expect_slots_give_every_view(picture.rows(), options, what);
        });
      }
    }
  }
}

TEST(ClassCountsRows, EmptyPictureCountsNothing) {
  EXPECT_EQ(class_counts(PixelRows{}), ClassCounts{});
  HueHistogram hues{};
  EXPECT_EQ(class_counts(PixelRows{}, hues), ClassCounts{});
  EXPECT_EQ(hues, HueHistogram{});
}

}  // namespace
