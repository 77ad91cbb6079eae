// SPDX-License-Identifier: MIT
// The local fits in u = (x_j - x0) / h, where the quadratic's normal equations are well
// scaled whatever the span; the walk keeps its sums in the plain distances d = x_j - x0
// (they are homogeneous in d) and scales them by powers of 1 / h at each span's
// neighbourhood size.
#include "chromvale/series/loess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace chromvale::series {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The neighbourhood size of span percent / 100 for n points.
std::size_t neighbours(std::size_t n, int percent) {
  return n * static_cast<std::size_t>(percent) / kSpanSteps;
}

double tricube(double u) {
  const double a = 1 - std::fabs(u) * u * u;
  return a > 0 ? a * a * a : 0;
}

// The first column of the inverse of the symmetric moment matrix [m0 m1 m2; m1 m2 m3;
// m2 m3 m4] of a local quadratic: the fit at the centre is c0 b0 + c1 b1 + c2 b2 for the
// weighted sums b_k of y u^k. False for a matrix too near singular to invert.
bool first_column(const double (&m)[5], std::array<double, 3>& c) {
  const double c00 = m[2] * m[4] - m[3] * m[3];
  const double c01 = m[2] * m[3] - m[1] * m[4];
  const double c02 = m[1] * m[3] - m[2] * m[2];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (!(det > 1e-14 * m[0] * m[2] * m[4]) || !std::isfinite(det)) return false;
  c = {c00 / det, c01 / det, c02 / det};
  return true;
}

// One local fit: the points [lo, hi) lie nearer to x0 than h, and point j gets the weight
// w_j T(u_j) (c0 + c1 u_j + c2 u_j^2) in the fit at x0.
struct Local {
  std::size_t lo = 0;
  std::size_t hi = 0;
  double x0 = 0;
  double h = 0;
  std::array<double, 3> c{};

  double weight(const LoessPoints& p, std::size_t j) const {
    const double u = (p.x[j] - x0) / h;
    return p.w[j] * tricube(u) * (c[0] + u * (c[1] + u * c[2]));
  }
};

// The fit at x0 from its q nearest points; nothing when fewer than three of them are
// nearer than the q-th.
std::optional<Local> local_fit(const LoessPoints& p, double x0, std::size_t q) {
  const std::size_t n = p.x.size();
  if (q < 1 || q > n) return std::nullopt;
  // Widen [left, right) by the nearer side q times; the last distance taken is h.
  std::size_t right =
      static_cast<std::size_t>(std::lower_bound(p.x.begin(), p.x.end(), x0) - p.x.begin());
  std::size_t left = right;
  double h = 0;
  for (std::size_t k = 0; k < q; ++k) {
    const double dl = left > 0 ? x0 - p.x[left - 1] : kInfinity;
    const double dr = right < n ? p.x[right] - x0 : kInfinity;
    if (dl <= dr) {
      --left;
      h = dl;
    } else {
      ++right;
      h = dr;
    }
  }
  while (left < right && x0 - p.x[left] >= h) ++left;
  while (right > left && p.x[right - 1] - x0 >= h) --right;
  if (right - left < 3 || !(h > 0)) return std::nullopt;
  Local local{left, right, x0, h, {}};
  double m[5] = {0, 0, 0, 0, 0};
  for (std::size_t j = left; j < right; ++j) {
    const double u = (p.x[j] - x0) / h;
    const double v = p.w[j] * tricube(u);
    double power = v;
    for (double& moment : m) {
      moment += power;
      power *= u;
    }
  }
  if (!first_column(m, local.c)) return std::nullopt;
  return local;
}

// The running sums of one point's walk over its neighbours, in the signed distance d and
// a = |d|^3: S1[r][k] = sum w a^r d^k (r <= 3: the tricube's terms, k <= 4: the moments),
// S2[r][k] = sum w^2 a^r d^k (r <= 6: the squared tricube's, for L's row norms), and per
// series Y[r][k] = sum w y a^r d^k (k <= 2).
struct WalkSums {
  static constexpr int kPowers = 5;
  std::array<double, 4 * kPowers> s1{};
  std::array<double, 7 * kPowers> s2{};
  std::vector<double> y;  // series-major, 4 * 3 each

