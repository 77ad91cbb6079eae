// The passes on tiny pictures: the worked cases at the class thresholds, the counts and
// percentages, and that nothing outside the pixels is written.
#include <gtest/gtest.h>

#include <vector>

#include "chromvale/views.h"
#include "tiny_picture.h"

namespace {

using chromvale::views::hue_pass;
using chromvale::views::lightness_pass;
using chromvale::views::occupancy_percent;
using chromvale::views::saturation_pass;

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
    [](const testing::TestParamInfo<HueCase>& info) { return info.param.name; });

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
  EXPECT_GE(hue_pass(picture.rows(), 11, {.threads = 16}), 0);
  EXPECT_TRUE(picture.guards_intact());
  saturation_pass(picture.rows(), {.threads = 16});
  EXPECT_TRUE(picture.guards_intact());
  lightness_pass(picture.rows(), {.threads = 3});
  EXPECT_TRUE(picture.guards_intact());
}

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
