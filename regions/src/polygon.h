// SPDX-License-Identifier: MIT
// From rings of pixel coordinates to the geometry the Scanner walks: the conversion to
// fixed point, the checks that refuse a ring, the edges by row and the pixel count.
#pragma once

#include <vector>

#include "chromvale/message.h"
#include "chromvale/regions.h"
#include "data.h"

namespace chromvale::regions::detail {

// Throws Error naming the region (name) for a coordinate beyond the limit, a ring of fewer
// than three distinct points or a ring that crosses or touches itself.
PolygonGeometry make_polygon(const std::vector<Ring>& rings, const Message& name);

// The text of a coordinate as a message shows it.
std::string coordinate_text(double value);

}  // namespace chromvale::regions::detail
