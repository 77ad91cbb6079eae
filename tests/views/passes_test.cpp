// SPDX-License-Identifier: MIT
// The passes on tiny pictures: the worked cases at the class thresholds, the counts and
// percentages, and that nothing outside the pixels is written, by every kernel and for
// every row width around the vector sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chromvale/colour.h"
#include "chromvale/views.h"
#include "kernel_choice.h"
#include "tiny_picture.h"
#include "view_grey.h"

namespace {

using chromvale::views::hue_pass;
using chromvale::views::lightness_pass;
using chromvale::views::occupancy_percent;
using chromvale::views::saturation_pass;
using chromvale::views::view_pass;
using chromvale::views::ViewKind;

struct HueCase {
  const char* name;
  int class_number;
  std::vector<Rgb> pixels;
  std::vector<int> expected;  // grey level of each pixel after the pass
  std::int64_t count;
  int percent;
};

class HuePassCases : public testing::TestWithParam<HueCase> {};

TEST_P(HuePassCases, RendersCountsAndStaysInsideRows) {
  const HueCase& c = GetParam();
  TinyPicture picture(c.pixels);
  EXPECT_EQ(hue_pass(picture.rows(), c.class_number), c.count);
  for (std::size_t x = 0; x < c.pixels.size(); ++x) {
    const int v = c.expected[x];
    EXPECT_EQ(picture.at(static_cast<int>(x), 0), (Rgb{v, v, v})) << "pixel " << x;
  }
  EXPECT_TRUE(picture.guards_intact());
  EXPECT_EQ(occupancy_percent(c.count, static_cast<std::int64_t>(c.pixels.size())), c.percent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HuePassCases,
    testing::Values(
        HueCase{"RedAndBlue", 1, {{255, 0, 0}, {0, 0, 255}}, {255, 0}, 1, 50},
        HueCase{"OneOfThreeTruncates", 1, {{255, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {255, 0, 0}, 1, 33},
        HueCase{"EveryPixelMatches", 2, {{200, 100, 50}, {100, 60, 20}}, {255, 255}, 2, 100},
        HueCase{"AllClassesCountsNothing", 0, {{255, 0, 0}, {100, 150, 200}}, {60, 180}, 0, 0},
        // pure blue: hue 240 (class 8) but luma 29, black everywhere
        HueCase{"PureBlueIsTooDarkForBlue", 7, {{0, 0, 255}}, {0}, 0, 0},
        HueCase{"PureBlueIsTooDarkForBlueViolet", 8, {{0, 0, 255}}, {0}, 0, 0},
        HueCase{"PureBlueGreyCode", 0, {{0, 0, 255}}, {0}, 0, 0},
        // luma 43: dark for the grey code, bright enough for membership
        HueCase{"DimOrangeGreyCode", 0, {{60, 40, 20}}, {0}, 0, 0},
        HueCase{"DimOrangeMember", 2, {{60, 40, 20}, {30, 20, 10}}, {255, 0}, 1, 50},
        HueCase{"SaturationTwentyFiveInNoClass",
                1,
                {{200, 150, 150}, {200, 148, 148}},
                {0, 255},
                1,
                50},
        HueCase{"WhitePassesLumaFirst",
                11,
                {{151, 151, 151}, {150, 150, 150}, {200, 200, 180}},
                {255, 0, 255},
                2,
                66},
        HueCase{"WhiteEveryPixel", 11, {{151, 151, 151}, {255, 255, 255}}, {255, 255}, 2, 100},
        HueCase{"GreyIsInNoHueClass", 1, {{200, 200, 200}}, {0}, 0, 0}),
    [](const testing::TestParamInfo<HueCase>& test) { return test.param.name; });

struct GreyCase {
  Rgb pixel;
  int saturation_grey;
  int lightness_grey;
};

TEST(GreyPasses, SaturationAndLightness) {
  const std::vector<GreyCase> cases = {
      {{255, 0, 0}, 255, 76},     {{0, 255, 0}, 255, 150}, {{0, 0, 255}, 255, 28},
      {{255, 255, 255}, 0, 255},  {{0, 0, 0}, 0, 0},       {{128, 128, 128}, 0, 128},
      {{200, 100, 50}, 191, 124}, {{0, 0, 254}, 255, 27},  {{145, 250, 0}, 255, 191},
  };
  std::vector<Rgb> row;
  for (const GreyCase& c : cases) row.push_back(c.pixel);
  TinyPicture saturation(row);
  TinyPicture lightness(row);
  saturation_pass(saturation.rows());
  lightness_pass(lightness.rows());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int s = cases[i].saturation_grey;
    const int l = cases[i].lightness_grey;
    EXPECT_EQ(saturation.at(static_cast<int>(i), 0), (Rgb{s, s, s})) << "pixel " << i;
    EXPECT_EQ(lightness.at(static_cast<int>(i), 0), (Rgb{l, l, l})) << "pixel " << i;
  }
  EXPECT_TRUE(saturation.guards_intact());
  EXPECT_TRUE(lightness.guards_intact());
}

TEST(Passes, EmptyPictureVisitsNothing) {
  for (const chromvale::PixelRows rows :
       {chromvale::PixelRows{}, chromvale::PixelRows{nullptr, 0, 0, 5},
        chromvale::PixelRows{nullptr, 30, 10, 0}}) {
    EXPECT_EQ(hue_pass(rows, 1), 0);
    saturation_pass(rows);
    lightness_pass(rows);
  }
}

TEST(Passes, WideStrideAndManyThreadsTouchOnlyPixels) {
  // Odd width, rows far apart, more threads than rows would be sensible for.
  TinyPicture picture(5, 9, 13);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 5; ++x) picture.set(x, y, {40 * x + 10, 25 * y, 255 - 20 * x});
  // The blocks' counts add up to the members of the whole picture, each pixel once.
  std::int64_t white = 0;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 5; ++x) {
      const Rgb c = picture.at(x, y);
      const auto m = chromvale::colour::measure(c.r, c.g, c.b, chromvale::colour::Variant::Pass);
      white += hue_view_grey(chromvale::colour::kWhiteClass, m) == 255;
    }
  }
  ASSERT_GT(white, 1);  // members in more than one block
  EXPECT_EQ(hue_pass(picture.rows(), chromvale::colour::kWhiteClass, {.threads = 16}), white);
  EXPECT_TRUE(picture.guards_intact());
  saturation_pass(picture.rows(), {.threads = 16});
  EXPECT_TRUE(picture.guards_intact());
  lightness_pass(picture.rows(), {.threads = 3});
  EXPECT_TRUE(picture.guards_intact());
}

