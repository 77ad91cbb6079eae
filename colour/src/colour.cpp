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
enum class Formula { Red, Green, Blue };

long double extended_hue(Formula formula, int diff, int range) {
  const long double scaled = static_cast<long double>(diff) / range * 60.0L;
  switch (formula) {
    case Formula::Green:
      return scaled + 120.0L;
    case Formula::Blue:
      return scaled + 240.0L;
    case Formula::Red:
      break;
  }
  return diff < 0 ? scaled + 360.0L : scaled;
}

// The tests run in this order, so a tie for the largest channel goes to green first,
// then blue.
long double extended_hue(int r, int g, int b) {
  const int mx = Max(r, g, b);
  const int range = mx - Min(r, g, b);
  if (mx == g) return extended_hue(Formula::Green, b - r, range);
  if (mx == b) return extended_hue(Formula::Blue, r - g, range);
  return extended_hue(Formula::Red, g - b, range);
}

long double extended_saturation(int max, int min) {
  return static_cast<long double>(max - min) / static_cast<long double>(max) * 100.0L;
}

std::uint64_t luma56(int r, int g, int b) {
  return static_cast<std::uint64_t>(r) * kLumaR56 + static_cast<std::uint64_t>(g) * kLumaG56 +
         static_cast<std::uint64_t>(b) * kLumaB56;
}

}  // namespace

PassTables::PassTables() {
  for (int range = 1; range < 256; ++range) {
    for (int diff = -range; diff <= range; ++diff) {
      const int i = index(range, diff);
      red_[i] = static_cast<std::int16_t>(extended_hue(Formula::Red, diff, range));
      green_[i] = static_cast<std::int16_t>(extended_hue(Formula::Green, diff, range));
      blue_[i] = static_cast<std::int16_t>(extended_hue(Formula::Blue, diff, range));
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
