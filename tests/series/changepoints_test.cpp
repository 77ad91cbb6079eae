// SPDX-License-Identifier: MIT
// PELT's changepoints are the optimal partitioning's: the same least penalised cost found
// by trying every last changepoint for every end, without pruning, under the same
// minimum segment length; and a clean step is found where it is.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "chromvale/series/changepoints.h"

namespace cs = chromvale::series;

namespace {

// Every segmentation's least cost by dynamic programming over all last changepoints.
std::vector<std::size_t> optimal_partitioning(const std::vector<double>& x, double penalty,
                                              std::size_t m) {
  // With fewer than 2 * m points, no split can leave two segments of at least m, so there is no
  // changepoint.
  const std::size_t n = x.size();
  if (n < 2 * m) return {};
  // The cost of the segment [s, t) is the sum of squared deviations from its own mean.
  const auto cost = [&](std::size_t s, std::size_t t) {
    double mean = 0;
    for (std::size_t i = s; i < t; ++i) mean += x[i];
    mean /= static_cast<double>(t - s);
    double c = 0;
    for (std::size_t i = s; i < t; ++i) c += (x[i] - mean) * (x[i] - mean);
    return c;
  };
  std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
  std::vector<std::size_t> previous(n + 1, 0);
  // Every segment adds one penalty, so starting at minus the penalty charges it only per
  // changepoint. With no split, the total is -p + cost(0, n) + p = cost(0, n).
  best[0] = -penalty;
  for (std::size_t t = m; t <= n; ++t) {
    for (std::size_t s = 0; s + m <= t; ++s) {
      // A last changepoint s is either the start or leaves at least m points before it. The loop
      // bound s + m <= t keeps the last segment at least m long.
      if (s != 0 && s < m) continue;
      const double v = best[s] + cost(s, t) + penalty;
      // The strict comparison keeps the earliest s among equal costs, since s rises.
      if (v < best[t]) {
        best[t] = v;
        previous[t] = s;
      }
    }
  }
  std::vector<std::size_t> out;
  // Walks back from n through each segment's start until it reaches 0, inserting at the front for
  // ascending order. previous[n] = 65, previous[65] = 40 and previous[40] = 0 give {40, 65}.
  for (std::size_t t = previous[n]; t > 0; t = previous[t]) out.insert(out.begin(), t);
  return out;
}

struct Case {
  std::string name;
  std::vector<double> x;
  double penalty;
  std::size_t min_segment;
};

std::vector<double> steps(std::vector<std::pair<std::size_t, double>> parts, double noise,
                          unsigned seed) {
  // A fixed seed gives the same series on every run.
  std::mt19937 random(seed);
  std::normal_distribution<double> e(0, noise);
  std::vector<double> x;
  for (const auto& [length, level] : parts) {
    for (std::size_t i = 0; i < length; ++i) x.push_back(level + e(random));
  }
  return x;
}

}  // namespace

TEST(Changepoints, PeltFindsTheOptimalPartitioning) {
  std::vector<double> seasons;
  // A smooth sine with no steps, where any changepoint is a trade of cost against penalty.
  for (int d = 0; d < 700; ++d) seasons.push_back(0.5 + 0.5 * std::sin(d / 58.0));
  const std::vector<Case> cases = {
      {"steps with noise", steps({{40, 0}, {25, 1}, {60, 0.3}, {30, 0.9}}, 0.1, 1), 0.5, 14},
      {"noise alone", steps({{150, 0.5}}, 0.2, 2), 0.5, 14},
      {"short steps merged", steps({{10, 0}, {10, 1}, {10, 0}, {30, 1}}, 0.05, 3), 0.5, 14},
      {"two minimum segments", steps({{14, 0}, {14, 1}}, 0.01, 4), 0.5, 14},
      {"a large penalty", steps({{40, 0}, {40, 0.2}}, 0.05, 5), 50, 14},
      {"segments of one point", steps({{5, 0}, {3, 2}, {6, -1}}, 0.1, 6), 0.5, 1},
      {"a smooth season", seasons, 0.5, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::size_t> got = cs::mean_changepoints(c.x, c.penalty, c.min_segment);
    EXPECT_EQ(got, optimal_partitioning(c.x, c.penalty, c.min_segment));
    // Each segment, the last included, must hold at least min_segment points.
    std::size_t start = 0;
    for (const std::size_t end : got) {
      EXPECT_GE(end - start, c.min_segment);
      start = end;
    }
    EXPECT_GE(c.x.size() - start, c.min_segment);
  }
}

TEST(Changepoints, ACleanStepIsFoundWhereItIs) {
  EXPECT_EQ(cs::mean_changepoints(steps({{30, 0.2}, {45, 0.9}}, 0.01, 7), 0.5, 14),
            std::vector<std::size_t>{30});
  // 13 + 14 = 27 points cannot hold two segments of 14, so no changepoint can be placed.
  EXPECT_TRUE(cs::mean_changepoints(steps({{13, 0.2}, {14, 0.9}}, 0.01, 7), 0.5, 14).empty());
}
