// SPDX-License-Identifier: MIT
// The field's measures against references written as plainly as possible: Canopeo's rule
// as the fractions it is given in, every pair of levels; the type-7 quantile from sorted
// values; Otsu's threshold by trying every split with exact fractions; the tally's bins
// and sums counted pixel by pixel; and the values from those, on pictures made to hit the
// edges (one level, black, perfect correlation, ties at a rounding step). The tally is
// checked on every kernel: the plain one and each instruction set built that this CPU has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "chromvale/index_formulas.h"
#include "chromvale/indices.h"
#include "kernel_choice.h"
#include "tiny_picture.h"

namespace {

namespace cv = chromvale::views;
using cv::Fraction;
using cv::Int128;

// ---- Canopeo's rule ---------------------------------------------------------------------

// The rule as stated: R / G < p1, B / G < p2, 2G - R - B > p3, as fractions, G = 0 outside.
bool canopeo_as_stated(const cv::CanopeoParameters& p, int r, int g, int b) {
  if (g == 0) return false;
  const auto below = [g](int level, const Fraction& f) {
    return Int128{level} * f.denominator < Int128{f.numerator} * g;
  };
  const Int128 excess = 2 * g - r - b;
  return below(r, p.red_green) && below(b, p.blue_green) &&
         excess * p.excess_green.denominator > p.excess_green.numerator;
}

TEST(Canopeo, TheSixteenBitRuleDecidesEveryLevelAsTheFractionsDo) {
  const std::vector<cv::CanopeoParameters> cases = {
      {},                                       // 0.95, 0.95, 20
      {{1, 1}, {1, 1}, {0, 1}},                 // ratios of exactly one, excess zero
      {{953, 1000}, {9999, 10000}, {205, 10}},  // between two fractions of levels
      {{1, 2}, {9, 4}, {-105, 10}},             // a negative excess bound
      {{0, 1}, {95, 100}, {20, 1}},             // nothing passes R / G < 0
      {{300, 1}, {300, 1}, {-600, 1}},          // every pixel of G > 0 passes
      {{1, 1000}, {2550, 1}, {510, 1}},         // only R = 0; excess above its most
      {{254999, 1000}, {255, 1}, {-511, 1}},    // just below and at the largest ratio
  };
  for (const cv::CanopeoParameters& p : cases) {
    SCOPED_TRACE(testing::Message() << p.red_green.numerator << "/" << p.red_green.denominator
                                    << " " << p.blue_green.numerator << "/"
                                    << p.blue_green.denominator << " " << p.excess_green.numerator);
    const cv::CanopeoRule rule(p);
    for (int g = 0; g < 256; ++g) {
      for (int r = 0; r < 256; ++r) {
        // B at a few levels, and the one that puts 2G - R - B at the excess bound.
        for (const int b : {0, 1, r, 254, 255, std::clamp(2 * g - r - 20, 0, 255)}) {
          ASSERT_EQ(rule.contains(r, g, b) != 0, canopeo_as_stated(p, r, g, b))
              << "r " << r << " g " << g << " b " << b;
        }
      }
    }
  }
}

// ---- The type-7 quantile ------------------------------------------------------------------

// NumPy's "linear" on sorted values, in exact hundredths.
std::int64_t quantile_of_sorted(const std::vector<int>& sorted, int percent) {
  const std::int64_t h = static_cast<std::int64_t>(sorted.size() - 1) * percent;
  const auto j = static_cast<std::size_t>(h / 100);
  const std::int64_t f = h % 100;
  const std::int64_t low = sorted[j];
  const std::int64_t high = f == 0 ? low : sorted[j + 1];
  return 100 * low + f * (high - low);
}

TEST(Quantile, FromAHistogramAsFromTheSortedValues) {
  std::mt19937 rng(5);
  for (const int n : {1, 2, 3, 4, 7, 20, 101, 1000}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<int> values(static_cast<std::size_t>(n));
      const int spread = trial % 2 ? 256 : 5;  // many ties, or few
      for (int& v : values) v = std::uniform_int_distribution<int>(0, spread - 1)(rng);
      std::vector<std::int64_t> histogram(256, 0);
      for (const int v : values) ++histogram[static_cast<std::size_t>(v)];
      std::sort(values.begin(), values.end());
      for (const int percent : {0, 5, 10, 25, 50, 75, 90, 95, 100}) {
        EXPECT_EQ(cv::histogram_quantile_hundredths(histogram, 0, n, percent),
                  quantile_of_sorted(values, percent))
            << "n " << n << " percent " << percent;
      }
    }
  }
}

