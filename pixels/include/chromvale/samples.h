// SPDX-License-Identifier: MIT
// Samples wider than a byte, as every reader brings them to 8 bits: round(v * 255 / max),
// halves up, in integers. BMP bit-field channels of any width and 16-bit samples of the
// other formats follow this one rule, so the same stored value gives the same byte
// whatever the file's format.
#pragma once

#include <cstdint>

namespace chromvale {

// v in 0..max, max above 0.
constexpr std::uint8_t scale_to_byte(std::uint32_t v, std::uint32_t max) {
  return static_cast<std::uint8_t>((std::uint64_t{v} * 510 + max) / (std::uint64_t{max} * 2));
}

// A 16-bit sample: round(v * 255 / 65535), which is never a tie.
constexpr std::uint8_t scale16(std::uint32_t v) {
  return scale_to_byte(v, 65535);
}

static_assert(scale16(0) == 0 && scale16(128) == 0 && scale16(129) == 1 && scale16(385) == 1 &&
              scale16(386) == 2 && scale16(65535) == 255 && scale16(65406) == 254 &&
              scale16(65407) == 255);
static_assert(scale_to_byte(31, 31) == 255 && scale_to_byte(15, 31) == 123 &&
              scale_to_byte(16, 31) == 132 && scale_to_byte(1, 3) == 85);

}  // namespace chromvale
