// SPDX-License-Identifier: MIT
// How decoded samples become the bytes handed over, by the rules every reader here shares:
// 8-bit samples as they are, wider ones as round(v * 255 / max) (pixels/samples.h); grey
// as R = G = B; alpha 0 only for a stored 0, so that no faint pixel is taken for a
// transparent one. And the rows of libvips' bands, 8 or 16-bit, as the stream
// (vips_stream.cpp) and the windows (vips_window.cpp) convert them alike.
#pragma once

#include <algorithm>
#include <cstdint>

#include "chromvale/pixel_rows.h"
#include "chromvale/samples.h"

namespace chromvale::pictures::detail {

// The alpha byte of a stored v of 0 .. max.
constexpr std::uint8_t alpha_level(std::uint32_t v, std::uint32_t max) {
  return v == 0 ? 0 : std::max<std::uint8_t>(1, scale_to_byte(v, max));
}

template <class Sample>
constexpr std::uint8_t colour_byte(Sample v) {
  if constexpr (sizeof(Sample) == 1) {
    return v;
  } else {
    return scale16(v);
  }
}

template <class Sample>
constexpr std::uint8_t alpha_byte(Sample v) {
  if constexpr (sizeof(Sample) == 1) {
    return v;  // alpha_level(v, 255) is v
  } else {
    return alpha_level(v, 65535);
  }
}

static_assert(alpha_byte<std::uint16_t>(0) == 0 && alpha_byte<std::uint16_t>(1) == 1 &&
              alpha_byte<std::uint16_t>(129) == 1 && alpha_byte<std::uint16_t>(386) == 2);

// One row of width pixels of bands samples each, the colour first (one grey sample, or
// red, green, blue) and any alpha after it, as blue, green, red bytes into bgr, and the
// alpha bytes into alpha where it is not null.
template <class Sample>
void bgr_row(const Sample* in, int bands, bool grey, int width, std::uint8_t* bgr,
             std::uint8_t* alpha) {
  if constexpr (sizeof(Sample) == 1) {
    // 8-bit red, green, blue and nothing beside: the bytes as they are, turned around.
    if (!grey && bands == 3) {
      copy_swapping_red_blue(in, bgr, width);
      return;
    }
  }
  const int colour_bands = grey ? 1 : 3;
  for (int x = 0; x < width; ++x, in += bands, bgr += 3) {
    if (grey) {
      bgr[0] = bgr[1] = bgr[2] = colour_byte(in[0]);
    } else {
      bgr[0] = colour_byte(in[2]);
      bgr[1] = colour_byte(in[1]);
      bgr[2] = colour_byte(in[0]);
    }
    if (alpha != nullptr) alpha[x] = alpha_byte(in[colour_bands]);
  }
}

}  // namespace chromvale::pictures::detail