TEST(Quantile, AHistogramStartingBelowZero) {
  // Values -3, -3, 1, 4: the median is halfway between -3 and 1.
  std::vector<std::int64_t> histogram(10, 0);
  histogram[0] = 2;
  histogram[4] = 1;
  histogram[7] = 1;
  EXPECT_EQ(cv::histogram_quantile_hundredths(histogram, -3, 4, 50), -100);
  EXPECT_EQ(cv::histogram_quantile_hundredths(histogram, -3, 4, 90), 310);
}

// ---- Otsu's threshold ----------------------------------------------------------------------

// Every split t of [least, least + size - 1), the variance as an exact fraction
// (n0 n1 (m0 - m1)^2, scaled by N^2) compared by cross-multiplying in 128 bits: exact for
// histograms of up to 40 bins and 100,000 values.
cv::OtsuSplit otsu_by_every_split(const std::vector<std::int64_t>& histogram, int least) {
  std::int64_t n = 0;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < histogram.size(); ++i) {
    n += histogram[i];
    sum += histogram[i] * (least + static_cast<std::int64_t>(i));
  }
  bool found = false;
  Int128 best_top = 0;
  Int128 best_bottom = 1;
  cv::OtsuSplit best{};
  std::int64_t n0 = 0;
  std::int64_t s0 = 0;
  for (std::size_t t = 0; t + 1 < histogram.size(); ++t) {
    n0 += histogram[t];
    s0 += histogram[t] * (least + static_cast<std::int64_t>(t));
    const std::int64_t n1 = n - n0;
    if (n0 == 0 || n1 == 0) continue;
    const Int128 s1 = sum - s0;
    const Int128 d = Int128{s0} * n1 - s1 * n0;  // n0 n1 (m0 - m1)
    const Int128 top = d * d;
    const Int128 bottom = Int128{n0} * n1;
    if (!found || top * best_bottom > best_top * bottom) {
      found = true;
      best_top = top;
      best_bottom = bottom;
      best = {least + static_cast<int>(t), n1};
    }
  }
  if (!found) {
    for (std::size_t i = 0; i < histogram.size(); ++i) {
      if (histogram[i] != 0) return {least + static_cast<int>(i), 0};
    }
    return {least, 0};
  }
  return best;
}

TEST(Otsu, TheSplitOfTheWidestVarianceAndTheSmallestOfEqualOnes) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> histogram;  // from -5
  };
  const std::vector<Case> cases = {
      {"empty", std::vector<std::int64_t>(11, 0)},
      {"one value", {0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
      {"two values far apart: every t between ties", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}},
      {"symmetric three values", {0, 0, 2, 0, 0, 5, 0, 0, 2, 0, 0}},
      {"one odd pixel", {1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"two bumps", {0, 4, 9, 4, 0, 0, 1, 6, 12, 6, 1}},
  };
  for (const Case& c : cases) {
    const cv::OtsuSplit got = cv::otsu_split(c.histogram, -5);
    const cv::OtsuSplit want = otsu_by_every_split(c.histogram, -5);
    EXPECT_EQ(got.threshold, want.threshold) << c.name;
    EXPECT_EQ(got.above, want.above) << c.name;
  }
  EXPECT_EQ(cv::otsu_split(cases[2].histogram, -5).threshold, -5);  // the smallest of the ties
  EXPECT_EQ(cv::otsu_split(cases[1].histogram, -5).threshold, -2);  // the one value, none above
}

TEST(Otsu, RandomHistogramsAgreeWithEverySplitTried) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 400; ++trial) {
    const auto size = static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 40)(rng));
    std::vector<std::int64_t> histogram(size, 0);
    const int filled = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int k = 0; k < filled; ++k) {
      histogram[std::uniform_int_distribution<std::size_t>(0, size - 1)(rng)] +=
          std::uniform_int_distribution<std::int64_t>(1, trial % 3 == 0 ? 3 : 16000)(rng);
    }
    const cv::OtsuSplit got = cv::otsu_split(histogram, 7);
    const cv::OtsuSplit want = otsu_by_every_split(histogram, 7);
    ASSERT_EQ(got.threshold, want.threshold) << trial;
    ASSERT_EQ(got.above, want.above) << trial;
  }
}

