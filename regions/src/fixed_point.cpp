// SPDX-License-Identifier: MIT
// The fixed-point conversion, the crossing of an edge with a row's centre line, and the
// sum of those crossings over many rows. Only integers are used after the conversion;
// fixed_point.h gives the bounds that keep every intermediate inside 128 bits.
#include "fixed_point.h"

#include <cmath>
#include <utility>

namespace chromvale::regions::detail {
namespace {

constexpr Wide kS = Wide{1} << kFractionBits;

// The crossing numerator N = x1*D + (Y - y1)*(x2 - x1); the crossing lies at N / D.
Wide crossing_numerator(const Edge& e, std::int64_t row) {
  const Wide d = Wide{e.y2} - e.y1;
  return Wide{e.x1} * d + (Wide{row_centre(row)} - e.y1) * (Wide{e.x2} - e.x1);
}

// 2N - S*D for the row: the numerator of the crossing column, over 2*S*D.
Wide column_numerator(const Edge& e, std::int64_t row) {
  return 2 * crossing_numerator(e, row) - kS * (Wide{e.y2} - e.y1);
}

Wide column_divisor(const Edge& e) {
  return 2 * kS * (Wide{e.y2} - e.y1);
}

// Sum over i in [0, n) of floor((a*i + b) / m) for 0 <= a, b < m, by the Euclid-like
// reduction: the terms are lattice points under a line, counted with the axes swapped in
// turn. Every value stays below m * (n + 1), which the callers keep under 2^125.
__extension__ using UWide = unsigned __int128;
UWide floor_sum_reduced(UWide n, UWide m, UWide a, UWide b) {
  UWide sum = 0;
  while (true) {
    if (a >= m) {
      sum += (n * (n - 1) / 2) * (a / m);
      a %= m;
    }
    if (b >= m) {
      sum += n * (b / m);
      b %= m;
    }
    const UWide top = a * n + b;
    if (top < m) break;
    n = top / m;
    b = top % m;
    const UWide swap = m;
    m = a;
    a = swap;
  }
  return sum;
}

// Sum over i in [0, n) of floor((a*i + b) / m), any signs of a and b, m > 0: the whole
// quotients of a / m and b / m are taken out first, leaving the reduced case.
Wide floor_sum(Wide n, Wide m, Wide a, Wide b) {
  const Wide qa = floor_div(a, m);
  const Wide qb = floor_div(b, m);
  const Wide whole = qa * (n * (n - 1) / 2) + qb * n;
  const UWide rest =
      floor_sum_reduced(static_cast<UWide>(n), static_cast<UWide>(m),
                        static_cast<UWide>(a - qa * m), static_cast<UWide>(b - qb * m));
  return whole + static_cast<Wide>(rest);
}

}  // namespace

std::optional<std::int64_t> to_fixed(double pixels) {
  if (!std::isfinite(pixels) || std::fabs(pixels) > kLimit) return std::nullopt;
  // Exact: scaling by a power of two, then rounding half away from zero.
  return std::llround(std::ldexp(pixels, kFractionBits));
}

Wide floor_div(Wide numerator, Wide divisor) {
  const Wide q = numerator / divisor;
  return (numerator % divisor != 0 && numerator < 0) ? q - 1 : q;
}

Wide ceil_div(Wide numerator, Wide divisor) {
  const Wide q = numerator / divisor;
  return (numerator % divisor != 0 && numerator > 0) ? q + 1 : q;
}

std::int64_t row_centre(std::int64_t row) {
  return row * kOne + kOne / 2;
}

std::int64_t first_row_at(std::int64_t y) {
  // (2r + 1) * 2^31 >= y  <=>  r >= (y - 2^31) / 2^32
  return static_cast<std::int64_t>(ceil_div(Wide{y} - kOne / 2, kOne));
}

Edge make_edge(FixedPoint a, FixedPoint b) {
  if (b.y < a.y) std::swap(a, b);
  return {a.x, a.y, b.x, b.y, first_row_at(a.y), first_row_at(b.y)};
}

std::int64_t crossing_column(const Edge& edge, std::int64_t row) {
  return static_cast<std::int64_t>(ceil_div(column_numerator(edge, row), column_divisor(edge)));
}

ExactX crossing_x(const Edge& edge, std::int64_t row) {
  const Wide n = crossing_numerator(edge, row);
  const Wide d = Wide{edge.y2} - edge.y1;
  const Wide units = floor_div(n, d);
  return {static_cast<std::int64_t>(units), static_cast<std::int64_t>(n - units * d),
          static_cast<std::int64_t>(d)};
}

bool operator<(const ExactX& a, const ExactX& b) {
  if (a.units != b.units) return a.units < b.units;
  // Both fractions are below 1: compare rem_a / den_a with rem_b / den_b, under 2^122.
  return Wide{a.rem} * b.den < Wide{b.rem} * a.den;
}

bool operator<=(const ExactX& a, const ExactX& b) {
  return !(b < a);
}

Wide column_sum(const Edge& edge, std::int64_t first, std::int64_t end) {
  if (end <= first) return 0;
  // ceil(v / m) = floor((v + m - 1) / m); v grows by 2 * S * (x2 - x1) a row, as Y grows by
  // S. The terms are the crossing columns, each within 2^28 + 1 of 0, and there are at most
  // 2^29 + 1 of them, so every partial sum of the reduction stays far inside 128 bits.
  const Wide m = column_divisor(edge);
  const Wide a = 2 * kS * (Wide{edge.x2} - edge.x1);
  const Wide b = column_numerator(edge, first) + m - 1;
  return floor_sum(Wide{end} - first, m, a, b);
}

EdgeCursor::EdgeCursor(const Edge& edge, std::int64_t row) : edge_(&edge) {
  divisor_ = column_divisor(edge);
  const Wide step = 2 * kS * (Wide{edge.x2} - edge.x1);
  const Wide units = floor_div(step, divisor_);
  step_units_ = static_cast<std::int64_t>(units);
  step_rem_ = step - units * divisor_;
  start(row);
}

void EdgeCursor::start(std::int64_t row) {
  row_ = row;
  const Wide numerator = column_numerator(*edge_, row) + divisor_ - 1;
  const Wide units = floor_div(numerator, divisor_);
  column_ = static_cast<std::int64_t>(units);
  rem_ = numerator - units * divisor_;
}

void EdgeCursor::move_to(std::int64_t row) {
  if (row != row_ + 1) {
    start(row);
    return;
  }
  row_ = row;
  column_ += step_units_;
  rem_ += step_rem_;
  if (rem_ >= divisor_) {
    rem_ -= divisor_;
    ++column_;
  }
}

}  // namespace chromvale::regions::detail
