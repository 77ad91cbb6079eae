// SPDX-License-Identifier: MIT
// What a view writes for one pixel, from the pass-variant measures of that pixel, as the
// membership test and the grey code define it, and the English names of the hue views
// for readable test names. Works for any measures type with hue, saturation and luma,
// the library's or the plain reference's.
#pragma once

#include <array>
#include <string>

#include "chromvale/colour.h"

// The grey level hue view class_number (0 all, 1..10, 11 white) gives the pixel.
template <class Measures>
int hue_view_grey(int class_number, const Measures& m) {
  namespace colour = chromvale::colour;
  if (class_number == colour::kAllClasses) return colour::Hue_con(m.hue, m.saturation, m.luma);
  const int first = class_number == colour::kWhiteClass ? m.luma : m.hue;
  return colour::Hue_con(first, m.saturation, class_number, m.luma);
}

// "All", "Red", ..., "RedPurple", "White" for class 0..11.
inline std::string hue_view_name(int class_number) {
  static constexpr std::array<const char*, chromvale::colour::kWhiteClass + 1> kNames = {
      "All",       "Red",  "Orange",     "Yellow", "YellowGreen", "Green",
      "BlueGreen", "Blue", "BlueViolet", "Purple", "RedPurple",   "White"};
  return kNames.at(static_cast<std::size_t>(class_number));
}