TEST(Otsu, SplitsThatDifferFarBeyondADoublesPrecisionAreTold) {
  // B + 1 values of 0, 2 of 2 and B of 4, for B = 3e9. Up to a common factor the split
  // after 0 has the variance (B + 1)^3 / (B + 2) and the split after 2 has
  // B (B + 2)^2 / (B + 3); cross-multiplied they differ by 2B + 3, some 10^-28 of either,
  // which no double tells apart: the first is the wider.
  const std::int64_t b = 3'000'000'000;
  std::vector<std::int64_t> histogram(5, 0);
  histogram[0] = b + 1;
  histogram[2] = 2;
  histogram[4] = b;
  EXPECT_EQ(cv::otsu_split(histogram, 0), (cv::OtsuSplit{0, b + 2}));
  // The mirror image prefers the mirror split, after 2 (the values above it: B + 1).
  std::reverse(histogram.begin(), histogram.end());
  EXPECT_EQ(cv::otsu_split(histogram, 0), (cv::OtsuSplit{2, b + 1}));
}

// ---- Rounding --------------------------------------------------------------------------

TEST(Rounding, RatiosRoundHalfAwayFromZero) {
  EXPECT_EQ(cv::rounded_ratio(1, 8, 100), 13);    // 12.5
  EXPECT_EQ(cv::rounded_ratio(-1, 8, 100), -13);  // -12.5
  EXPECT_EQ(cv::rounded_ratio(1, 3, 1'000'000), 333333);
  EXPECT_EQ(cv::rounded_ratio(2, 3, 1'000'000), 666667);
  EXPECT_EQ(cv::rounded_ratio(0, 5, 1'000'000), 0);
}

TEST(Rounding, DeviationsAreTheRoundedSquareRootExactly) {
  // Against floor(x + 1/2) found by squaring, for deviations near a rounding step.
  std::mt19937_64 rng(3);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::int64_t n = std::uniform_int_distribution<std::int64_t>(1, 1 << 20)(rng);
    const std::int64_t mean_sum = std::uniform_int_distribution<std::int64_t>(0, 255 * n)(rng);
    const Int128 s = mean_sum;
    // A variance of m / n^2 with m between 0 and n^2 * 255^2 / 4.
    const Int128 m = std::uniform_int_distribution<std::int64_t>(0, n * 16000)(rng) * Int128{n};
    const Int128 q = (m + s * s + n - 1) / n;  // any q with n q - s^2 >= 0
    const Int128 exact_m = Int128{n} * q - s * s;
    const std::int64_t got = cv::rounded_deviation(n, s, q, 1'000'000);
    // k = floor(10^6 sqrt(exact_m) / n + 1/2): (2k - 1) n <= 2 10^6 sqrt(m) < (2k + 1) n.
    const auto within = [&](std::int64_t k) {
      const Int128 lo = Int128{2 * k - 1} * n;
      const Int128 hi = Int128{2 * k + 1} * n;
      const Int128 x = exact_m * 4'000'000'000'000;  // (2 10^6)^2 m
      return (lo <= 0 || lo * lo <= x) && hi * hi > x;
    };
    ASSERT_TRUE(within(got)) << trial << " n " << n;
  }
}

TEST(Rounding, DeviationsOfVeryManyPixelsTakeExtendedPrecision) {
  // n^2 times the variance past 2^84, where the exact square root would not fit: the
  // deviation of 2^40 pixels, half at level 0 and half at 255, is 127.5.
  const std::int64_t n = std::int64_t{1} << 40;
  const Int128 s = Int128{n / 2} * 255;
  const Int128 q = Int128{n / 2} * 255 * 255;
  EXPECT_EQ(cv::rounded_deviation(n, s, q, 1'000'000), 127'500'000);
}

TEST(Rounding, IntegerSquareRootAtPerfectSquaresAndTheirNeighbours) {
  for (const std::uint64_t r : {0ULL, 1ULL, 2ULL, 3ULL, 4294967295ULL, 4294967296ULL, 1ULL << 40,
                                (1ULL << 62) - 1, 18446744073709551615ULL}) {
    const cv::UInt128 square = cv::UInt128{r} * r;
    EXPECT_EQ(cv::integer_sqrt(square), r);
    if (r > 0) {
      EXPECT_EQ(cv::integer_sqrt(square - 1), r - 1);
    }
    if (r > 0 && r < 18446744073709551615ULL) {
      EXPECT_EQ(cv::integer_sqrt(square + 1), r);
    }
  }
}

// ---- The tally -------------------------------------------------------------------------

