// SPDX-License-Identifier: MIT
// The constants and byte tables the vector kernels rest on, shared by every instruction
// set. The facts that make them exact for this build are checked once, at run time, by
// simd_tables.cpp (simd_kernels_exact in pass_kernels.h); the exhaustive tests check
// every colour.
//
// No pixel divides. Every threshold of the hue classes is an exact integer inequality:
//   - hue: the extended result always truncates to floor(diff * 60 / range + offset), so
//     hue >= T exactly when diff * 60 >= (T - offset) * range;
//   - saturation: trunc(range / max * 100) is floor(range * 100 / max) except at 53 and
//     59, far from the thresholds, so saturation >= T exactly when range * 100 >= T * max;
//   - luma >= L exactly when the 2^56-scaled sum reaches L << 56. A 16-bit estimate from
//     below settles every lane but those within a few 1/256 of L; a vector holding such a
//     lane is retried with a 32-bit estimate, which leaves only four colours of the whole
//     cube unsettled, and a vector still holding one goes to the plain kernel, which uses
//     the exact 64-bit sum. So a flat area just at a threshold does not slow a pass down.
// The saturation view's grey is floor(range * 255 / max) for every pair, found with a
// float reciprocal and made exact by one integer correction.
#pragma once

#include <cstdint>

#include "chromvale/colour.h"

namespace chromvale::views::detail::simd {

// Luma estimate: each 2^56-scaled weight cut down to 16 bits (w = W >> 40), so that
// mulhi(c << 8, w) = floor(c * w / 256) and the sum A of the three is at most
// V = 256 * exact luma. V - A stays below 3 (the three floors) plus 255 times the cut-off
// parts, so A >= 256 L proves luma >= L and A <= 256 L - kLumaMargin proves luma < L.
inline constexpr std::uint16_t kLumaR16 = static_cast<std::uint16_t>(colour::kLumaR56 >> 40);
inline constexpr std::uint16_t kLumaG16 = static_cast<std::uint16_t>(colour::kLumaG56 >> 40);
inline constexpr std::uint16_t kLumaB16 = static_cast<std::uint16_t>(colour::kLumaB56 >> 40);
inline constexpr std::uint64_t kCutOff = (colour::kLumaR56 & ((std::uint64_t{1} << 40) - 1)) +
                                         (colour::kLumaG56 & ((std::uint64_t{1} << 40) - 1)) +
                                         (colour::kLumaB56 & ((std::uint64_t{1} << 40) - 1));
inline constexpr int kLumaMargin =
    3 + static_cast<int>((255 * kCutOff + (std::uint64_t{1} << 48) - 1) >> 48);
static_assert(kLumaMargin <= 8, "the luma estimate should leave only a narrow band unsettled");
// The largest A, 255 * 256 * (sum of the weights), must stay a 16-bit value.
static_assert(255u * 256u * (std::uint64_t{kLumaR16} + kLumaG16 + kLumaB16) / 65536u < 65536u);

// The retry: weights cut to w = W >> 32, so that the exact products sum to B <= 2^24 * luma
// with 2^24 * luma - B at most 255 times the cut-off parts; B >= L << 24 proves luma >= L
// and B <= (L << 24) - kLumaMargin32 proves luma < L.
inline constexpr std::uint32_t kLumaR32 = static_cast<std::uint32_t>(colour::kLumaR56 >> 32);
inline constexpr std::uint32_t kLumaG32 = static_cast<std::uint32_t>(colour::kLumaG56 >> 32);
inline constexpr std::uint32_t kLumaB32 = static_cast<std::uint32_t>(colour::kLumaB56 >> 32);
inline constexpr std::uint64_t kCutOff32 = (colour::kLumaR56 & 0xFFFFFFFFu) +
                                           (colour::kLumaG56 & 0xFFFFFFFFu) +
                                           (colour::kLumaB56 & 0xFFFFFFFFu);
inline constexpr std::uint32_t kLumaMargin32 =
    static_cast<std::uint32_t>((255 * kCutOff32) >> 32) + 1;
static_assert(255 * (std::uint64_t{kLumaR32} + kLumaG32 + kLumaB32) < (std::uint64_t{1} << 32));
static_assert((std::uint64_t{colour::kWhiteMinLuma} << 24) < (std::uint64_t{1} << 32));

// Lightness (R*30 + G*59 + B*11) / 100 for sums up to 25,500 as mulhi(sum, 41944) >> 6.
inline constexpr std::uint16_t kDiv100Mul = 41944;
inline constexpr int kDiv100Shift = 6;
constexpr bool div100_exact() {
  for (std::uint32_t x = 0; x <= 25500; ++x) {
    if (((x * kDiv100Mul) >> (16 + kDiv100Shift)) != x / 100) return false;
  }
  return true;
}
static_assert(div100_exact());

// Hue sectors by the formula that applies: red with G >= B (hue 0..60), red with G < B
// (300..360), green (60..180) and blue (180..300). A sector less one, saturated at zero,
// is the number of its colour::HueFormula.
enum HueSectorNumber : std::uint8_t {
  kRedRising = 0,
  kRedFalling = 1,
  kGreenSector = 1 + static_cast<std::uint8_t>(colour::HueFormula::Green),
  kBlueSector = 1 + static_cast<std::uint8_t>(colour::HueFormula::Blue),
};
static_assert(colour::HueFormula::Red == colour::HueFormula{0} && kGreenSector == 2 &&
              kBlueSector == 3);

// Inside a sector at most three class boundaries T = 18 + 36k fall; each column, by
// sector, holds T - offset for one of them, 61 where the sector has no third one (never
// reached, as |diff| <= range).
alignas(16) inline constexpr std::int8_t kBound1[16] = {18, -54, -30, -42};
alignas(16) inline constexpr std::int8_t kBound2[16] = {54, -18, 6, -6};
alignas(16) inline constexpr std::int8_t kBound3[16] = {61, 61, 42, 30};
// Class number below the sector's first boundary, plus 2 (see hue_class in simd_kernels-inl.h), and
// the step at the second boundary: 342 wraps purple-red (10) round to red (1).
alignas(16) inline constexpr std::int8_t kClassBase2[16] = {1 + 2, 9 + 2, 3 + 2, 6 + 2};
alignas(16) inline constexpr std::int8_t kStep2[16] = {1, -9, 1, 1};

}  // namespace chromvale::views::detail::simd
