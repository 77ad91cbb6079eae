// SPDX-License-Identifier: MIT
// F(t), the least cost of the first t points, is min over the last changepoint s of
// F(s) + C(s, t) + penalty. A candidate s with F(s) + C(s, t) > F(t) loses to t itself for
// every end T with T - t >= min_segment, since C(s, T) >= C(s, t) + C(t, T); it is dropped
// min_segment points later, when that holds for all ends still to come, so that the
// pruning never loses the optimum the minimum segment length allows.
#include "chromvale/series/changepoints.h"

#include <algorithm>
#include <limits>

namespace chromvale::series {
namespace {

struct Candidate {
  std::size_t start;
  std::size_t expires;  // dropped once t reaches this
};

}  // namespace

std::vector<std::size_t> mean_changepoints(std::span<const double> x, double penalty,
                                           std::size_t min_segment) {
  const std::size_t n = x.size();
  const std::size_t m = std::max<std::size_t>(min_segment, 1);
  if (n < 2 * m) return {};
  std::vector<double> sum(n + 1, 0.0), squares(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    sum[i + 1] = sum[i] + x[i];
    squares[i + 1] = squares[i] + x[i] * x[i];
  }
  const auto cost = [&](std::size_t s, std::size_t t) {
    const double s1 = sum[t] - sum[s];
    const double c = squares[t] - squares[s] - s1 * s1 / static_cast<double>(t - s);
    return std::max(c, 0.0);
  };
  constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
  std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
  std::vector<std::size_t> previous(n + 1, 0);
  best[0] = -penalty;
  std::vector<Candidate> candidates;
  for (std::size_t t = m; t <= n; ++t) {
    // s = t - m may now begin the last segment, if a segmentation can end there.
    const std::size_t s = t - m;
    if (s == 0 || s >= m) candidates.push_back({s, kNever});
    std::erase_if(candidates, [t](const Candidate& c) { return c.expires <= t; });
    for (const Candidate& c : candidates) {
      const double value = best[c.start] + cost(c.start, t) + penalty;
      if (value < best[t]) {
        best[t] = value;
        previous[t] = c.start;
      }
    }
    for (Candidate& c : candidates) {
      if (c.expires == kNever && best[c.start] + cost(c.start, t) > best[t]) c.expires = t + m;
    }
  }
  std::vector<std::size_t> out;
  for (std::size_t t = previous[n]; t > 0; t = previous[t]) out.push_back(t);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace chromvale::series
