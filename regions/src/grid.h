// SPDX-License-Identifier: MIT
// The plots of a grid laid over four corners at any angle: each plot is the quadrilateral
// between points of the bilinear map from the unit square onto the corners.
#pragma once

#include <array>

#include "chromvale/regions.h"

namespace chromvale::regions::detail {

struct GridLayout {
  std::array<Point, 4> corners;  // top-left, top-right, bottom-right, bottom-left
  int rows = 1;
  int cols = 1;
  double inset_x = 0;  // each side's share of a plot left out, 0 <= inset < 0.5
  double inset_y = 0;
};

// Plot (row, col)'s corners in the order top-left, top-right, bottom-right, bottom-left.
// Without inset, neighbouring plots share corners bit for bit, so the scan-line rule
// gives each pixel along their common side to exactly one of them.
Ring plot_ring(const GridLayout& grid, int row, int col);

}  // namespace chromvale::regions::detail