// Colours where a kernel could slip: exact luma within 0.002 of 41, 51 or 151 on either
// side (the vector kernels look at these twice), the four colours whose luma not even the
// second look settles (the plain kernels take those), saturation 24 to 26, hue on a
// class boundary, greys, black and white; then a spread of ordinary colours.
std::vector<Rgb> awkward_colours() {
  std::vector<Rgb> colours = {{0, 0, 0},       {255, 255, 255}, {151, 151, 151}, {150, 150, 150},
                              {200, 150, 150}, {200, 148, 148}, {200, 200, 180}, {255, 0, 0},
                              {0, 0, 255},     {255, 0, 255},   {255, 255, 0},   {0, 255, 255},
                              {60, 40, 20},    {30, 20, 10},    {200, 82, 82},   {43, 34, 159},
                              {69, 51, 4},     {205, 151, 10},  {244, 96, 190}};
  constexpr double kNear = 0.002 * 72057594037927936.0;  // 2^56
  for (const int luma : {41, 51, 151}) {
    int found = 0;
    for (int i = 0; i < (1 << 24) && found < 12; i += 7) {
      const int r = i >> 16, g = (i >> 8) & 255, b = i & 255;
      const double s = double(r) * double(chromvale::colour::kLumaR56) +
                       double(g) * double(chromvale::colour::kLumaG56) +
                       double(b) * double(chromvale::colour::kLumaB56);
      const double edge = double(luma) * 72057594037927936.0;
      if (s > edge - kNear && s < edge + kNear) {
        colours.push_back({r, g, b});
        ++found;
      }
    }
  }
  // Hue exactly 17, 18, 341 and 342, and saturation 24, 25 and 26 (max 200).
  for (const Rgb c : {Rgb{255, 76, 0}, Rgb{255, 77, 0}, Rgb{255, 0, 77}, Rgb{255, 0, 76},
                      Rgb{200, 152, 152}, Rgb{200, 150, 150}, Rgb{200, 148, 148}}) {
    colours.push_back(c);
  }
  std::uint32_t state = 12345;
  for (int i = 0; i < 64; ++i) {
    state = state * 1664525u + 1013904223u;
    colours.push_back({int(state >> 24), int((state >> 16) & 255), int((state >> 8) & 255)});
  }
  return colours;
}

