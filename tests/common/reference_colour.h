// SPDX-License-Identifier: MIT
// A plain, literal evaluation of the colour measures in x87 extended precision, written
// independently of the tables in colour/ so that the fast path can be checked against it.
#pragma once

#include <cfloat>
#include <cstdint>

// Computes hue in degrees, saturation in percent and weighted luma of one RGB triple in long
// double, then truncates them to ints in two ways: pass gives greys a hue of -100, while readout
// narrows to double first and gives greys a hue of 0. Two further helpers give the grey levels of
// the saturation and lightness views.
static_assert(LDBL_MANT_DIG == 64, "the reference needs x87 extended precision");

namespace reference {

struct Extended {
  bool grey;
  long double hue;  // unused for greys
  long double saturation;
  long double luma;
};

inline int max3(int a, int b, int c) {
  return a > b ? (a > c ? a : c) : (b > c ? b : c);
}
inline int min3(int a, int b, int c) {
  return a < b ? (a < c ? a : c) : (b < c ? b : c);
}

inline Extended evaluate(int R, int G, int B) {
  const double wr = 0.298912;
  const double wg = 0.586611;
  const double wb = 0.114478;
  const int max = max3(R, G, B);
  const int min = min3(R, G, B);
  const int range = max - min;
  Extended e{};
  long double h = 0;
  if (max == min) {
    e.grey = true;
  } else if (max == G) {
    h = (long double)(B - R) / (long double)range * 60.0L + 120.0L;
  } else if (max == B) {
    h = (long double)(R - G) / (long double)range * 60.0L + 240.0L;
  } else {
    // Red is the maximum here; when G < B the ratio is negative, so 360 is added, e.g. (255,0,51)
    // gives -12 + 360 = 348.
    h = (long double)(G - B) / (long double)range * 60.0L;
    if (G < B) h = h + 360.0L;
  }
  e.hue = h;
  // Guards the division when max is 0, as for black.
  e.saturation = max == 0 ? 0.0L : (long double)(max - min) / (long double)max * 100.0L;
  e.luma = (long double)R * wr + (long double)G * wg + (long double)B * wb;
  return e;
}

struct Measures {
  int hue, saturation, luma;
};

inline Measures pass(int R, int G, int B) {
  const Extended e = evaluate(R, G, B);
  return {e.grey ? -100 : (int)e.hue, (int)e.saturation, (int)e.luma};
}

inline Measures readout(int R, int G, int B) {
  const Extended e = evaluate(R, G, B);
  // Narrowing to double before truncating can round a long double just below an integer up to it,
  // so readout may come out one above pass.
  const double hue = e.grey ? 0.0 : (double)e.hue;
  const double saturation = (double)e.saturation;
  const double luma = (double)e.luma;
  return {(int)hue, (int)saturation, (int)luma};
}

// The saturation view's grey level.
inline int saturation_grey(int R, int G, int B) {
  const int max = max3(R, G, B);
  const int min = min3(R, G, B);
  if (max == 0) return 0;
  return (int)((long double)(max - min) / (long double)max * 255.0L);
}

inline int lightness_grey(int R, int G, int B) {
  // Integer weights in percent, truncated: (255,255,255) gives 25500 / 100 = 255.
  return (int)(((unsigned)R * 30u + (unsigned)G * 59u + (unsigned)B * 11u) / 100u);
}

}  // namespace reference
