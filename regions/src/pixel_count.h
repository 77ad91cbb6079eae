// SPDX-License-Identifier: MIT
// The number of pixels a polygon region holds on an unbounded grid, exactly as the
// Scanner's spans would add up over every row, without visiting the rows one by one.
#pragma once

#include <cstdint>
#include <vector>

#include "fixed_point.h"

namespace chromvale::regions::detail {

// The edges of all the region's rings, each crossing at least one row.
std::int64_t count_pixels(const std::vector<Edge>& edges);

}  // namespace chromvale::regions::detail
