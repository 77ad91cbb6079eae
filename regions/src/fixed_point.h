// SPDX-License-Identifier: MIT
// The exact arithmetic under every region decision. A coordinate is an int64 in units of
// 2^-32 pixel, at most 2^28 pixels (2^60 units) from the origin, so that every product
// below fits a 128-bit integer:
//   a difference of two coordinates       |d| <= 2^61
//   an orientation (two products)          < 2^123
//   a crossing numerator N                 < 2^123 (x1 * D <= 2^121, (Y - y1) * dx < 2^122)
//   the column numerator 2N - S*D          < 2^125, its divisor 2*S*D <= 2^94
// Row r's centre line lies at Y = (2r + 1) * 2^31 units; an edge covers the rows whose
// centre line Y has y1 <= Y < y2, and crosses such a row at x = x1 + (Y - y1) * dx / D.
#pragma once

#include <cstdint>
#include <optional>

namespace chromvale::regions::detail {

__extension__ using Wide = __int128;

inline constexpr int kFractionBits = 32;
inline constexpr std::int64_t kOne = std::int64_t{1} << kFractionBits;  // one pixel
inline constexpr int kLimitBits = 28;
inline constexpr double kLimit = static_cast<double>(std::int64_t{1} << kLimitBits);

struct FixedPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const FixedPoint&) const = default;
};

// The coordinate in fixed point, rounded to the nearest unit, or nothing when it is not
// finite or lies more than kLimit pixels from 0.
std::optional<std::int64_t> to_fixed(double pixels);

// Quotients rounded down and up; the divisor is positive.
Wide floor_div(Wide numerator, Wide divisor);
Wide ceil_div(Wide numerator, Wide divisor);

// The centre line of a row, and the first row whose centre line lies at or below y.
std::int64_t row_centre(std::int64_t row);
std::int64_t first_row_at(std::int64_t y);

// A non-horizontal edge, top end first (y1 < y2), with the rows it crosses.
struct Edge {
  std::int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::int64_t first_row = 0;  // the rows [first_row, end_row)
  std::int64_t end_row = 0;
};
// The edge between two points of different y, in either order.
Edge make_edge(FixedPoint a, FixedPoint b);

// The first column whose centre lies at or right of the edge's crossing with the row:
// ceil((2N - S*D) / (2*S*D)) with S = 2^32, D = y2 - y1 and N = x1*D + (Y - y1)*(x2 - x1),
// the crossing being N / D. The row is one the edge crosses.
std::int64_t crossing_column(const Edge& edge, std::int64_t row);

// The crossing's x exactly, as whole units and a fraction rem / den (0 <= rem < den), to
// order edges along a row.
struct ExactX {
  std::int64_t units = 0;
  std::int64_t rem = 0;
  std::int64_t den = 1;
};
ExactX crossing_x(const Edge& edge, std::int64_t row);
bool operator<(const ExactX& a, const ExactX& b);
bool operator<=(const ExactX& a, const ExactX& b);

// The sum of crossing_column over the rows [first, end) the edge crosses, in closed form,
// so that a region a million rows tall costs no more than a small one.
Wide column_sum(const Edge& edge, std::int64_t first, std::int64_t end);

// The crossing columns of one edge row after row, by exact steps of additions only: the
// column's numerator grows by the same amount every row, so the quotient and remainder
// advance without a division.
class EdgeCursor {
 public:
  EdgeCursor(const Edge& edge, std::int64_t row);
  // Moves to the given row, by one step when it follows the current one.
  void move_to(std::int64_t row);
  [[nodiscard]] std::int64_t column() const { return column_; }
  [[nodiscard]] std::int64_t end_row() const { return edge_->end_row; }

 private:
  void start(std::int64_t row);

  const Edge* edge_;
  std::int64_t row_ = 0;
  std::int64_t column_ = 0;
  Wide rem_ = 0;      // of the numerator past column_ * divisor_, in [0, divisor_)
  Wide divisor_ = 1;  // 2 * S * D
  std::int64_t step_units_ = 0;
  Wide step_rem_ = 0;  // in [0, divisor_)
};

}  // namespace chromvale::regions::detail
