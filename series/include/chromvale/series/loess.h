// SPDX-License-Identifier: MIT
// Cleveland's loess in one variable as the network's season product fits it: local
// quadratic fits with tricube weights, Gaussian family (no robustness passes), prior
// weights per point, the neighbourhood of each fit the q = floor(n * span) points nearest
// to it (the q-th at weight 0), and the span chosen from 0.01 .. 1.00 in steps of 0.01 by
// the smallest AICc of Hurvich, Simonoff & Tsai (1998):
//
//   AICc = n log s2 + n (d1 / d2) (n + enp) / (d1^2 / d2 - 2),   s2 = RSS / (n - 1),
//
// with enp the trace of the operator L that maps the values onto the fit, d1 the trace of
// (I - L)'(I - L) and d2 that of its square, all exact (no interpolation of the fit or
// of the statistics).
//
// The search costs O(n^2) for all hundred spans together, not O(n^3) a span: each point's
// neighbours are visited once in order of distance while running sums of weighted powers
// of the distance grow, and since the tricube weight (1 - |u|^3)^3 and its square are
// polynomials in |u|^3, every span's local moments, fit, trace contribution and row norm
// of L come from those sums at the span's neighbourhood size. d2 alone needs L itself; it
// is computed, from L's band of rows, only for the spans whose AICc can still win:
// because d2 >= d1^2 / n (the eigenvalues of (I - L)'(I - L) have mean d1 / n), every
// span's AICc is at least n log s2 + n (n + enp) / (d1 (1 - 2 / n)), a bound within a
// fraction of a unit of the true value, and spans are taken in the order of that bound
// until it exceeds the best AICc found.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace chromvale::series {

// Spans are whole hundredths: 1 (0.01) to 100 (1.00).
inline constexpr int kSpanSteps = 100;

// The points of a fit: x strictly increasing and finite, each with a prior weight w > 0.
struct LoessPoints {
  std::vector<double> x;
  std::vector<double> w;
};

// What the AICc reads of the fit of one span, for one or more series of values on the
// same points.
struct SpanSums {
  // Every point's neighbourhood holds at least three points of positive weight.
  bool valid = false;
  double enp = 0;           // trace of L
  double delta1 = 0;        // trace of (I - L)'(I - L)
  std::vector<double> rss;  // the sum of squared residuals of each series
};

// The sums of every span p / 100, at index p - 1; ys each hold a value per point.
std::vector<SpanSums> span_sums(const LoessPoints& points,
                                const std::vector<std::span<const double>>& ys);

// The trace of ((I - L)'(I - L))^2 of span percent / 100, from L's rows; nothing when the
// span does not fit.
std::optional<double> span_delta2(const LoessPoints& points, int percent);

// The criterion for n points from s2 = RSS / (n - 1) and the statistics; +infinity when
// d1^2 / d2 <= 2 or a statistic is not finite.
double aicc(double n, double s2, double enp, double delta1, double delta2);

struct SpanChoice {
  int percent = 0;
  double aicc = 0;
};

// For each of ys, the span of the smallest AICc (of equal ones, the smallest span), or
// nothing when no span fits (fewer than four points, say).
std::vector<std::optional<SpanChoice>> best_spans(const LoessPoints& points,
                                                  const std::vector<std::span<const double>>& ys);

// The local fit at any place within the points' range, with its standard error.
class LoessFit {
 public:
  struct Estimate {
    double value = 0;
    double se = 0;
  };

  // The fit of span percent / 100 to y (a value per point).
  LoessFit(LoessPoints points, std::vector<double> y, int percent);

  // The span fits: every point's neighbourhood holds three points of positive weight.
  bool ok() const { return ok_; }
  int percent() const { return percent_; }
  // The residual scale s, with s^2 = sum(w r^2) / d1, which the standard errors use.
  double scale() const { return scale_; }

  // The fit at x and its standard error, s * sqrt(sum l_j^2 / w_j) for the weights l_j it
  // gives the values; nothing outside the points' range or where the neighbourhood of x
  // holds fewer than three points of positive weight.
  std::optional<Estimate> at(double x) const;

 private:
  LoessPoints points_;
  std::vector<double> y_;
  int percent_ = 0;
  std::size_t q_ = 0;
  bool ok_ = false;
  double scale_ = 0;
};

}  // namespace chromvale::series
