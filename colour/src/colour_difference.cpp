// SPDX-License-Identifier: MIT
// CIELAB and CIEDE2000 as scikit-image's color module computes them (rgb2lab with
// illuminant D65 and the 2° observer, deltaE_ciede2000 with unit weights), step for step,
// so that the numbers agree to rounding.
#include "chromvale/colour_difference.h"

#include <cmath>
#include <numbers>

namespace chromvale::colour {
namespace {

constexpr double kPi = std::numbers::pi;

// sRGB's primaries to XYZ, as scikit-image's xyz_from_rgb holds them.
constexpr double kXyzFromRgb[3][3] = {
    {0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
// The D65 white of the 2° observer.
constexpr double kWhite[3] = {0.95047, 1.0, 1.08883};

double lab_f(double t) {
  return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

double radians(double degrees) {
  return degrees * kPi / 180.0;
}

// The angle of (x, y) in 0 .. 2π.
double angle_2pi(double x, double y) {
  const double h = std::atan2(y, x);
  return h < 0 ? h + 2 * kPi : h;
}

}  // namespace

double srgb_to_linear(double encoded) {
  return encoded > 0.04045 ? std::pow((encoded + 0.055) / 1.055, 2.4) : encoded / 12.92;
}

double linear_to_srgb(double linear) {
  return linear > 0.0031308 ? 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055 : linear * 12.92;
}

Lab srgb_to_lab(const Rgb& srgb) {
  const Rgb linear = {srgb_to_linear(srgb[0]), srgb_to_linear(srgb[1]), srgb_to_linear(srgb[2])};
  double f[3];
  for (int i = 0; i < 3; ++i) {
    const double xyz = kXyzFromRgb[i][0] * linear[0] + kXyzFromRgb[i][1] * linear[1] +
                       kXyzFromRgb[i][2] * linear[2];
    f[i] = lab_f(xyz / kWhite[i]);
  }
  return {116.0 * f[1] - 16.0, 500.0 * (f[0] - f[1]), 200.0 * (f[1] - f[2])};
}

double ciede2000(const Lab& first, const Lab& second) {
  const auto [l1, a1, b1] = first;
  const auto [l2, a2, b2] = second;
  // a* stretched by the mean chroma, then everything in the stretched polar coordinates.
  const double mean_chroma = 0.5 * (std::hypot(a1, b1) + std::hypot(a2, b2));
  const double c7 = std::pow(mean_chroma, 7);
  const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + std::pow(25.0, 7))));
  const double c1 = std::hypot(a1 * (1 + g), b1);
  const double c2 = std::hypot(a2 * (1 + g), b2);
  const double h1 = angle_2pi(a1 * (1 + g), b1);
  const double h2 = angle_2pi(a2 * (1 + g), b2);

  const double mean_l = 0.5 * (l1 + l2);
  const double l50 = (mean_l - 50) * (mean_l - 50);
  const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
  const double l_term = (l2 - l1) / sl;

  const double mean_c = 0.5 * (c1 + c2);
  const double sc = 1 + 0.045 * mean_c;
  const double c_term = (c2 - c1) / sc;

  const double h_diff = h2 - h1;
  const double h_sum = h1 + h2;
  const double cc = c1 * c2;
  double dh = h_diff;
  if (h_diff > kPi) dh -= 2 * kPi;
  if (h_diff < -kPi) dh += 2 * kPi;
  if (cc == 0) dh = 0;
  const double dh_term = 2 * std::sqrt(cc) * std::sin(dh / 2);

  double mean_h = h_sum;
  if (cc != 0 && std::abs(h_diff) > kPi) mean_h += h_sum < 2 * kPi ? 2 * kPi : -2 * kPi;
  if (cc == 0) mean_h *= 2;
  mean_h *= 0.5;

  const double t = 1 - 0.17 * std::cos(mean_h - radians(30)) + 0.24 * std::cos(2 * mean_h) +
                   0.32 * std::cos(3 * mean_h + radians(6)) -
                   0.20 * std::cos(4 * mean_h - radians(63));
  const double sh = 1 + 0.015 * mean_c * t;
  const double h_term = dh_term / sh;

  const double mc7 = std::pow(mean_c, 7);
  const double rc = 2 * std::sqrt(mc7 / (mc7 + std::pow(25.0, 7)));
  const double mean_h_degrees = mean_h * 180.0 / kPi;
  const double dtheta = radians(30) * std::exp(-std::pow((mean_h_degrees - 275) / 25, 2));
  const double r_term = -std::sin(2 * dtheta) * rc * c_term * h_term;

  const double squared = l_term * l_term + c_term * c_term + h_term * h_term + r_term;
  return std::sqrt(squared > 0 ? squared : 0);
}

}  // namespace chromvale::colour
