// SPDX-License-Identifier: MIT
// The loess by its definition, densely, for the tests to hold the fast paths against: each
// point's neighbours found by sorting all distances, the local weighted least squares
// solved by Gaussian elimination with partial pivoting, L as an n x n matrix, and d1, d2
// and the AICc from the matrix products themselves, O(n^3).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace chromvale::series::reference {

using Matrix = std::vector<std::vector<double>>;

inline double tricube(double u) {
  const double a = 1 - std::pow(std::fabs(u), 3);
  return a > 0 ? a * a * a : 0;
}

// Solves the 3 x 3 system a z = b in place; false when a pivot vanishes.
inline bool solve3(double a[3][3], double b[3]) {
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    if (std::fabs(a[pivot][col]) < 1e-300) return false;
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    for (int r = col + 1; r < 3; ++r) {
      const double f = a[r][col] / a[col][col];
      for (int k = col; k < 3; ++k) a[r][k] -= f * a[col][k];
      b[r] -= f * b[col];
    }
  }
  for (int r = 2; r >= 0; --r) {
    for (int k = r + 1; k < 3; ++k) b[r] -= a[r][k] * b[k];
    b[r] /= a[r][r];
  }
  return true;
}

// The weights l_j of the local fit at x0 from the q nearest points, or nothing when fewer
// than three points lie nearer than the q-th.
inline std::optional<std::vector<double>> row(const std::vector<double>& x,
                                              const std::vector<double>& w, double x0,
                                              std::size_t q) {
  const std::size_t n = x.size();
  std::vector<double> distance(n);
  for (std::size_t j = 0; j < n; ++j) distance[j] = std::fabs(x[j] - x0);
  std::vector<double> sorted = distance;
  std::sort(sorted.begin(), sorted.end());
  const double h = sorted[q - 1];
  std::size_t inside = 0;
  for (const double d : distance) inside += d < h ? 1 : 0;
  if (inside < 3 || !(h > 0)) return std::nullopt;
  std::vector<double> v(n);
  double a[3][3] = {};
  for (std::size_t j = 0; j < n; ++j) {
    const double u = (x[j] - x0) / h;
    v[j] = w[j] * tricube(u);
    const double basis[3] = {1, u, u * u};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) a[r][c] += v[j] * basis[r] * basis[c];
    }
  }
  std::vector<double> l(n);
  // Row j of L at x0 is e1' (X'VX)^-1 X'V: solve (X'VX) z = e1 once, then l_j = v_j x_j' z.
  double z[3] = {1, 0, 0};
  if (!solve3(a, z)) return std::nullopt;
  for (std::size_t j = 0; j < n; ++j) {
    const double u = (x[j] - x0) / h;
    l[j] = v[j] * (z[0] + z[1] * u + z[2] * u * u);
  }
  return l;
}

struct Span {
  bool valid = false;
  double enp = 0, delta1 = 0, delta2 = 0, rss = 0, aicc = 0;
};

inline Span span(const std::vector<double>& x, const std::vector<double>& w,
                 const std::vector<double>& y, int percent) {
  const std::size_t n = x.size();
  const std::size_t q = n * static_cast<std::size_t>(percent) / 100;
  Span out;
  if (q < 4) return out;
  Matrix a(n, std::vector<double>(n, 0.0));  // I - L
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<std::vector<double>> l = row(x, w, x[i], q);
    if (!l) return out;
    double fit = 0;
    for (std::size_t j = 0; j < n; ++j) {
      a[i][j] = (i == j ? 1.0 : 0.0) - (*l)[j];
      fit += (*l)[j] * y[j];
    }
    out.enp += (*l)[i];
    out.rss += (y[i] - fit) * (y[i] - fit);
  }
  Matrix m(n, std::vector<double>(n, 0.0));  // A'A
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < n; ++k) m[i][j] += a[k][i] * a[k][j];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    out.delta1 += m[i][i];
    for (std::size_t j = 0; j < n; ++j) out.delta2 += m[i][j] * m[j][i];
  }
  const double nn = static_cast<double>(n);
  const double s2 = out.rss / (nn - 1);
  const double ratio = out.delta1 * out.delta1 / out.delta2 - 2;
  out.aicc = ratio > 0 ? nn * std::log(s2) + nn * (out.delta1 / out.delta2) * (nn + out.enp) / ratio
                       : std::numeric_limits<double>::infinity();
  out.valid = true;
  return out;
}

}  // namespace chromvale::series::reference
