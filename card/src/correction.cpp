// SPDX-License-Identifier: MIT
// The corrections: fitted by least squares in linear light, from the visible patches'
// means to the card's values, each output channel on its own (Householder QR, which keeps
// the polynomial's ten terms well conditioned), applied to colours and to pixel rows.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "chromvale/card.h"

namespace chromvale::card {
namespace {

using colour::Rgb;

// The model's terms of a colour in linear light.
int terms_of(Model model, const Rgb& c, double* out) {
  // Fills out with the model's terms, in the order each coefficient row weighs them, and returns
  // how many; out must hold kMostTerms. The constant 1 comes last in Affine and Polynomial, which
  // identity relies on (its diagonal ch * n + ch touches only r, g and b) and which correct relies
  // on when it reads the Affine offset at index 3.
  const double r = c[0], g = c[1], b = c[2];
  switch (model) {
    case Model::Matrix:
      out[0] = r, out[1] = g, out[2] = b;
      return 3;
    case Model::Affine:
      out[0] = r, out[1] = g, out[2] = b, out[3] = 1;
      return 4;
    case Model::Polynomial:
      out[0] = r, out[1] = g, out[2] = b, out[3] = r * r, out[4] = g * g, out[5] = b * b;
      out[6] = r * g, out[7] = r * b, out[8] = g * b, out[9] = 1;
      return 10;
  }
  // A value outside the three models gives no terms.
  return 0;
}

// The Polynomial's count and the most any model has, so every term buffer is sized by it.
constexpr int kMostTerms = 10;

Rgb linear_of(const Rgb& srgb) {
  return {colour::srgb_to_linear(srgb[0]), colour::srgb_to_linear(srgb[1]),
          colour::srgb_to_linear(srgb[2])};
}

double clip01(double v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}

Rgb apply_linear(const Correction& c, const Rgb& linear) {
  // Coefficients are row-major: channel ch's weights sit at ch * n .. ch * n + n - 1. The sums are
  // left unclipped; the callers clip.
  double t[kMostTerms];
  const int n = terms_of(c.model, linear, t);
  Rgb out{};
  for (int ch = 0; ch < 3; ++ch) {
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += c.coefficients[static_cast<std::size_t>(ch * n + k)] * t[k];
    out[static_cast<std::size_t>(ch)] = sum;
  }
  return out;
}

// Least squares a (rows × n, row-major) x = each of the three right-hand sides, by
// Householder QR; a and rhs are overwritten. Returns false when a's columns are dependent.
bool solve_least_squares(std::vector<double>& a, int rows, int n, std::vector<double>& rhs,
                         double* x /* 3 × n */) {
  const auto at = [&](int r, int c) -> double& { return a[static_cast<std::size_t>(r * n + c)]; };
  const auto rh = [&](int r, int ch) -> double& {
    return rhs[static_cast<std::size_t>(r * 3 + ch)];
  };
  // The dependence test below is relative to a's largest entry. An all-zero a gives scale 0, the
  // floor 1e-300 leaves a threshold near zero, and the zero norm of column 0 still fails it.
  double scale = 0;
  for (double v : a) scale = std::max(scale, std::abs(v));
  for (int k = 0; k < n; ++k) {
    double norm = 0;
    for (int r = k; r < rows; ++r) norm += at(r, k) * at(r, k);
    norm = std::sqrt(norm);
    if (norm <= 1e-12 * std::max(scale, 1e-300)) return false;
    // alpha takes the sign opposite to the diagonal, so that v[0] = at(k, k) - alpha adds
    // magnitudes instead of cancelling. The reflection then sends column k to alpha e_k, which
    // leaves |at(k, k)| = norm, checked above to be nonzero.
    const double alpha = at(k, k) > 0 ? -norm : norm;
    // v = column k below the diagonal minus alpha e_k
    std::vector<double> v(static_cast<std::size_t>(rows - k));
    for (int r = k; r < rows; ++r) v[static_cast<std::size_t>(r - k)] = at(r, k);
    v[0] -= alpha;
    double vv = 0;
    for (double e : v) vv += e * e;
    if (vv == 0) continue;
    // The reflection I - 2 v vᵀ / vv is applied to the remaining columns of a and to all three
    // right-hand sides, so Q is never formed. Afterwards a's upper triangle is R, and rhs's first
    // n rows are Qᵀ b.
    for (int c = k; c < n; ++c) {
      double dot = 0;
      for (int r = k; r < rows; ++r) dot += v[static_cast<std::size_t>(r - k)] * at(r, c);
      const double f = 2 * dot / vv;
      for (int r = k; r < rows; ++r) at(r, c) -= f * v[static_cast<std::size_t>(r - k)];
    }
    for (int ch = 0; ch < 3; ++ch) {
      double dot = 0;
      for (int r = k; r < rows; ++r) dot += v[static_cast<std::size_t>(r - k)] * rh(r, ch);
      const double f = 2 * dot / vv;
      for (int r = k; r < rows; ++r) rh(r, ch) -= f * v[static_cast<std::size_t>(r - k)];
    }
  }
  // Back substitution solves R x = Qᵀ b for each channel. Rows n .. rows - 1 of rhs hold only the
  // residual and are not read.
  for (int ch = 0; ch < 3; ++ch) {
    for (int k = n - 1; k >= 0; --k) {
      double sum = rh(k, ch);
      for (int c = k + 1; c < n; ++c) sum -= at(k, c) * x[ch * n + c];
      x[ch * n + k] = sum / at(k, k);
    }
  }
  return true;
}

}  // namespace

std::string_view model_name(Model model) {
  switch (model) {
    case Model::Matrix:
      return "3x3";
    case Model::Affine:
      return "affine";
    case Model::Polynomial:
      return "polynomial";
  }
  return "3x3";
}

std::optional<Model> model_by_name(std::string_view name) {
  // Exact comparison against model_name's strings, so "3X3" or "Affine" gives nullopt.
  for (const Model m : {Model::Matrix, Model::Affine, Model::Polynomial}) {
    if (name == model_name(m)) return m;
  }
  return std::nullopt;
}

int model_terms(Model model) {
  // The count comes from terms_of itself, so it cannot disagree with the terms written.
  double t[kMostTerms];
  return terms_of(model, Rgb{}, t);
}

Correction identity(Model model) {
  const int n = model_terms(model);
  Correction c{model, std::vector<double>(static_cast<std::size_t>(3 * n), 0.0)};
  // Each channel keeps weight 1 on its own linear term and 0 on all others. For Affine (n = 4),
  // entries 0, 5 and 10 are 1, and the offsets at 3, 7 and 11 stay 0.
  for (int ch = 0; ch < 3; ++ch) c.coefficients[static_cast<std::size_t>(ch * n + ch)] = 1;
  return c;
}

Rgb Correction::apply(const Rgb& srgb) const {
  // Clipping happens only after the model. A corrected linear value of 1.2 becomes 1, that is sRGB
  // white.
  const Rgb out = apply_linear(*this, linear_of(srgb));
  return {colour::linear_to_srgb(clip01(out[0])), colour::linear_to_srgb(clip01(out[1])),
          colour::linear_to_srgb(clip01(out[2]))};
}

Correction fit_correction(const Found& card, Model model) {
  const int n = model_terms(model);
  std::vector<double> a;
  std::vector<double> rhs;
  int rows = 0;
  // Each visible patch adds one row of terms and, in rhs, its three linear target channels. Patch
  // i is paired with reference i, so hidden patches simply leave no row.
  for (int i = 0; i < kPatches; ++i) {
    const Patch& p = card.patches[static_cast<std::size_t>(i)];
    if (!p.visible) continue;
    double t[kMostTerms];
    terms_of(model, linear_of(p.mean), t);
    a.insert(a.end(), t, t + n);
    const Rgb want = linear_of(reference_rgb(i));
    rhs.insert(rhs.end(), want.begin(), want.end());
    ++rows;
  }
  // There must be at least as many rows as unknowns per channel. For example, Polynomial (10
  // terms) with 9 visible patches throws here.
  if (rows < n) {
    throw std::invalid_argument("the " + std::string(model_name(model)) + " correction needs " +
                                std::to_string(n) + " visible patches, and " +
                                std::to_string(rows) + " are visible");
  }
  Correction c{model, std::vector<double>(static_cast<std::size_t>(3 * n), 0.0)};
  // The solver writes straight into the 3 × n coefficient layout that apply_linear reads.
  if (!solve_least_squares(a, rows, n, rhs, c.coefficients.data())) {
    throw std::invalid_argument("the visible patches' colours do not determine the " +
                                std::string(model_name(model)) + " correction");
  }
  return c;
}

Differences differences(const Found& card, const Correction& correction) {
  Differences d;
  int seen = 0;
  for (int i = 0; i < kPatches; ++i) {
    const Patch& p = card.patches[static_cast<std::size_t>(i)];
    if (!p.visible) continue;
    const Rgb want = reference_rgb(i);
    const PatchDifference pd{colour::srgb_difference(want, p.mean),
                             colour::srgb_difference(want, correction.apply(p.mean))};
    // Hidden patches stay nullopt and take no part in the means or maxima.
    d.patches[static_cast<std::size_t>(i)] = pd;
    d.before_mean += pd.before;
    d.after_mean += pd.after;
    d.before_max = std::max(d.before_max, pd.before);
    d.after_max = std::max(d.after_max, pd.after);
    ++seen;
  }
  // With no visible patch, every mean and maximum stays 0.
  if (seen > 0) {
    d.before_mean /= seen;
    d.after_mean /= seen;
  }
  return d;
}

int Found::visible_count() const {
  return static_cast<int>(
      std::count_if(patches.begin(), patches.end(), [](const Patch& p) { return p.visible; }));
}

void correct(const Correction& correction, const PixelRows& rows) {
  if (rows.empty()) return;
  // Levels to linear light once; linear light back to levels through a fine table, which
  // rounds to the nearest level as the exact curve would.
  static const auto kLinear = [] {
    std::array<double, 256> t{};
    for (int v = 0; v < 256; ++v)
      t[static_cast<std::size_t>(v)] = colour::srgb_to_linear(v / 255.0);
    return t;
  }();
  // The fine table has 65536 steps over linear 0..1. A linear value v maps to index lround(v ·
  // kSteps), which is 0 .. kSteps inclusive, hence kSteps + 1 entries.
  constexpr int kSteps = 1 << 16;
  static const auto kLevels = [] {
    std::vector<std::uint8_t> t(kSteps + 1);
    for (int i = 0; i <= kSteps; ++i) {
      const double v = colour::linear_to_srgb(static_cast<double>(i) / kSteps) * 255.0;
      t[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    return t;
  }();
  const auto level = [&](double linear) {
    const double clipped = clip01(linear);
    return kLevels[static_cast<std::size_t>(std::lround(clipped * kSteps))];
  };
  const int n = model_terms(correction.model);
  const double* m = correction.coefficients.data();
  if (correction.model != Model::Polynomial) {
    // Linear in each channel: each output is a sum of three table entries (and an offset),
    // the tables holding each level's weight in steps of the fine table.
    std::array<std::array<std::array<double, 256>, 3>, 3> weight{};
    std::array<double, 3> offset{};
    for (int ch = 0; ch < 3; ++ch) {
      for (int k = 0; k < 3; ++k) {
        for (int v = 0; v < 256; ++v) {
          weight[ch][k][static_cast<std::size_t>(v)] =
              m[ch * n + k] * kLinear[static_cast<std::size_t>(v)] * kSteps;
        }
      }
      // Adding 0.5 makes the truncating cast in step round to nearest, as level's lround does. For
      // example, 1000.4 + 0.5 gives index 1000 and 1000.6 + 0.5 gives 1001. Only Affine (n == 4)
      // has an offset term.
      offset[ch] = (n == 4 ? m[ch * n + 3] * kSteps : 0) + 0.5;
    }
    const auto step = [&](double scaled) {
      // The clip keeps the index within the table's kSteps + 1 entries. A result below zero,
      // offset included, goes to level 0.
      const double clipped = scaled < 0 ? 0 : (scaled > kSteps ? kSteps : scaled);
      return kLevels[static_cast<std::size_t>(clipped)];
    };
    for (int y = 0; y < rows.height; ++y) {
      std::uint8_t* p = rows.row(y);
      for (int x = 0; x < rows.width; ++x, p += 3) {
        // The bytes are blue, green, red, so p[2] is red and takes output channel 0.
        const std::uint8_t r = p[2], g = p[1], b = p[0];
        double out[3];
        for (int ch = 0; ch < 3; ++ch) {
          out[ch] = weight[ch][0][r] + weight[ch][1][g] + weight[ch][2][b] + offset[ch];
        }
        p[2] = step(out[0]);
        p[1] = step(out[1]);
        p[0] = step(out[2]);
      }
    }
    return;
  }
  // The polynomial's products of channels cannot be split into per-level tables, so its terms are
  // computed for each pixel from the linear levels.
  for (int y = 0; y < rows.height; ++y) {
    std::uint8_t* p = rows.row(y);
    for (int x = 0; x < rows.width; ++x, p += 3) {
      const Rgb in = {kLinear[p[2]], kLinear[p[1]], kLinear[p[0]]};
      double t[kMostTerms];
      terms_of(correction.model, in, t);
      double out[3];
      for (int ch = 0; ch < 3; ++ch) {
        double sum = 0;
        for (int k = 0; k < n; ++k) sum += m[ch * n + k] * t[k];
        out[ch] = sum;
      }
      p[2] = level(out[0]);
      p[1] = level(out[1]);
      p[0] = level(out[2]);
    }
  }
}

}  // namespace chromvale::card
