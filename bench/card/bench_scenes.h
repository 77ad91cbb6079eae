// SPDX-License-Identifier: MIT
// The detection benchmark's scenes: field photographs of 6000 × 4000 with the card at a
// random place, size (a patch pitch of 70 to 300 pixels), angle and slant, up to three
// patches under leaves, on soil or a tiled floor, sometimes beside a grid of coloured
// squares, under a random cast with sensor noise. The same seeds give the same scenes.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "../../tests/card/card_scene.h"

namespace bench_scenes {

inline std::vector<card_scene::Scene> scenes(int count, int width = 6000, int height = 4000) {
  std::vector<card_scene::Scene> out;
  std::mt19937 random(2026);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  for (int i = 0; i < count; ++i) {
    card_scene::Scene s;
    s.width = width;
    s.height = height;
    s.card_width = uniform(0.07, 0.3) * width;
    s.rotation = uniform(0, 360);
    s.tilt_x = uniform(-0.4, 0.4);
    s.tilt_y = uniform(-0.4, 0.4);
    const double reach = 0.75 * s.card_width;  // the card's half diagonal, and some
    s.centre_x = uniform(reach, width - reach);
    s.centre_y = uniform(reach, height - reach);
    const int hidden = static_cast<int>(uniform(0, 4));
    std::vector<int> patches(24);
    for (int p = 0; p < 24; ++p) patches[static_cast<std::size_t>(p)] = p + 1;
    std::shuffle(patches.begin(), patches.end(), random);
    s.covered.assign(patches.begin(), patches.begin() + hidden);
    if (i % 3 == 1) s.backdrop = card_scene::Backdrop::Tiles;
    if (i % 4 == 2) {
      // The squares across the picture from the card.
      s.decoy_x = width - s.centre_x;
      s.decoy_y = height - s.centre_y;
      if (std::hypot(s.decoy_x - s.centre_x, s.decoy_y - s.centre_y) < 1.6 * s.card_width) {
        s.decoy_x = -1;
      }
    }
    s.cast.exposure = uniform(0.6, 1.0);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        s.cast.mix[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
            (r == c ? uniform(0.7, 1.15) : uniform(0.0, 0.15));
      }
    }
    s.noise = uniform(1, 4);
    s.seed = static_cast<unsigned>(i + 1);
    out.push_back(s);
  }
  return out;
}

}  // namespace bench_scenes