// Everything counted pixel by pixel, in 64 bits.
cv::IndexTotals counted(const std::vector<Rgb>& pixels, const cv::CanopeoParameters& p) {
  cv::IndexTotals t;
  for (const Rgb& c : pixels) {
    ++t.levels[0][static_cast<std::size_t>(c.r)];
    ++t.levels[1][static_cast<std::size_t>(c.g)];
    ++t.levels[2][static_cast<std::size_t>(c.b)];
    const int excess = 2 * c.g - c.r - c.b;
    ++t.excess_green[static_cast<std::size_t>(excess + 510)];
    t.excess_by_sum[static_cast<std::size_t>(c.r + c.g + c.b)] += excess;
    t.products[0] += static_cast<std::uint64_t>(c.r * c.g);
    t.products[1] += static_cast<std::uint64_t>(c.g * c.b);
    t.products[2] += static_cast<std::uint64_t>(c.b * c.r);
    t.canopeo += canopeo_as_stated(p, c.r, c.g, c.b) ? 1 : 0;
    ++t.pixels;
  }
  return t;
}

void expect_same(const cv::IndexTotals& a, const cv::IndexTotals& b) {
  EXPECT_EQ(a.levels, b.levels);
  EXPECT_EQ(a.excess_green, b.excess_green);
  EXPECT_EQ(a.excess_by_sum, b.excess_by_sum);
  EXPECT_EQ(a.products, b.products);
  EXPECT_EQ(a.canopeo, b.canopeo);
  EXPECT_EQ(a.pixels, b.pixels);
}

std::vector<Rgb> random_pixels(std::mt19937& rng, int n) {
  std::vector<Rgb> out(static_cast<std::size_t>(n));
  std::uniform_int_distribution<int> level(0, 255);
  for (Rgb& c : out) {
    // Greens, blacks, whites and anything, so that every bin edge is met.
    switch (level(rng) % 4) {
      case 0:
        c = {level(rng) / 3, 100 + level(rng) % 156, level(rng) / 4};
        break;
      case 1:
        c = {level(rng) % 2 * 255, level(rng) % 2 * 255, level(rng) % 2 * 255};
        break;
      default:
        c = {level(rng), level(rng), level(rng)};
    }
  }
  return out;
}

class Tally : public ::testing::TestWithParam<KernelChoice> {};

TEST_P(Tally, BinsAndSumsArePixelByPixelOnesForEveryRowLengthAndOrder) {
  const UseKernel kernel(GetParam());
  const bool plain = GetParam().target == 0;
  std::mt19937 rng(21);
  const cv::CanopeoParameters p{{19, 20}, {9, 10}, {15, 1}};
  const cv::CanopeoRule rule(p);
  // Row lengths around every vector width, and rows longer than a chunk.
  for (const int width : {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 129, 2047, 2049, 4100}) {
    const int height = width > 1000 ? 2 : 3;
    TinyPicture picture(width, height);
    std::vector<Rgb> pixels = random_pixels(rng, width * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        picture.set(x, y, pixels[static_cast<std::size_t>(y * width + x)]);
    }
    cv::IndexTally bgr;
    cv::add_indices(picture.rows(), rule, bgr, chromvale::ChannelOrder::Bgr, plain);
    SCOPED_TRACE(width);
    expect_same(cv::totals(bgr), counted(pixels, p));
    // The same bytes read as red, green, blue: red and blue trade places.
    for (Rgb& c : pixels) std::swap(c.r, c.b);
    cv::IndexTally rgb;
    cv::add_indices(picture.rows(), rule, rgb, chromvale::ChannelOrder::Rgb, plain);
    expect_same(cv::totals(rgb), counted(pixels, p));
    EXPECT_TRUE(picture.guards_intact());
  }
}

TEST_P(Tally, PartsAddUpToTheWholeAcrossTheSixtyFourBitBins) {
  const UseKernel kernel(GetParam());
  const bool plain = GetParam().target == 0;
  std::mt19937 rng(8);
  const cv::CanopeoRule rule;
  // More pixels than the 32-bit bins take between moves, so that earlier fills.
  const int width = 2048;
  const int height = static_cast<int>(cv::IndexTally::recent_limit / width) + 5;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 3);
  // One colour of the largest excess green, so that a 32-bit sum would wrap.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    bytes[i] = 0;
    bytes[i + 1] = 255;
    bytes[i + 2] = 0;
  }
  for (int k = 0; k < 5000; ++k) {
    bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng)] =
        static_cast<std::uint8_t>(rng());
  }
  const chromvale::ConstPixelRows all(bytes.data(), std::ptrdiff_t{width} * 3, width, height);
  cv::IndexTally whole;
  cv::add_indices(all, rule, whole, chromvale::ChannelOrder::Bgr, plain);
  EXPECT_FALSE(whole.earlier.empty());
  cv::IndexTally top;
  cv::IndexTally bottom;
  cv::add_indices(all.rows(0, 7), rule, top, chromvale::ChannelOrder::Bgr, plain);
  cv::add_indices(all.rows(7, height), rule, bottom, chromvale::ChannelOrder::Bgr, plain);
  cv::add_tally(top, bottom);
  std::vector<Rgb> pixels;
  for (std::size_t i = 0; i < bytes.size(); i += 3)
    pixels.push_back({bytes[i + 2], bytes[i + 1], bytes[i]});
  const cv::IndexTotals reference = counted(pixels, {});
  expect_same(cv::totals(whole), reference);
  expect_same(cv::totals(top), reference);
  expect_same(cv::totals(cv::tally_of(reference)), reference);
  EXPECT_EQ(cv::index_values(whole), cv::index_values(top));
}

