// SPDX-License-Identifier: MIT
// Changepoints in the mean of a series by PELT (Killick, Fearnhead & Eckley 2012): the
// segmentation that minimises the sum over segments of sum (x - segment mean)^2 (the
// Normal likelihood with unit variance) plus a penalty per changepoint, every segment at
// least a given number of points long, found exactly while candidates that can no
// longer begin the last segment are pruned.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace chromvale::series {

// The ends of every segment but the last (each the index of the first point of the next
// segment), increasing; none for a series shorter than two segments of min_segment points.
std::vector<std::size_t> mean_changepoints(std::span<const double> x, double penalty,
                                           std::size_t min_segment);

}  // namespace chromvale::series
