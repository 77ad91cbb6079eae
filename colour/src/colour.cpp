// SPDX-License-Identifier: MIT
// The colour measures. The pass variant reads tables that this file fills once in
// extended precision; the readout variant, used for one pixel at a time, evaluates the
// extended expressions directly and stores each result to double before truncating.
#include <cfloat>

#include "chromvale/colour.h"
#include "chromvale/pass_tables.h"

static_assert(LDBL_MANT_DIG == 64,
              "the colour measures are defined in x87 extended precision; this target's "
              "long double is another format");

namespace chromvale::colour {
namespace {

// Each expression is written in the order of evaluation that defines the measure:
// the difference divided by range (or max), then scaled, then the offset added, every
// step rounded to the 64-bit significand.
long double extended_hue(HueFormula formula, int diff, int range) {
  const long double scaled = static_cast<long double>(diff) / range * 60.0L;
  switch (formula) {
    case HueFormula::Green:
      return scaled + 120.0L;
    case HueFormula::Blue:
      return scaled + 240.0L;
    case HueFormula::Red:
      break;
  }
  return diff < 0 ? scaled + 360.0L : scaled;
}

long double extended_hue(int r, int g, int b) {
  const HueFormula formula = hue_formula(r, g, b);
  return extended_hue(formula, hue_difference(formula, r, g, b), Max(r, g, b) - Min(r, g, b));
}

long double extended_saturation(int max, int min) {
  return static_cast<long double>(max - min) / static_cast<long double>(max) * 100.0L;
}

}  // namespace

PassTables::PassTables() {
  for (int range = 1; range < 256; ++range) {
    for (int diff = -range; diff <= range; ++diff) {
      const int i = index(range, diff);
      red_[i] = static_cast<std::int16_t>(extended_hue(HueFormula::Red, diff, range));
      green_[i] = static_cast<std::int16_t>(extended_hue(HueFormula::Green, diff, range));
      blue_[i] = static_cast<std::int16_t>(extended_hue(HueFormula::Blue, diff, range));
    }
  }
  for (int max = 1; max < 256; ++max) {
    for (int min = 0; min <= max; ++min) {
      saturation_[max * 256 + min] = static_cast<std::uint8_t>(extended_saturation(max, min));
    }
  }
}

const PassTables& PassTables::get() {
  static const PassTables tables;
  return tables;
}

int hue(int r, int g, int b, Variant variant) {
  if (variant == Variant::Pass) return PassTables::get().hue(r, g, b);
  if (Max(r, g, b) == Min(r, g, b)) return kReadoutGreyHue;
  return static_cast<int>(static_cast<double>(extended_hue(r, g, b)));
}

int saturation(int r, int g, int b, Variant variant) {
  const int mx = Max(r, g, b);
  const int mn = Min(r, g, b);
  if (variant == Variant::Pass) return PassTables::get().saturation(mx, mn);
  if (mx == 0) return 0;
  return static_cast<int>(static_cast<double>(extended_saturation(mx, mn)));
}

int luma(int r, int g, int b, Variant variant) {
  if (variant == Variant::Pass) return pass_luma(r, g, b);
  // The uint64 -> double conversion rounds to nearest, exactly as storing the exact
  // extended sum to double would; scaling by 2^-56 is exact.
  return static_cast<int>(static_cast<double>(luma56(r, g, b)) * 0x1p-56);
}

Measures measure(int r, int g, int b, Variant variant) {
  return {hue(r, g, b, variant), saturation(r, g, b, variant), luma(r, g, b, variant)};
}

}  // namespace chromvale::colour
