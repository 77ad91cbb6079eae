// SPDX-License-Identifier: MIT
// Tables behind the pass variant, for per-pixel loops that want to look them up without
// a function call per pixel. Built once, on first use, in extended precision; a pass
// fetches the reference once and then only indexes.
#pragma once

#include <array>
#include <cstdint>

#include "chromvale/colour.h"

namespace chromvale::colour {

class PassTables {
 public:
  // The tables for every thread; the first call builds them (thread-safe static).
  static const PassTables& get();

  // Hue of a coloured pixel through the formula of its largest channel. For range r and
  // signed difference d (|d| <= r) the entry sits at r*r + r + d, so the triangle of
  // valid (r, d) pairs packs into 65,536 entries per formula.
  static constexpr int index(int range, int diff) { return range * range + range + diff; }

  [[nodiscard]] int hue(int r, int g, int b) const {
    // hue_formula's order of tests, written out so that each branch indexes its own
    // table directly: this runs once per pixel in the plain kernels.
    const int mx = Max(r, g, b);
    const int range = mx - Min(r, g, b);
    if (range == 0) return kPassGreyHue;
    if (mx == g) return green_[index(range, hue_difference(HueFormula::Green, r, g, b))];
    if (mx == b) return blue_[index(range, hue_difference(HueFormula::Blue, r, g, b))];
    return red_[index(range, hue_difference(HueFormula::Red, r, g, b))];
  }
  [[nodiscard]] int saturation(int max, int min) const { return saturation_[max * 256 + min]; }

 private:
  PassTables();

  static constexpr int kEntries = 256 * 256;
  std::array<std::int16_t, kEntries> red_{};         // (G-B)/range*60, +360 when G < B
  std::array<std::int16_t, kEntries> green_{};       // (B-R)/range*60 + 120
  std::array<std::int16_t, kEntries> blue_{};        // (R-G)/range*60 + 240
  std::array<std::uint8_t, kEntries> saturation_{};  // by max*256 + min
};

}  // namespace chromvale::colour