  explicit WalkSums(std::size_t series) : y(series * 12, 0.0) {}

  void clear() {
    s1.fill(0);
    s2.fill(0);
    std::fill(y.begin(), y.end(), 0.0);
  }

  void add(double d, double w, const std::vector<std::span<const double>>& ys, std::size_t j) {
    const double a = std::fabs(d) * d * d;
    double t[7];
    t[0] = w;
    for (int r = 1; r < 7; ++r) t[r] = t[r - 1] * a;
    const double dk[kPowers] = {1, d, d * d, d * d * d, d * d * d * d};
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < kPowers; ++k) s1[r * kPowers + k] += t[r] * dk[k];
    }
    for (int r = 0; r < 7; ++r) {
      const double tw = t[r] * w;
      for (int k = 0; k < kPowers; ++k) s2[r * kPowers + k] += tw * dk[k];
    }
    for (std::size_t s = 0; s < ys.size(); ++s) {
      const double value = ys[s][j];
      double* const out = &y[s * 12];
      for (int r = 0; r < 4; ++r) {
        const double ty = t[r] * value;
        for (int k = 0; k < 3; ++k) out[r * 3 + k] += ty * dk[k];
      }
    }
  }
};

constexpr double kTricube[4] = {1, -3, 3, -1};                      // (1 - a)^3
constexpr double kTricubeSquared[7] = {1, -6, 15, -20, 15, -6, 1};  // (1 - a)^6

// The spans that share one neighbourhood size.
struct Checkpoint {
  std::size_t q = 0;
  std::vector<int> percents;
};

std::vector<Checkpoint> checkpoints(std::size_t n) {
  std::vector<Checkpoint> out;
  for (int p = 1; p <= kSpanSteps; ++p) {
    const std::size_t q = neighbours(n, p);
    if (q < 1) continue;
    if (out.empty() || out.back().q != q) out.push_back({q, {}});
    out.back().percents.push_back(p);
  }
  return out;
}

}  // namespace

