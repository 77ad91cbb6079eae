// SPDX-License-Identifier: MIT
// The exact formulas behind the field's measures (indices.h), each in one place: Canopeo's
// rule as limits on whole numbers, the type-7 quantile of whole numbers as whole
// hundredths, Otsu's threshold decided in integers, and the rounding of exact ratios and
// square roots of whole numbers to fixed decimals. They are pure functions of integers;
// the batch's day summaries use the same quantile and rounding on their own numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace chromvale::views {

// Sums of products of up to 2^44 pixels' levels need more than 64 bits.
__extension__ using Int128 = __int128;
__extension__ using UInt128 = unsigned __int128;

// A number held as an exact fraction, as its decimal text gives it: 0.95 is 95 / 100.
struct Fraction {
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;  // above 0

  bool operator==(const Fraction&) const = default;
};

// Canopeo's rule: a pixel is canopy when R / G < red_green, B / G < blue_green and
// 2G - R - B > excess_green; a pixel of G = 0 never is.
struct CanopeoParameters {
  Fraction red_green{95, 100};
  Fraction blue_green{95, 100};
  Fraction excess_green{20, 1};

  bool operator==(const CanopeoParameters&) const = default;
};

// The rule in 16-bit whole numbers, decided exactly: a pixel is canopy when
// R * red.denominator < red.numerator * G, the same for blue, and 2G - R - B >=
// excess_green_from. Levels run to 255, so R / G (G >= 1) takes only the values r / g of
// whole numbers up to 255; p may then be replaced by a / b, the least of those (or 256/1
// above them all) that is at least p, since no R / G lies in [p, a / b) but a / b itself:
// R / G < p exactly when R / G < a / b, and both products stay below 2^16. A pixel of
// G = 0 is never canopy (R * b < 0 is false).
struct CanopeoRule {
  explicit CanopeoRule(const CanopeoParameters& parameters = {});

  struct Ratio {
    std::uint16_t numerator = 0;    // 0 .. 256
    std::uint16_t denominator = 1;  // 1 .. 255
  };

  // Without branches (the three tests joined bitwise), which random colours would
  // mispredict half the time.
  [[nodiscard]] int contains(int r, int g, int b) const {
    return static_cast<int>(r * red.denominator < red.numerator * g) &
           static_cast<int>(b * blue.denominator < blue.numerator * g) &
           static_cast<int>(2 * g - r - b >= excess_green_from);
  }

  Ratio red{19, 20};
  Ratio blue{19, 20};
  int excess_green_from = 21;  // -510 .. 511
};

// The type-7 quantile (R's default, NumPy's "linear") at percent / 100 of count whole
// numbers, read through x(j), the j-th smallest from 0: with h = (count - 1) * percent /
// 100, x(floor h) + (h - floor h) * (x(floor h + 1) - x(floor h)). Since h is a whole
// number of hundredths, so is the quantile; it is returned as such, exactly.
template <class OrderStatistic>
std::int64_t quantile_hundredths(std::int64_t count, int percent, const OrderStatistic& x) {
  const std::int64_t h = (count - 1) * percent;  // in hundredths
  const std::int64_t j = h / 100;
  const std::int64_t fraction = h % 100;
  const std::int64_t low = x(j);
  if (fraction == 0) return 100 * low;
  return 100 * low + fraction * (x(j + 1) - low);
}

// The same for count values given as a histogram: histogram[i] values of least + i.
std::int64_t histogram_quantile_hundredths(std::span<const std::int64_t> histogram, int least,
                                           std::int64_t count, int percent);

// Otsu's threshold of whole numbers given as a histogram (histogram[i] values of
// least + i): the t that maximises the between-class variance of {v <= t} and {v > t},
// the smallest such t, and how many values lie above it. The variance of a split is
// D^2 / (N^2 n0 n1) with D = N s0 - n0 S (n0, s0 the count and sum of {v <= t}, N and S
// of all), so the splits are compared by D^2 / (n0 n1), exactly, in integers. Values of
// one kind only (no split into two classes) have that value as the threshold, with none
// above.
struct OtsuSplit {
  int threshold = 0;
  std::int64_t above = 0;

  bool operator==(const OtsuSplit&) const = default;
};
OtsuSplit otsu_split(std::span<const std::int64_t> histogram, int least);

// numerator * scale / denominator rounded half up (away from zero at a half), exactly;
// denominator above 0.
std::int64_t rounded_ratio(Int128 numerator, Int128 denominator, std::int64_t scale);

// The population standard deviation of n whole numbers of sum s and sum of squares q,
// sqrt(n q - s^2) / n, times scale, rounded half up: exactly, by the integer square root,
// while 4 scale^2 (n q - s^2) fits in 127 bits (n below 2^32 for levels and a scale of
// 10^6), else in extended precision.
std::int64_t rounded_deviation(std::int64_t n, Int128 s, Int128 q, std::int64_t scale);

// The Pearson correlation of two series of n whole numbers, from their sums, sums of
// squares and the sum of their products, times scale and rounded half up; nothing when
// either series is constant. The three moments are exact integers; their ratio is taken
// in extended precision.
std::optional<std::int64_t> rounded_correlation(std::int64_t n, Int128 sx, Int128 qx, Int128 sy,
                                                Int128 qy, Int128 sxy, std::int64_t scale);

// floor(sqrt(v)), exactly, for v >= 0.
UInt128 integer_sqrt(UInt128 v);

}  // namespace chromvale::views
