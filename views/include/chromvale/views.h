// SPDX-License-Identifier: MIT
// The kinds of view and their passes over 24-bit pixel rows, the occupancy percentage and
// the label texts.
//
// Each pass rewrites the pixels in place, three bytes per pixel and nothing beyond a row's
// width * 3 bytes, and splits the rows across the machine's cores; the result does not
// depend on the number of threads.
#pragma once

#include <cstdint>
#include <string>

#include "chromvale/colour.h"
#include "chromvale/pixel_rows.h"

namespace chromvale::views {

struct PassOptions {
  int threads = 0;  // 0: one per core
  // Use the plain table-driven kernels even where the vector kernels could run. Both give
  // the same bytes; this is for tests and speed comparisons.
  bool force_scalar = false;
};

// The kinds of view: a hue view (the grey code of all classes, one hue class or white, by
// class number), the saturation view and the lightness view.
enum class ViewKind { HueClasses, Saturation, Lightness };

// Renders class n (0..11) in place: for n = 0 every pixel becomes its grey code, otherwise
// 255 for members of the class and 0 for the rest. Returns the number of members (0 for
// n = 0).
std::int64_t hue_pass(const PixelRows& rows, int class_number, PassOptions options = {});

// Grey level trunc((max - min) / max * 255), 0 for black.
void saturation_pass(const PixelRows& rows, PassOptions options = {});

// Grey level (R*30 + G*59 + B*11) / 100.
void lightness_pass(const PixelRows& rows, PassOptions options = {});

// Renders a view of either kind in place, the pass that kind names; returns what hue_pass
// returns for a hue view and 0 for the grey views. class_number is for hue views only.
std::int64_t view_pass(const PixelRows& rows, ViewKind kind, int class_number,
                       PassOptions options = {});

// The per-pixel values of the two grey passes, for callers that need one pixel.
int saturation_grey(int r, int g, int b);
constexpr int lightness_grey(int r, int g, int b) {
  return static_cast<int>((static_cast<unsigned>(r) * 30u + static_cast<unsigned>(g) * 59u +
                           static_cast<unsigned>(b) * 11u) /
                          100u);
}

// count * 100 / pixels, truncated, in 64-bit arithmetic so that pictures above
// 21,474,836 pixels still give the right share. 0 when pixels is 0.
int occupancy_percent(std::int64_t count, std::int64_t pixels);

// "指定色画素の割合:" N "％"
std::string occupancy_text(int percent);
// "(X,Y)=H:hL:lS:s" from the readout variant's measures.
std::string hsl_text(int x, int y, const colour::Measures& readout);
// "(X,Y)=R:rG:gB:b"
std::string rgb_text(int x, int y, int r, int g, int b);

}  // namespace chromvale::views