INSTANTIATE_TEST_SUITE_P(Kernels, Tally, ::testing::ValuesIn(kernel_choices()), kernel_name);

// ---- The values --------------------------------------------------------------------------

std::optional<cv::IndexValues> values_of(const std::vector<Rgb>& pixels) {
  TinyPicture picture(pixels);
  cv::IndexTally tally;
  cv::add_indices(picture.rows(), cv::CanopeoRule{}, tally);
  return cv::index_values(tally);
}

TEST(Values, NoPixelsGiveNoValues) {
  EXPECT_FALSE(cv::index_values(cv::IndexTally{}).has_value());
}

TEST(Values, EdgesOfEachMeasure) {
  // Black: means 0, no chromatic coordinates, excess green 0 by definition.
  const std::optional<cv::IndexValues> black = values_of({{0, 0, 0}, {0, 0, 0}});
  ASSERT_TRUE(black);
  EXPECT_FALSE(black->gcc.has_value());
  EXPECT_FALSE(black->rcc.has_value());
  EXPECT_EQ(black->excess_green_mean, 0);
  EXPECT_EQ(black->otsu.threshold, 0);
  EXPECT_EQ(black->otsu.above, 0);
  EXPECT_FALSE(black->correlations[0].has_value());

  // Two pixels: R rises with G, B falls with it; the exact values are simple.
  const std::optional<cv::IndexValues> two = values_of({{10, 20, 200}, {30, 60, 100}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->channels[0].mean, 20'000'000);
  EXPECT_EQ(two->channels[0].deviation, 10'000'000);
  EXPECT_EQ(two->channels[2].quantiles[3], 15000);  // the median, 150.00
  EXPECT_EQ(two->channels[2].quantiles[0], 10500);  // 100 + 0.05 * 100
  EXPECT_EQ(two->correlations[0], 1'000'000);
  EXPECT_EQ(two->correlations[1], -1'000'000);
  EXPECT_EQ(two->correlations[2], -1'000'000);
  EXPECT_EQ(two->gcc, cv::rounded_ratio(80, 420, 1'000'000));
  EXPECT_EQ(two->rcc, cv::rounded_ratio(40, 420, 1'000'000));
  // (40 - 210) / 230 and (120 - 130) / 190, averaged.
  const double exg = ((40.0 - 210.0) / 230.0 + (120.0 - 130.0) / 190.0) / 2;
  EXPECT_EQ(two->excess_green_mean, std::llround(exg * 1e6));
  EXPECT_EQ(two->otsu.threshold, -170);
  EXPECT_EQ(two->otsu.above, 1);

  // One level in a channel: no correlation with it, and a deviation of 0.
  const std::optional<cv::IndexValues> flat_red = values_of({{7, 1, 2}, {7, 100, 3}, {7, 50, 90}});
  ASSERT_TRUE(flat_red);
  EXPECT_EQ(flat_red->channels[0].deviation, 0);
  EXPECT_FALSE(flat_red->correlations[0].has_value());
  EXPECT_FALSE(flat_red->correlations[2].has_value());
  EXPECT_TRUE(flat_red->correlations[1].has_value());

  // A mean of exactly half a millionth rounds up: 1 of 2,000,000 pixels at level 1.
  cv::IndexTotals half;
  half.pixels = 2'000'000;
  half.levels[0][0] = 1'999'999;
  half.levels[0][1] = 1;
  half.levels[1][0] = half.pixels;
  half.levels[2][0] = half.pixels;
  half.excess_green[510] = half.pixels;
  const std::optional<cv::IndexValues> rounded = cv::index_values(cv::tally_of(half));
  ASSERT_TRUE(rounded);
  EXPECT_EQ(rounded->channels[0].mean, 1);
}

}  // namespace
