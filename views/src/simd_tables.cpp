// SPDX-License-Identifier: MIT
// The once-only check behind simd_kernels_exact: the facts simd_tables.h states, tested
// against this build's pass tables at every class boundary that a pixel can reach.
#include "simd_tables.h"

#include "chromvale/colour.h"
#include "chromvale/pass_tables.h"
#include "chromvale/views.h"
#include "pass_kernels.h"

namespace chromvale::views::detail {
namespace simd {
namespace {

using colour::HueFormula;

// A pixel whose largest channel is 255 and whose hue goes through the given formula with
// the given range and difference; false when that formula cannot be reached with them (a
// tie would hand the pixel to an earlier formula).
bool pixel_for(HueFormula formula, int range, int diff, int* r, int* g, int* b) {
  const int mn = 255 - range;
  const int up = diff >= 0 ? mn + diff : mn;  // the channel diff counts positively
  const int down = diff >= 0 ? mn : mn - diff;
  switch (formula) {
    case HueFormula::Green:  // diff = B - R
      *g = 255, *b = up, *r = down;
      return true;
    case HueFormula::Blue:  // diff = R - G, and G must stay below the maximum
      if (down == 255) return false;
      *b = 255, *r = up, *g = down;
      return true;
    case HueFormula::Red:  // diff = G - B, both below the maximum
      break;
  }
  if (up == 255 || down == 255) return false;
  *r = 255, *g = up, *b = down;
  return true;
}

// Hue exactly on a class boundary T must truncate to T, not fall a hair below it.
bool boundary_hues_exact(const colour::PassTables& tables) {
  struct Sector {
    HueFormula formula;
    int offset;
    bool negative;  // the red formula adds 360 for G < B
  };
  constexpr Sector kSectors[4] = {{HueFormula::Red, 0, false},
                                  {HueFormula::Red, 360, true},
                                  {HueFormula::Green, 120, false},
                                  {HueFormula::Blue, 240, false}};
  // The boundaries are the lower ends of the bands of classes 2..10 and, one band
  // further, 342, where red begins again.
  static_assert(colour::band_low(colour::kLastHueClass + 1) == colour::kRedWrapAbove + 1);
  for (int k = colour::kFirstHueClass + 1; k <= colour::kLastHueClass + 1; ++k) {
    const int t = colour::band_low(k);
    for (const Sector& sector : kSectors) {
      for (int range = 1; range < 256; ++range) {
        const int num = (t - sector.offset) * range;
        if (num % 60 != 0) continue;
        const int diff = num / 60;
        if (diff < -range || diff > range) continue;
        if (sector.formula == HueFormula::Red && (diff < 0) != sector.negative) continue;
        int r = 0, g = 0, b = 0;
        if (pixel_for(sector.formula, range, diff, &r, &g, &b) && tables.hue(r, g, b) != t) {
          return false;
        }
      }
    }
  }
  return true;
}

// Saturation exactly on a threshold must not fall below it either.
bool threshold_saturations_exact(const colour::PassTables& tables) {
  for (const int t : {colour::kWhiteMaxSaturation + 1, colour::kMemberMinSaturation}) {
    for (int max = 1; max < 256; ++max) {
      if (t * max % 100 == 0 && tables.saturation(max, max - t * max / 100) != t) return false;
    }
  }
  return true;
}

// The saturation view's grey is the floor of the exact quotient, whole ones included.
bool whole_saturation_greys_exact() {
  for (int max = 1; max < 256; ++max) {
    for (int range = 0; range <= max; ++range) {
      if (range * 255 % max == 0 &&
          saturation_grey(max, max - range, max - range) != range * 255 / max) {
        return false;
      }
    }
  }
  return true;
}

bool facts_hold() {
  const colour::PassTables& tables = colour::PassTables::get();
  return boundary_hues_exact(tables) && threshold_saturations_exact(tables) &&
         whole_saturation_greys_exact();
}

}  // namespace
}  // namespace simd

bool simd_kernels_exact() {
  static const bool exact = simd::facts_hold();
  return exact;
}

}  // namespace chromvale::views::detail