std::vector<SpanSums> span_sums(const LoessPoints& points,
                                const std::vector<std::span<const double>>& ys) {
  const std::size_t n = points.x.size();
  const std::size_t series = ys.size();
  std::vector<SpanSums> out(kSpanSteps);
  for (SpanSums& s : out) {
    s.valid = n >= 3;
    s.rss.assign(series, 0.0);
  }
  for (int p = 1; p <= kSpanSteps; ++p) {
    if (neighbours(n, p) < 4) out[p - 1].valid = false;  // the q-th point weighs nothing
  }
  const std::vector<Checkpoint> marks = checkpoints(n);
  WalkSums sums(series);
  double gk[23];
  for (std::size_t i = 0; i < n; ++i) {
    sums.clear();
    const double xi = points.x[i];
    sums.add(0, points.w[i], ys, i);
    std::size_t count = 1;
    std::size_t nearer = 0;  // of the points taken, those nearer than the last distance
    double last = 0;
    std::size_t left = i;
    std::size_t right = i + 1;
    for (const Checkpoint& mark : marks) {
      while (count < mark.q) {
        const double dl = left > 0 ? xi - points.x[left - 1] : kInfinity;
        const double dr = right < n ? points.x[right] - xi : kInfinity;
        std::size_t j = 0;
        double d = 0;
        if (dl <= dr) {
          j = --left;
          d = -dl;
        } else {
          j = right++;
          d = dr;
        }
        if (std::fabs(d) > last) {
          nearer = count;
          last = std::fabs(d);
        }
        sums.add(d, points.w[j], ys, j);
        ++count;
      }
      bool fits = nearer >= 3 && last > 0;
      if (fits) {
        const double g = 1 / last;
        gk[0] = 1;
        for (int k = 1; k < 23; ++k) gk[k] = gk[k - 1] * g;
        double m[5];
        for (int k = 0; k < 5; ++k) {
          double v = 0;
          for (int r = 0; r < 4; ++r) v += kTricube[r] * sums.s1[r * 5 + k] * gk[3 * r + k];
          m[k] = v;
        }
        std::array<double, 3> c{};
        fits = first_column(m, c);
        if (fits) {
          double e[5];
          for (int k = 0; k < 5; ++k) {
            double v = 0;
            for (int r = 0; r < 7; ++r)
              v += kTricubeSquared[r] * sums.s2[r * 5 + k] * gk[3 * r + k];
            e[k] = v;
          }
          const double row_norm = c[0] * c[0] * e[0] + 2 * c[0] * c[1] * e[1] +
                                  (c[1] * c[1] + 2 * c[0] * c[2]) * e[2] + 2 * c[1] * c[2] * e[3] +
                                  c[2] * c[2] * e[4];
          const double diagonal = points.w[i] * c[0];
          for (std::size_t s = 0; s < series; ++s) {
            const double* const y = &sums.y[s * 12];
            double b[3];
            for (int k = 0; k < 3; ++k) {
              double v = 0;
              for (int r = 0; r < 4; ++r) v += kTricube[r] * y[r * 3 + k] * gk[3 * r + k];
              b[k] = v;
            }
            const double residual = ys[s][i] - (c[0] * b[0] + c[1] * b[1] + c[2] * b[2]);
            for (const int p : mark.percents) out[p - 1].rss[s] += residual * residual;
          }
          for (const int p : mark.percents) {
            out[p - 1].enp += diagonal;
            out[p - 1].delta1 += row_norm - 2 * diagonal;
          }
        }
      }
      if (!fits) {
        for (const int p : mark.percents) out[p - 1].valid = false;
      }
    }
  }
  for (SpanSums& s : out) s.delta1 += static_cast<double>(n);
  return out;
}

std::optional<double> span_delta2(const LoessPoints& points, int percent) {
  const std::size_t n = points.x.size();
  const std::size_t q = neighbours(n, percent);
  // The rows of A = I - L over their bands [lo, hi), one after another in a.
  std::vector<std::size_t> lo(n), hi(n), at(n + 1, 0);
  std::vector<double> a;
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<Local> local = local_fit(points, points.x[i], q);
    if (!local) return std::nullopt;
    lo[i] = local->lo;
    hi[i] = local->hi;
    for (std::size_t j = local->lo; j < local->hi; ++j) {
      a.push_back((j == i ? 1.0 : 0.0) - local->weight(points, j));
    }
    at[i + 1] = a.size();
  }
  // trace((A'A)^2) = trace((AA')^2), the sum of the squares of the rows' inner products;
  // a row meets only the rows whose bands overlap its own, and the bands only move right.
  double diagonal = 0;
  double off = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n && lo[j] < hi[i]; ++j) {
      const std::size_t from = std::max(lo[i], lo[j]);
      const std::size_t to = std::min(hi[i], hi[j]);
      const double* const ri = &a[at[i] + (from - lo[i])];
      const double* const rj = &a[at[j] + (from - lo[j])];
      double dot = 0;
      for (std::size_t k = 0; k + from < to; ++k) dot += ri[k] * rj[k];
      if (j == i) {
        diagonal += dot * dot;
      } else {
        off += dot * dot;
      }
    }
  }
  return diagonal + 2 * off;
}

double aicc(double n, double s2, double enp, double delta1, double delta2) {
  const double denominator = delta1 * delta1 - 2 * delta2;
  if (!(denominator > 0) || !(s2 > 0) || !std::isfinite(denominator) || !std::isfinite(s2)) {
    return kInfinity;
  }
  const double value = n * std::log(s2) + n * delta1 * (n + enp) / denominator;
  return std::isfinite(value) ? value : kInfinity;
}

