// SPDX-License-Identifier: MIT
// Otsu's decision is made in two steps: every split's between-class variance is first
// taken in double precision to find the few splits within a hair of the largest, and only
// those are compared exactly, as products of whole numbers of up to 384 bits. The first
// step cannot lose the best split: each double is within a relative 2^-50 of its exact
// value, far inside the margin kept.
#include "chromvale/index_formulas.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace chromvale::views {
namespace {

// The least a / b >= p of whole numbers a, b up to 255, or 256 / 1 when p passes them all.
CanopeoRule::Ratio level_ratio(const Fraction& p) {
  if (p.numerator <= 0) return {0, 1};
  CanopeoRule::Ratio best{256, 1};
  for (std::int64_t b = 1; b <= 255; ++b) {
    // The least a with a / b >= p: ceil(p * b).
    const Int128 a = (Int128{p.numerator} * b + p.denominator - 1) / p.denominator;
    if (a > 255) continue;
    if (a * best.denominator < Int128{best.numerator} * b) {
      best = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)};
    }
  }
  return best;
}

std::int64_t floor_of(const Fraction& p) {
  std::int64_t q = p.numerator / p.denominator;
  if (p.numerator % p.denominator != 0 && p.numerator < 0) --q;
  return q;
}

// A whole number of up to 64 * N bits, least significant limb first.
template <std::size_t N>
using Limbs = std::array<std::uint64_t, N>;

Limbs<2> limbs(UInt128 v) {
  return {static_cast<std::uint64_t>(v), static_cast<std::uint64_t>(v >> 64)};
}

