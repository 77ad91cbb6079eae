// SPDX-License-Identifier: MIT
// The colour measures of one pixel and its hue classes, as pure functions of ints.
//
// Every measure is defined by one evaluation in x87 extended precision (64-bit
// significand, round to nearest), truncated toward zero. The pass variant truncates the
// extended result; the readout variant stores it to double first and truncates that,
// and gives greys hue 0 instead of -100. The pass variant is computed from exact integer
// arithmetic and tables built once in extended precision, so the per-pixel code neither
// divides nor touches long double; the test suite proves it equal to a plain extended
// evaluation for all 16,777,216 colours.
#pragma once

#include <cstdint>

namespace chromvale::colour {

enum class Variant { Pass, Readout };

// Hue of a grey pixel, where max == min and no angle exists.
inline constexpr int kPassGreyHue = -100;
inline constexpr int kReadoutGreyHue = 0;

// Luma weights (red, green, blue) as the doubles 0.298912, 0.586611 and 0.114478.
// Each double is a whole multiple of 2^-56, so R*wr + G*wg + B*wb is exactly
// (R*kLumaR56 + G*kLumaG56 + B*kLumaB56) * 2^-56, and fits a uint64 for 8-bit channels.
inline constexpr double kLumaWeightR = 0.298912;
inline constexpr double kLumaWeightG = 0.586611;
inline constexpr double kLumaWeightB = 0.114478;
inline constexpr std::uint64_t kLumaR56 = 21538879549065116;  // == 0.298912 * 2^56
inline constexpr std::uint64_t kLumaG56 = 42269777296182944;  // == 0.586611 * 2^56
inline constexpr std::uint64_t kLumaB56 = 8249009250273914;   // == 0.114478 * 2^56
static_assert(kLumaWeightR * 72057594037927936.0 == static_cast<double>(kLumaR56));
static_assert(kLumaWeightG * 72057594037927936.0 == static_cast<double>(kLumaG56));
static_assert(kLumaWeightB * 72057594037927936.0 == static_cast<double>(kLumaB56));

constexpr int Max(int a, int b, int c) {
  const int ab = a > b ? a : b;
  return ab > c ? ab : c;
}
constexpr int Min(int a, int b, int c) {
  const int ab = a < b ? a : b;
  return ab < c ? ab : c;
}

// The three hue formulas, numbered as the tables and kernels index them. The largest
// channel picks one, with a tie going to green first, then blue.
enum class HueFormula : std::uint8_t { Red = 0, Green = 1, Blue = 2 };
inline constexpr int kHueFormulas = 3;

constexpr HueFormula hue_formula(int r, int g, int b) {
  const int mx = Max(r, g, b);
  if (mx == g) return HueFormula::Green;
  if (mx == b) return HueFormula::Blue;
  return HueFormula::Red;
}

// The signed difference the formula divides by the range: B - R for green, R - G for
// blue, G - B for red.
constexpr int hue_difference(HueFormula formula, int r, int g, int b) {
  switch (formula) {
    case HueFormula::Green:
      return b - r;
    case HueFormula::Blue:
      return r - g;
    case HueFormula::Red:
      break;
  }
  return g - b;
}

struct Measures {
  int hue;
  int saturation;
  int luma;
  friend bool operator==(const Measures&, const Measures&) = default;
};

// Channels are 0..255.
int hue(int r, int g, int b, Variant variant);
int saturation(int r, int g, int b, Variant variant);
int luma(int r, int g, int b, Variant variant);
Measures measure(int r, int g, int b, Variant variant);

// R*wr + G*wg + B*wb scaled by 2^56: exact, as every weight is a whole multiple of 2^-56.
constexpr std::uint64_t luma56(int r, int g, int b) {
  return static_cast<std::uint64_t>(r) * kLumaR56 + static_cast<std::uint64_t>(g) * kLumaG56 +
         static_cast<std::uint64_t>(b) * kLumaB56;
}

// Exact pass-variant luma: the extended-precision sum is exact, so truncation is a shift.
constexpr int pass_luma(int r, int g, int b) {
  return static_cast<int>(luma56(r, g, b) >> 56);
}

// ---- Hue classes ----------------------------------------------------------------------

// Class numbers: 0 all ten hue classes (grey code), 1..10 one hue class, 11 white.
inline constexpr int kAllClasses = 0;
inline constexpr int kFirstHueClass = 1;
inline constexpr int kLastHueClass = 10;
inline constexpr int kWhiteClass = 11;

// Thresholds of the two forms. The grey code blackens luma up to 50; the membership test
// only luma up to 40. Hue classes need saturation of at least 26, white at most 24, so a
// saturation of exactly 25 belongs to no class.
inline constexpr int kGreyCodeMaxDarkLuma = 50;
inline constexpr int kGreyCodeMaxGreySaturation = 25;
inline constexpr int kMemberMinLuma = 41;
inline constexpr int kMemberMinSaturation = 26;
inline constexpr int kWhiteMaxSaturation = 24;
inline constexpr int kWhiteMinLuma = 151;  // white's least luma: above 150

// Hue bands: class k (2..10) covers [18 + 36(k-2), 18 + 36(k-1) - 1]; class 1 is below 18
// or above 341, wrapping around 0.
inline constexpr int kFirstBandStart = 18;
inline constexpr int kBandWidth = 36;
inline constexpr int kRedWrapAbove = 341;
inline constexpr int kGreyCodeStep = 20;
inline constexpr int kGreyCodeRed = 60;

// The least and the largest whole-degree hue of class k (2..10).
constexpr int band_low(int class_number) {
  return kFirstBandStart + kBandWidth * (class_number - 2);
}
constexpr int band_high(int class_number) {
  return band_low(class_number) + kBandWidth - 1;
}
constexpr bool in_red_band(int hue) {
  return hue < kFirstBandStart || hue > kRedWrapAbove;
}

// The grey code of hue class k (1..10): 60 for red, rising by 20 per class.
constexpr int grey_code_of_class(int class_number) {
  return kGreyCodeRed + kGreyCodeStep * (class_number - 1);
}

// The grey code: 0, or 60, 80, ..., 240 for hue classes 1..10.
constexpr int Hue_con(int hue, int saturation, int luma) {
  if (saturation <= kGreyCodeMaxGreySaturation) return 0;
  if (luma <= kGreyCodeMaxDarkLuma) return 0;
  if (in_red_band(hue)) return grey_code_of_class(kFirstHueClass);
  return grey_code_of_class(2 + (hue - kFirstBandStart) / kBandWidth);
}

// The membership test: 255 when the pixel belongs to the class (1..11), else 0. For
// class 11 the caller passes the luma as the first argument.
constexpr int Hue_con(int first, int saturation, int class_number, int luma) {
  if (class_number == kWhiteClass) {
    return first >= kWhiteMinLuma && saturation <= kWhiteMaxSaturation && luma >= kMemberMinLuma
               ? 255
               : 0;
  }
  if (saturation < kMemberMinSaturation || luma < kMemberMinLuma) return 0;
  const bool in_class = class_number == kFirstHueClass
                            ? in_red_band(first)
                            : first >= band_low(class_number) && first <= band_high(class_number);
  return in_class ? 255 : 0;
}

}  // namespace chromvale::colour