std::vector<std::optional<SpanChoice>> best_spans(const LoessPoints& points,
                                                  const std::vector<std::span<const double>>& ys) {
  const std::size_t count = points.x.size();
  std::vector<std::optional<SpanChoice>> out(ys.size());
  if (count < 4) return out;
  const double n = static_cast<double>(count);
  const std::vector<SpanSums> sums = span_sums(points, ys);
  std::map<std::size_t, std::optional<double>> delta2;  // by neighbourhood size
  for (std::size_t s = 0; s < ys.size(); ++s) {
    double largest = 0;
    for (const double v : ys[s]) largest = std::max(largest, std::fabs(v));
    // A series the fits follow to the last digit has no residual worth the logarithm;
    // below this floor the spans are told apart by their penalty alone.
    const double floor = std::max(1e-18 * largest * largest, std::numeric_limits<double>::min());
    struct Candidate {
      double bound;
      int percent;
      double s2;
    };
    std::vector<Candidate> candidates;
    for (int p = 1; p <= kSpanSteps; ++p) {
      const SpanSums& span = sums[p - 1];
      if (!span.valid) continue;
      const double s2 = std::max(span.rss[s] / (n - 1), floor);
      const double bound = n * std::log(s2) + n * (n + span.enp) / (span.delta1 * (1 - 2 / n));
      if (std::isfinite(bound) && span.delta1 > 0) candidates.push_back({bound, p, s2});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.bound < b.bound || (a.bound == b.bound && a.percent < b.percent);
    });
    std::optional<SpanChoice> best;
    for (const Candidate& c : candidates) {
      if (best && c.bound > best->aicc + 1e-9 * (1 + std::fabs(best->aicc))) break;
      const std::size_t q = neighbours(count, c.percent);
      auto found = delta2.find(q);
      if (found == delta2.end()) found = delta2.emplace(q, span_delta2(points, c.percent)).first;
      if (!found->second) continue;
      const SpanSums& span = sums[c.percent - 1];
      const double value = aicc(n, c.s2, span.enp, span.delta1, *found->second);
      if (!std::isfinite(value)) continue;
      if (!best || value < best->aicc || (value == best->aicc && c.percent < best->percent)) {
        best = SpanChoice{c.percent, value};
      }
    }
    out[s] = best;
  }
  return out;
}

LoessFit::LoessFit(LoessPoints points, std::vector<double> y, int percent)
    : points_(std::move(points)), y_(std::move(y)), percent_(percent) {
  const std::size_t n = points_.x.size();
  q_ = neighbours(n, percent);
  if (n < 4 || q_ < 4 || y_.size() != n) return;
  double weighted_rss = 0;
  double trace = 0;
  double norms = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<Local> local = local_fit(points_, points_.x[i], q_);
    if (!local) return;
    double fit = 0;
    for (std::size_t j = local->lo; j < local->hi; ++j) {
      const double l = local->weight(points_, j);
      fit += l * y_[j];
      norms += l * l;
      if (j == i) trace += l;
    }
    const double r = y_[i] - fit;
    weighted_rss += points_.w[i] * r * r;
  }
  const double delta1 = static_cast<double>(n) - 2 * trace + norms;
  if (!(delta1 > 0)) return;
  scale_ = std::sqrt(weighted_rss / delta1);
  ok_ = std::isfinite(scale_);
}

std::optional<LoessFit::Estimate> LoessFit::at(double x) const {
  if (!ok_ || !(x >= points_.x.front() && x <= points_.x.back())) return std::nullopt;
  const std::optional<Local> local = local_fit(points_, x, q_);
  if (!local) return std::nullopt;
  Estimate e;
  double variance = 0;
  for (std::size_t j = local->lo; j < local->hi; ++j) {
    const double l = local->weight(points_, j);
    e.value += l * y_[j];
    variance += l * l / points_.w[j];
  }
  e.se = scale_ * std::sqrt(variance);
  if (!std::isfinite(e.value) || !std::isfinite(e.se)) return std::nullopt;
  return e;
}

}  // namespace chromvale::series
