// SPDX-License-Identifier: MIT
// How far apart two colours look: sRGB to linear light and back, sRGB to CIELAB (D65, the
// 2° observer) and the CIEDE2000 difference, computed as scikit-image computes them, so
// that a difference printed here is the one a user gets from skimage.color.rgb2lab and
// deltaE_ciede2000 on the same 8-bit values divided by 255.
//
// These are measures of colour cards and corrections, in doubles; they are no part of the
// exact hue, saturation and lightness measures of colour.h.
#pragma once

#include <array>

namespace chromvale::colour {

// Red, green, blue, each in 0..1 (values outside are carried through, not clipped).
using Rgb = std::array<double, 3>;
// L*, a*, b*.
using Lab = std::array<double, 3>;

// The sRGB transfer curve: an encoded value (0..1) to linear light, and back.
double srgb_to_linear(double encoded);
double linear_to_srgb(double linear);

// An sRGB colour (each channel 0..1) in CIELAB against D65: the sRGB curve, the sRGB
// primaries' matrix as scikit-image rounds it, and CIE's cube root with its linear foot.
Lab srgb_to_lab(const Rgb& srgb);

// CIEDE2000 with kL = kC = kH = 1.
double ciede2000(const Lab& first, const Lab& second);

// The CIEDE2000 difference of two sRGB colours (each channel 0..1).
inline double srgb_difference(const Rgb& first, const Rgb& second) {
  return ciede2000(srgb_to_lab(first), srgb_to_lab(second));
}

}  // namespace chromvale::colour
