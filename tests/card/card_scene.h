// SPDX-License-Identifier: MIT
// Field scenes with a colour card in them, drawn from the card's published values: the
// card at any place, size, angle and slant, leaves over some of its patches, a tiled floor
// behind it or a grid of coloured squares beside it, the whole scene under a colour cast
// (a 3 × 3 mix and an exposure in linear light) with sensor noise. The tests and the
// detection benchmark draw their pictures here, and know where every patch's centre is.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "chromvale/card.h"
#include "chromvale/colour_difference.h"
#include "chromvale/pixel_rows.h"

namespace card_scene {

using Matrix = std::array<std::array<double, 3>, 3>;

inline constexpr Matrix kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

struct Cast {
  Matrix mix = kIdentity;  // linear light: out = exposure · mix · in
  double exposure = 1;
};

// A warm, dim cast: a 3 × 3 mix of the channels and an exposure of 0.75, in linear light.
inline Cast warm_cast() {
  return {{{{1.10, 0.18, 0.02}, {0.06, 0.92, 0.06}, {0.02, 0.16, 0.62}}}, 0.75};
}

enum class Backdrop {
  Field,  // soil and leaves: smooth browns and greens
  Tiles,  // a floor of square tiles with dark joints
};

struct Scene {
  int width = 1200;
  int height = 900;
  double centre_x = 600;  // where the middle of the card's patches lies
  double centre_y = 450;
  double card_width = 480;  // the six patches' pitch × 6, in pixels
  double rotation = 0;      // degrees, counter-clockwise
  // The slant: how much nearer one side of the card is than the other, as a projective
  // term per card width along the picture's x and y (0: seen square on).
  double tilt_x = 0;
  double tilt_y = 0;
  std::vector<int> covered;  // patches (1 .. 24) with a leaf over them
  Backdrop backdrop = Backdrop::Field;
  double tile_size = 0;  // Tiles: each tile's side in pixels (0: the card's patch pitch)
  // A grid of 6 × 4 squares of random colours, the card's size, centred here (when > 0).
  double decoy_x = -1;
  double decoy_y = -1;
  Cast cast;
  double noise = 0;  // the sensor noise's standard deviation, in levels
  unsigned seed = 1;
};

struct Drawn {
  chromvale::Image24 picture;
  // Patch i + 1's centre in the picture at [i].
  std::array<chromvale::card::Point, chromvale::card::kPatches> centres{};
};

namespace detail {

using H = std::array<double, 9>;

inline H multiply(const H& a, const H& b) {
  H c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
  return c;
}

inline H inverse(const H& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
               i = m[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
          (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
          (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

inline std::array<double, 2> apply(const H& m, double x, double y) {
  const double w = m[6] * x + m[7] * y + m[8];
  return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

// Card coordinates (u along the rows, 0 .. 6; v down the columns, 0 .. 4; one patch pitch a
// unit) to the picture.
inline H card_to_picture(const Scene& s) {
  const double unit = s.card_width / 6;
  const double t = s.rotation * std::numbers::pi / 180;
  const H centre_card = {unit, 0, -3 * unit, 0, unit, -2 * unit, 0, 0, 1};
  // Counter-clockwise as a viewer sees it, with the picture's y pointing down.
  const H turn = {std::cos(t), std::sin(t), 0, -std::sin(t), std::cos(t), 0, 0, 0, 1};
  const H slant = {1, 0, 0, 0, 1, 0, s.tilt_x / s.card_width, s.tilt_y / s.card_width, 1};
  const H place = {1, 0, s.centre_x, 0, 1, s.centre_y, 0, 0, 1};
  return multiply(place, multiply(slant, multiply(turn, centre_card)));
}

using Srgb = std::array<double, 3>;  // 0 .. 255

inline constexpr double kPatchSide = 0.82;  // of the pitch; the rest is the gap
inline constexpr double kMargin = 0.4;      // the frame beyond the outer patches' cells
inline constexpr Srgb kFrame = {30, 30, 32};
inline constexpr Srgb kLeaf = {62, 118, 38};

// What lies at card coordinates (u, v), or nothing off the card.
inline bool card_colour(const Scene& s, double u, double v, Srgb& out) {
  if (u < -kMargin || v < -kMargin || u > 6 + kMargin || v > 4 + kMargin) return false;
  for (const int covered : s.covered) {
    const int i = covered - 1;
    const double du = u - (i % 6 + 0.5), dv = v - (i / 6 + 0.5);
    // A leaf a little larger than the patch's cell, turned a little.
    const double a = 0.8 * du + 0.6 * dv, b = -0.6 * du + 0.8 * dv;
    if ((a * a) / (0.68 * 0.68) + (b * b) / (0.56 * 0.56) <= 1) {
      out = kLeaf;
      return true;
    }
  }
  const double cu = u - std::floor(u), cv = v - std::floor(v);
  const double gap = (1 - kPatchSide) / 2;
  if (u >= 0 && v >= 0 && u < 6 && v < 4 && cu >= gap && cu <= 1 - gap && cv >= gap &&
      cv <= 1 - gap) {
    const auto& r = chromvale::card::references()[static_cast<std::size_t>(static_cast<int>(v) * 6 +
                                                                           static_cast<int>(u))];
    out = {double(r.r), double(r.g), double(r.b)};
  } else {
    out = kFrame;
  }
  return true;
}

inline double hash01(unsigned seed, long x, long y) {
  unsigned long h = seed * 0x9E3779B97F4A7C15ul ^ (static_cast<unsigned long>(x) * 0xC2B2AE3Dul) ^
                    (static_cast<unsigned long>(y) * 0x165667B1ul);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ul;
  h ^= h >> 32;
  return static_cast<double>(h & 0xFFFFFF) / 0xFFFFFF;
}

// Smooth value noise in 0..1 with cells of `cell` pixels.
inline double smooth(unsigned seed, double x, double y, double cell) {
  const double fx = x / cell, fy = y / cell;
  const long ix = static_cast<long>(std::floor(fx)), iy = static_cast<long>(std::floor(fy));
  const double tx = fx - ix, ty = fy - iy;
  const double a = hash01(seed, ix, iy), b = hash01(seed, ix + 1, iy);
  const double c = hash01(seed, ix, iy + 1), d = hash01(seed, ix + 1, iy + 1);
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

inline Srgb backdrop_colour(const Scene& s, double x, double y) {
  if (s.backdrop == Backdrop::Tiles) {
    const double size = s.tile_size > 0 ? s.tile_size : s.card_width / 6;
    const double joint = 0.12 * size;
    const double fx = std::fmod(x + 1000 * size, size), fy = std::fmod(y + 1000 * size, size);
    if (fx < joint || fy < joint) return {70, 66, 60};
    const long tx = static_cast<long>(std::floor(x / size)),
               ty = static_cast<long>(std::floor(y / size));
    const double shade = 0.9 + 0.2 * hash01(s.seed, tx, ty);
    return {196 * shade, 180 * shade, 150 * shade};
  }
  const double soil = smooth(s.seed, x, y, 90);
  const double leaves = smooth(s.seed + 7, x, y, 35);
  if (leaves > 0.62) return {50 + 60 * soil, 110 + 50 * leaves, 40 + 20 * soil};
  return {110 + 50 * soil, 85 + 40 * soil, 60 + 25 * soil};
}

// The grid of squares that is not a card: random colours, the card's layout.
inline bool decoy_colour(const Scene& s, double x, double y, Srgb& out) {
  if (s.decoy_x < 0) return false;
  const double unit = s.card_width / 6;
  const double u = (x - s.decoy_x) / unit + 3, v = (y - s.decoy_y) / unit + 2;
  if (u < -kMargin || v < -kMargin || u > 6 + kMargin || v > 4 + kMargin) return false;
  const double cu = u - std::floor(u), cv = v - std::floor(v);
  const double gap = (1 - kPatchSide) / 2;
  if (u >= 0 && v >= 0 && u < 6 && v < 4 && cu >= gap && cu <= 1 - gap && cv >= gap &&
      cv <= 1 - gap) {
    const long cell = static_cast<long>(v) * 6 + static_cast<long>(u);
    out = {40 + 200 * hash01(s.seed + 3, cell, 0), 40 + 200 * hash01(s.seed + 3, cell, 1),
           40 + 200 * hash01(s.seed + 3, cell, 2)};
  } else {
    out = kFrame;
  }
  return true;
}

}  // namespace detail

// The picture of the scene, blue, green, red rows, and where each patch's centre is.
inline Drawn draw(const Scene& s) {
  using namespace detail;
  Drawn d;
  d.picture.reshape(s.width, s.height);
  const H to_picture = card_to_picture(s);
  const H to_card = inverse(to_picture);
  for (int i = 0; i < chromvale::card::kPatches; ++i) {
    const auto p = apply(to_picture, i % 6 + 0.5, i / 6 + 0.5);
    d.centres[static_cast<std::size_t>(i)] = {p[0], p[1]};
  }
  std::mt19937 random(s.seed);
  std::normal_distribution<double> noise(0.0, s.noise > 0 ? s.noise : 1.0);
  for (int y = 0; y < s.height; ++y) {
    std::uint8_t* row = d.picture.rows().row(y);
    for (int x = 0; x < s.width; ++x) {
      // Four samples a pixel on and around the card and the squares, so that their edges
      // are as soft as a lens makes them; one elsewhere, where the ground is smooth.
      const auto centre_uv = apply(to_card, x + 0.5, y + 0.5);
      Srgb ignored;
      const bool near_card = centre_uv[0] > -kMargin - 0.2 && centre_uv[1] > -kMargin - 0.2 &&
                             centre_uv[0] < 6 + kMargin + 0.2 && centre_uv[1] < 4 + kMargin + 0.2;
      const int samples = near_card || decoy_colour(s, x + 0.5, y + 0.5, ignored) ? 4 : 1;
      std::array<double, 3> sum{};
      for (int k = 0; k < samples; ++k) {
        const double px = samples == 1 ? x + 0.5 : x + 0.25 + 0.5 * (k % 2);
        const double py = samples == 1 ? y + 0.5 : y + 0.25 + 0.5 * (k / 2);
        const auto uv = apply(to_card, px, py);
        Srgb c;
        if (!card_colour(s, uv[0], uv[1], c) && !decoy_colour(s, px, py, c)) {
          c = backdrop_colour(s, px, py);
        }
        for (int ch = 0; ch < 3; ++ch) {
          sum[ch] += chromvale::colour::srgb_to_linear(c[ch] / 255) / samples;
        }
      }
      const double e = s.cast.exposure;
      for (int ch = 0; ch < 3; ++ch) {
        const auto& m = s.cast.mix[ch];
        double v = e * (m[0] * sum[0] + m[1] * sum[1] + m[2] * sum[2]);
        v = 255 * chromvale::colour::linear_to_srgb(std::clamp(v, 0.0, 1.0));
        if (s.noise > 0) v += noise(random);
        row[3 * x + 2 - ch] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return d;
}

}  // namespace card_scene
