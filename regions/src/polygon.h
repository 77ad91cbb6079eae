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
// than three distinct points or a ring that crosses or touches itself. The area is left 0.
PolygonGeometry make_polygon(const std::vector<Ring>& rings, const Message& name);

// The area of rings making the polygons whose outer rings start at parts (empty: one
// polygon, ring 0 its outer ring): each outer ring's area less its holes'.
double polygon_area(const std::vector<Ring>& rings, const Parts& parts);

// The text of a coordinate as a message shows it.
std::string coordinate_text(double value);

}  // namespace chromvale::regions::detail
