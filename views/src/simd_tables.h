// SPDX-License-Identifier: MIT
// The constants and byte tables the vector kernels rest on, shared by every instruction
// set. The facts that make them exact for this build are checked once, at run time, by
// simd_tables.cpp (simd_kernels_exact in pass_kernels.h); the exhaustive tests check
// every colour.
//
// No pixel divides. Every threshold of the hue classes is an exact integer inequality:
//   - hue: the extended result always truncates to floor(diff * 60 / range + offset), so
//     hue >= T exactly when diff * 60 >= (T - offset) * range. Within each sixth of the
//     circle (a sextant, 60 degrees from S) this is 10 * w >= m * range, where w is the
//     distance of the middle channel from the channel the sextant starts at and
//     T = S + 6m: the class boundaries 18 + 36k fall at m = 1, 3, 5, 7 or 9, at most two a
//     sextant. Both sides are small enough for one multiply-add of byte pairs.
//   - saturation: trunc(range / max * 100) is floor(range * 100 / max) except at 53 and
//     59, far from the thresholds, so saturation >= T exactly when range * 100 >= T * max:
//     50 * range >= 13 * max for the hue classes, 4 * range < max for white.
//   - luma >= L exactly when the 2^56-scaled sum reaches L << 56. A 16-bit estimate from
//     below settles every lane but those within a few 1/128 of L; a vector holding such a
//     lane is retried with a 32-bit estimate, which leaves only four colours of the whole
//     cube unsettled, and a vector still holding one goes to the plain kernel, which uses
//     the exact 64-bit sum. So a flat area just at a threshold does not slow a pass down.
// The saturation view's grey is floor(range * 255 / max) for every pair, found with a
// float reciprocal and made exact by one integer correction.
#pragma once

#include <array>
#include <cstdint>

#include "chromvale/colour.h"

namespace chromvale::views::detail::simd {

// Luma estimate: each 2^56-scaled weight cut down to 15 bits (w = W >> 41), so that
// mulhi(c << 8, w) = floor(c * w / 256) and the sum A of the three is at most
// V = 128 * exact luma. V - A stays below 3 (the three floors) plus 255 times the cut-off
// parts, so A >= 128 L proves luma >= L and A <= 128 L - kLumaMargin proves luma < L. A
// and A - 128 L are signed 16-bit values, and every difference that decides anything
// survives narrowing to a signed byte.
inline constexpr int kLumaScale = 128;
inline constexpr std::uint16_t kLumaR16 = static_cast<std::uint16_t>(colour::kLumaR56 >> 41);
inline constexpr std::uint16_t kLumaG16 = static_cast<std::uint16_t>(colour::kLumaG56 >> 41);
inline constexpr std::uint16_t kLumaB16 = static_cast<std::uint16_t>(colour::kLumaB56 >> 41);
inline constexpr std::uint64_t kCutOff = (colour::kLumaR56 & ((std::uint64_t{1} << 41) - 1)) +
                                         (colour::kLumaG56 & ((std::uint64_t{1} << 41) - 1)) +
                                         (colour::kLumaB56 & ((std::uint64_t{1} << 41) - 1));
inline constexpr int kLumaMargin =
    3 + static_cast<int>((255 * kCutOff + (std::uint64_t{1} << 49) - 1) >> 49);
static_assert(kLumaMargin <= 8, "the luma estimate should leave only a narrow band unsettled");
// The largest A, 255 * (sum of the weights) / 256, and the largest 128 L stay below 2^15.
static_assert(255u * (std::uint64_t{kLumaR16} + kLumaG16 + kLumaB16) / 256u < 32768u);
static_assert(kLumaScale * colour::kWhiteMinLuma < 32768);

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

// The sextant of a pixel as a key of three bits: 4 when blue is the largest channel, 2
// when green is, plus 1 when the formula's difference is not negative. Green wins a tie
// with blue (the hue formula's order of tests), so keys 6 and 7 are green's 2 and 3 again.
// Red falling (hue 300..360) is 0, red rising (0..60) 1, green falling (60..120) 2, green
// rising (120..180) 3, blue falling (180..240) 4 and blue rising (240..300) 5. A
// sextant's hue rises with w: the middle channel less the least one where the difference
// is not negative, else the largest channel less the middle.
inline constexpr int kKeyRising = 1;
inline constexpr int kKeyGreen = 2;
inline constexpr int kKeyBlue = 4;

// -m of the first class boundary of each sextant, by key. The second lies one band, 36
// degrees, further: at m + 6, which is 11 where a sextant has only one boundary, never
// reached as w <= range (and range 0 is no hue class).
alignas(16) inline constexpr std::int8_t kNegBound1[16] = {-1, -3, -5, -1, -3, -5, -5, -1};
inline constexpr int kSecondBoundStep = colour::kBandWidth / 6;
// The class past both boundaries, by key; each boundary a lane is below takes one off.
// Past 342 (key 0, second boundary) the class is 11, which is red again.
alignas(16) inline constexpr std::int8_t kClassPastBounds[16] = {11, 3, 5, 6, 8, 10, 5, 6};
inline constexpr int kRedAgain = colour::kLastHueClass + 1;

// The weight of w in 10 * w - m * range.
inline constexpr std::int8_t kHueWeight = 10;

// The class kernel's hue index of a pixel: 0 for no hue class, else the hue class, or
// kRedAgain for red past 342; and the class slot (see class_counts.h) each index counts in.
constexpr int slot_of_index(int index) {
  return index == kRedAgain ? colour::kFirstHueClass : index;
}

// The hue slots are counted two to a byte, one per nibble: pair j holds slots 2j + 1 and
// 2j + 2, and its table gives 1 for an index of the first and 16 for one of the second.
// White, the one other slot counted, is counted from its mask.
inline constexpr int kSlotPairs = 5;
static_assert(2 * kSlotPairs == colour::kLastHueClass, "every hue slot has a nibble");
struct SlotPairTable {
  alignas(16) std::int8_t by_index[16];
};
constexpr std::array<SlotPairTable, kSlotPairs> slot_pair_tables() {
  std::array<SlotPairTable, kSlotPairs> tables{};
  for (int j = 0; j < kSlotPairs; ++j) {
    for (int index = colour::kFirstHueClass; index <= kRedAgain; ++index) {
      const int slot = slot_of_index(index);
      tables[j].by_index[index] = slot == 2 * j + 1 ? 1 : slot == 2 * j + 2 ? 16 : 0;
    }
  }
  return tables;
}
inline constexpr std::array<SlotPairTable, kSlotPairs> kSlotPairTables = slot_pair_tables();

// slot_of_index as a byte table, for the kernels that hand out each pixel's slot.
constexpr SlotPairTable slot_of_index_bytes() {
  SlotPairTable table{};
  for (int index = 0; index <= kRedAgain; ++index) {
    table.by_index[index] = static_cast<std::int8_t>(slot_of_index(index));
  }
  return table;
}

inline constexpr SlotPairTable kSlotOfIndex = slot_of_index_bytes();

}  // namespace chromvale::views::detail::simd
