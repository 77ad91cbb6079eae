// SPDX-License-Identifier: MIT
// Whether a ring is simple: no two of its edges meet except neighbours at their shared
// point, and no two neighbours fold back over each other. Decided exactly on the fixed
// point values.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "fixed_point.h"

namespace chromvale::regions::detail {

// The first pair of edges found to cross or touch (edge i runs from point i to point
// i + 1, the last back to the first), or nothing when the ring is simple. The ring has at
// least three points and no point equal to the one after it.
std::optional<std::pair<std::size_t, std::size_t>> find_contact(
    const std::vector<FixedPoint>& ring);

}  // namespace chromvale::regions::detail
