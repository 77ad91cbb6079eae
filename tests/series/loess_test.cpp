// SPDX-License-Identifier: MIT
// The loess's fast paths held against its dense definition (loess_reference.h): every
// span's trace, d1 and residuals from the walk over the neighbours, d2 from L's band, the
// span the pruned search chooses, and the fit and standard error at points and between
// them, on regular and irregular days, with filled points of weight 0.001, and few points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "chromvale/series/loess.h"
#include "loess_reference.h"

namespace cs = chromvale::series;
namespace ref = chromvale::series::reference;

namespace {

struct Case {
  std::string name;
  std::vector<double> x, w, y;
};

// A season's greenness with noise on the given days; every k-th point weighs 0.001.
Case seasonal(std::string name, std::vector<double> x, int light_every, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 0.004);
  Case c{std::move(name), std::move(x), {}, {}};
  for (std::size_t i = 0; i < c.x.size(); ++i) {
    const double t = c.x[i];
    c.y.push_back(0.33 + 0.1 / (1 + std::exp(-(t - 120) / 6)) -
                  0.1 / (1 + std::exp(-(t - 280) / 8)) + noise(random));
    c.w.push_back(light_every > 0 && i % light_every == 3 ? 0.001 : 1.0);
  }
  return c;
}

std::vector<Case> cases() {
  std::vector<double> every_third, irregular, few;
  for (int d = 2; d < 365; d += 3) every_third.push_back(d);
  std::mt19937 random(5);
  for (double d = 0; irregular.size() < 90; d += 1 + static_cast<int>(random() % 9)) {
    irregular.push_back(d);
  }
  for (const double d : {3.0, 9.0, 10.0, 40.0, 41.0, 90.0, 130.0}) few.push_back(d);
  return {seasonal("every third day", every_third, 0, 1),
          seasonal("irregular days, some filled", irregular, 7, 2),
          seasonal("seven points", few, 0, 3),
          seasonal("every third day, many filled", every_third, 2, 4)};
}

double relative(double a, double b) {
  return std::fabs(a - b) / std::max(1.0, std::fabs(b));
}

}  // namespace

TEST(Loess, EverySpansStatisticsAreTheDefinitions) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const cs::LoessPoints points{c.x, c.w};
    const std::vector<cs::SpanSums> sums = cs::span_sums(points, {c.y});
    for (int p = 1; p <= cs::kSpanSteps; ++p) {
      SCOPED_TRACE(p);
      const ref::Span want = ref::span(c.x, c.w, c.y, p);
      const cs::SpanSums& got = sums[p - 1];
      ASSERT_EQ(got.valid, want.valid);
      if (!want.valid) continue;
      EXPECT_LT(relative(got.enp, want.enp), 1e-9) << got.enp << " " << want.enp;
      EXPECT_LT(relative(got.delta1, want.delta1), 1e-9);
      EXPECT_LT(std::fabs(got.rss[0] - want.rss), 1e-9 * want.rss + 1e-15);
      const std::optional<double> delta2 = cs::span_delta2(points, p);
      ASSERT_TRUE(delta2);
      EXPECT_LT(relative(*delta2, want.delta2), 1e-9);
    }
  }
}

TEST(Loess, TheSearchChoosesTheSpanOfTheSmallestCriterion) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    int best = 0;
    double least = std::numeric_limits<double>::infinity();
    for (int p = 1; p <= cs::kSpanSteps; ++p) {
      const ref::Span s = ref::span(c.x, c.w, c.y, p);
      if (s.valid && s.aicc < least) {
        least = s.aicc;
        best = p;
      }
    }
    const std::vector<std::optional<cs::SpanChoice>> got = cs::best_spans({c.x, c.w}, {c.y});
    ASSERT_TRUE(got[0]);
    // Spans of the same neighbourhood size fit alike; the smallest of them is chosen.
    const std::size_t n = c.x.size();
    EXPECT_EQ(n * static_cast<std::size_t>(got[0]->percent) / 100,
              n * static_cast<std::size_t>(best) / 100);
    EXPECT_LE(got[0]->percent, best);
    EXPECT_LT(relative(got[0]->aicc, least), 1e-9);
  }
}

TEST(Loess, ManySeriesOnOnePointSetChooseAsEachAlone) {
  const Case a = cases()[0];
  std::vector<double> flat = a.y;
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = 0.4 + 0.01 * std::sin(i * 1.7);
  const cs::LoessPoints points{a.x, a.w};
  const auto both = cs::best_spans(points, {a.y, flat});
  EXPECT_EQ(both[0]->percent, cs::best_spans(points, {a.y})[0]->percent);
  EXPECT_EQ(both[1]->percent, cs::best_spans(points, {flat})[0]->percent);
}

TEST(Loess, FitAndStandardErrorAtPointsAndBetween) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const int percent = c.x.size() < 20 ? 80 : 30;  // four neighbours at least
    const cs::LoessFit fit({c.x, c.w}, c.y, percent);
    ASSERT_TRUE(fit.ok());
    const std::size_t n = c.x.size();
    const std::size_t q = n * percent / 100;
    // The residual scale from the dense operator: sum(w r^2) / d1.
    double weighted = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::vector<double> l = *ref::row(c.x, c.w, c.x[i], q);
      double f = 0;
      for (std::size_t j = 0; j < n; ++j) f += l[j] * c.y[j];
      weighted += c.w[i] * (c.y[i] - f) * (c.y[i] - f);
    }
    const double scale = std::sqrt(weighted / ref::span(c.x, c.w, c.y, percent).delta1);
    EXPECT_LT(relative(fit.scale(), scale), 1e-9);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      for (const double x0 : {c.x[i], (c.x[i] + c.x[i + 1]) / 2}) {
        const std::optional<std::vector<double>> l = ref::row(c.x, c.w, x0, q);
        const std::optional<cs::LoessFit::Estimate> e = fit.at(x0);
        ASSERT_EQ(e.has_value(), l.has_value()) << x0;
        if (!l) continue;
        double f = 0, v = 0;
        for (std::size_t j = 0; j < n; ++j) {
          f += (*l)[j] * c.y[j];
          v += (*l)[j] * (*l)[j] / c.w[j];
        }
        EXPECT_NEAR(e->value, f, 1e-12) << x0;
        EXPECT_LT(relative(e->se, scale * std::sqrt(v)), 1e-9) << x0;
      }
    }
    EXPECT_FALSE(fit.at(c.x.front() - 1));
    EXPECT_FALSE(fit.at(c.x.back() + 0.5));
  }
}

TEST(Loess, TooFewPointsFitNoSpan) {
  const std::vector<double> x = {1, 2, 3}, w = {1, 1, 1}, y = {0.3, 0.4, 0.35};
  EXPECT_FALSE(cs::best_spans({x, w}, {y})[0]);
  EXPECT_FALSE(cs::LoessFit({x, w}, y, 100).ok());
}

TEST(Loess, ASeriesWithoutNoiseTakesTheWidestSpan) {
  // A straight line is fitted exactly by every span: only the penalty tells them apart.
  std::vector<double> x, w, y;
  for (int i = 0; i < 50; ++i) {
    x.push_back(i);
    w.push_back(1);
    y.push_back(0.3 + 0.001 * i);
  }
  EXPECT_EQ(cs::best_spans({x, w}, {y})[0]->percent, 100);
}