template <std::size_t A, std::size_t B>
Limbs<A + B> multiply(const Limbs<A>& a, const Limbs<B>& b) {
  Limbs<A + B> out{};
  for (std::size_t i = 0; i < A; ++i) {
    UInt128 carry = 0;
    for (std::size_t j = 0; j < B; ++j) {
      const UInt128 t = UInt128{a[i]} * b[j] + out[i + j] + carry;
      out[i + j] = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
    out[i + B] = static_cast<std::uint64_t>(carry);
  }
  return out;
}

template <std::size_t N>
bool greater(const Limbs<N>& a, const Limbs<N>& b) {
  for (std::size_t i = N; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

// One split of the values: n0 of sum s0 at or below the threshold, the rest above.
struct Split {
  std::int64_t n0 = 0;
  std::int64_t n1 = 0;
  UInt128 d = 0;  // |N s0 - n0 S|
};

// Whether a's between-class variance exceeds b's: d_a^2 n0_b n1_b > d_b^2 n0_a n1_a.
bool wider(const Split& a, const Split& b) {
  const auto weight = [](const Split& s) {
    return limbs(UInt128(static_cast<std::uint64_t>(s.n0)) * static_cast<std::uint64_t>(s.n1));
  };
  const Limbs<4> da = multiply(limbs(a.d), limbs(a.d));
  const Limbs<4> db = multiply(limbs(b.d), limbs(b.d));
  return greater(multiply(da, weight(b)), multiply(db, weight(a)));
}

double variance_of(const Split& s) {
  const double d = static_cast<double>(s.d);
  return d * d / (static_cast<double>(s.n0) * static_cast<double>(s.n1));
}

}  // namespace

CanopeoRule::CanopeoRule(const CanopeoParameters& parameters)
    : red(level_ratio(parameters.red_green)), blue(level_ratio(parameters.blue_green)) {
  // v > p exactly when v >= floor(p) + 1, for whole v.
  excess_green_from =
      static_cast<int>(std::clamp<std::int64_t>(floor_of(parameters.excess_green) + 1, -510, 511));
}

std::int64_t histogram_quantile_hundredths(std::span<const std::int64_t> histogram, int least,
                                           std::int64_t count, int percent) {
  const auto order_statistic = [&](std::int64_t j) {
    std::int64_t below = 0;
    for (std::size_t i = 0; i < histogram.size(); ++i) {
      below += histogram[i];
      if (below > j) return std::int64_t{least} + static_cast<std::int64_t>(i);
    }
    return std::int64_t{least} + static_cast<std::int64_t>(histogram.size()) - 1;
  };
  return quantile_hundredths(count, percent, order_statistic);
}

OtsuSplit otsu_split(std::span<const std::int64_t> histogram, int least) {
  std::int64_t n = 0;
  Int128 sum = 0;  // of the values less least
  std::size_t first = histogram.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < histogram.size(); ++i) {
    if (histogram[i] == 0) continue;
    n += histogram[i];
    sum += Int128{histogram[i]} * static_cast<std::int64_t>(i);
    first = std::min(first, i);
    last = i;
  }
  if (n == 0) return {least, 0};
  if (first == last) return {least + static_cast<int>(first), 0};
  // The splits between the least and the greatest value, t from first to last - 1.
  const auto walk = [&](const auto& visit) {
    std::int64_t n0 = 0;
    Int128 s0 = 0;
    for (std::size_t t = first; t < last; ++t) {
      n0 += histogram[t];
      s0 += Int128{histogram[t]} * static_cast<std::int64_t>(t);
      const Int128 d = Int128{n} * s0 - Int128{n0} * sum;
      visit(t, Split{n0, n - n0, static_cast<UInt128>(d < 0 ? -d : d)});
    }
  };
  double widest = 0;
  walk([&](std::size_t, const Split& s) { widest = std::max(widest, variance_of(s)); });
  const double margin = widest * (1 - 1e-9);
  std::size_t best_t = first;
  std::optional<Split> best;
  walk([&](std::size_t t, const Split& s) {
    if (variance_of(s) < margin) return;
    if (!best || wider(s, *best)) {
      best = s;
      best_t = t;
    }
  });
  return {least + static_cast<int>(best_t), best->n1};
}

std::int64_t rounded_ratio(Int128 numerator, Int128 denominator, std::int64_t scale) {
  const bool negative = numerator < 0;
  const Int128 magnitude = negative ? -numerator : numerator;
  const Int128 rounded = (2 * magnitude * scale + denominator) / (2 * denominator);
  return static_cast<std::int64_t>(negative ? -rounded : rounded);
}

UInt128 integer_sqrt(UInt128 v) {
  if (v == 0) return 0;
  constexpr UInt128 kLargest = std::numeric_limits<std::uint64_t>::max();
  UInt128 r = std::min(static_cast<UInt128>(std::sqrt(static_cast<long double>(v))), kLargest);
  while (r * r > v) --r;
  while (r < kLargest && (r + 1) * (r + 1) <= v) ++r;
  return r;
}

std::int64_t rounded_deviation(std::int64_t n, Int128 s, Int128 q, std::int64_t scale) {
  const Int128 m = Int128{n} * q - s * s;  // n^2 times the variance, >= 0
  if (m <= 0) return 0;
  // k = floor(x + 1/2) for x = scale sqrt(m) / n is the largest k with
  // (2k - 1) n <= floor(sqrt(4 scale^2 m)), which is floor((that + n) / (2n)).
  const UInt128 square_scale =
      UInt128(static_cast<std::uint64_t>(scale)) * 4 * static_cast<std::uint64_t>(scale);
  const auto um = static_cast<UInt128>(m);
  if (um <= (UInt128{1} << 126) / square_scale) {
    const UInt128 root = integer_sqrt(um * square_scale);
    return static_cast<std::int64_t>((root + static_cast<UInt128>(n)) /
                                     (2 * static_cast<UInt128>(n)));
  }
  return std::llround(std::sqrt(static_cast<long double>(m)) * static_cast<long double>(scale) /
                      static_cast<long double>(n));
}

std::optional<std::int64_t> rounded_correlation(std::int64_t n, Int128 sx, Int128 qx, Int128 sy,
                                                Int128 qy, Int128 sxy, std::int64_t scale) {
  const Int128 vx = Int128{n} * qx - sx * sx;
  const Int128 vy = Int128{n} * qy - sy * sy;
  if (vx <= 0 || vy <= 0) return std::nullopt;
  const Int128 c = Int128{n} * sxy - sx * sy;
  const long double r = static_cast<long double>(c) / std::sqrt(static_cast<long double>(vx)) /
                        std::sqrt(static_cast<long double>(vy));
  return std::llround(std::clamp(r, -1.0L, 1.0L) * static_cast<long double>(scale));
}

}  // namespace chromvale::views
