// SPDX-License-Identifier: MIT
// The bilinear map P(u, v) = (1 - v)((1 - u) TL + u TR) + v((1 - u) BL + u BR). A plot's
// u and v come from integer numerators (j + FX, j + 1 - FX) divided by the count, always
// by the same expression, so with no inset the right side of plot j and the left side of
// plot j + 1 are computed from equal doubles and come out equal.
#include "grid.h"

#include <cstddef>

namespace chromvale::regions::detail {
namespace {

constexpr std::size_t kTopLeft = 0;
constexpr std::size_t kTopRight = 1;
constexpr std::size_t kBottomRight = 2;
constexpr std::size_t kBottomLeft = 3;

Point bilinear(const std::array<Point, 4>& c, double u, double v) {
  const double x = (1 - v) * ((1 - u) * c[kTopLeft].x + u * c[kTopRight].x) +
                   v * ((1 - u) * c[kBottomLeft].x + u * c[kBottomRight].x);
  const double y = (1 - v) * ((1 - u) * c[kTopLeft].y + u * c[kTopRight].y) +
                   v * ((1 - u) * c[kBottomLeft].y + u * c[kBottomRight].y);
  return {x, y};
}

// The fraction along one side at which plot index's near and far sides lie.
double near_side(int index, double inset, int count) {
  return (static_cast<double>(index) + inset) / count;
}
double far_side(int index, double inset, int count) {
  return (static_cast<double>(index + 1) - inset) / count;
}

}  // namespace

Ring plot_ring(const GridLayout& grid, int row, int col) {
  const double u0 = near_side(col, grid.inset_x, grid.cols);
  const double u1 = far_side(col, grid.inset_x, grid.cols);
  const double v0 = near_side(row, grid.inset_y, grid.rows);
  const double v1 = far_side(row, grid.inset_y, grid.rows);
  return {bilinear(grid.corners, u0, v0), bilinear(grid.corners, u1, v0),
          bilinear(grid.corners, u1, v1), bilinear(grid.corners, u0, v1)};
}

}  // namespace chromvale::regions::detail