// Every view: the twelve hue views, then the two grey views.
struct View {
  ViewKind kind;
  int class_number;  // for the hue views
};

std::vector<View> every_view() {
  std::vector<View> all;
  for (int n = chromvale::colour::kAllClasses; n <= chromvale::colour::kWhiteClass; ++n) {
    all.push_back({ViewKind::HueClasses, n});
  }
  all.push_back({ViewKind::Saturation, 0});
  all.push_back({ViewKind::Lightness, 0});
  return all;
}

std::string view_name(View view) {
  switch (view.kind) {
    case ViewKind::Saturation:
      return "Saturation";
    case ViewKind::Lightness:
      return "Lightness";
    case ViewKind::HueClasses:
      break;
  }
  return hue_view_name(view.class_number);
}

// What each view must write for one colour, from the per-pixel functions.
int expected_grey(View view, Rgb c) {
  switch (view.kind) {
    case ViewKind::Saturation:
      return chromvale::views::saturation_grey(c.r, c.g, c.b);
    case ViewKind::Lightness:
      return chromvale::views::lightness_grey(c.r, c.g, c.b);
    case ViewKind::HueClasses:
      break;
  }
  return hue_view_grey(view.class_number,
                       chromvale::colour::measure(c.r, c.g, c.b, chromvale::colour::Variant::Pass));
}

class EveryKernelEveryWidth : public testing::TestWithParam<KernelChoice> {};

// Widths 1..70 cover a partial vector, exactly one, and several plus a tail for every
// vector size up to 64 pixels. Rows with spare bytes catch stray writes; rows packed
// into an allocation of exactly their size let the address sanitizer catch stray reads.
TEST_P(EveryKernelEveryWidth, StaysInsideRowsAndMatchesPlainFunctions) {
  const UseKernel kernel(GetParam());
  const std::vector<Rgb> colours = awkward_colours();
  std::size_t next = 0;
  for (int width = 1; width <= 70; ++width) {
    for (const int spare : {0, 5}) {
      TinyPicture source(width, 2, spare);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < width; ++x) source.set(x, y, colours[next++ % colours.size()]);
      for (const View view : every_view()) {
        TinyPicture picture = source;
        const std::int64_t count =
            view_pass(picture.rows(), view.kind, view.class_number, kernel.options());
        const bool counts = view.kind == ViewKind::HueClasses &&
                            view.class_number != chromvale::colour::kAllClasses;
        std::int64_t want_count = 0;
        for (int y = 0; y < 2; ++y) {
          for (int x = 0; x < width; ++x) {
            const int v = expected_grey(view, source.at(x, y));
            want_count += counts && v == 255;
            ASSERT_EQ(picture.at(x, y), (Rgb{v, v, v}))
                << view_name(view) << " width " << width << " pixel " << x << "," << y;
          }
        }
        EXPECT_EQ(count, want_count) << view_name(view) << " width " << width;
        EXPECT_TRUE(picture.guards_intact()) << view_name(view) << " width " << width;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernelEveryWidth, testing::ValuesIn(kernel_choices()),
                         kernel_name);

TEST(Occupancy, SixtyFourBitArithmeticForLargePictures) {
  // 6000 x 4000 = 24,000,000 pixels: count * 100 no longer fits 32 bits.
  const std::int64_t pixels = std::int64_t{6000} * 4000;
  EXPECT_EQ(occupancy_percent(pixels, pixels), 100);
  EXPECT_EQ(occupancy_percent(pixels / 2, pixels), 50);
  EXPECT_EQ(occupancy_percent(pixels - 1, pixels), 99);
  EXPECT_EQ(occupancy_percent(21'474'837, pixels), 89);
  // The largest picture the reader accepts.
  const std::int64_t huge = std::int64_t{1} << 28;
  EXPECT_EQ(occupancy_percent(huge / 3, huge), 33);
  EXPECT_EQ(occupancy_percent(0, 366 * 326), 0);
  EXPECT_EQ(occupancy_percent(1, 0), 0);  // no divide by zero
}

}  // namespace
