// SPDX-License-Identifier: MIT
// The class counts of a picture, taken in one read-only pass for the batch companion: how
// many pixels each hue view and the white view would select, how many no view selects,
// and, when asked, the hue histogram of the hue-class pixels. The counts are those of
// hue_pass for the same picture, class by class, because each pixel is classified with
// the same pass-variant measures and the same membership test.
#pragma once

#include <array>
#include <cstdint>

#include "chromvale/pixel_rows.h"

namespace chromvale::views {

// Index 0 holds the pixels in no class; 1..10 the hue classes; 11 white. The classes do
// not overlap (a hue class needs saturation >= 26, white <= 24), so the twelve counts add
// up to the picture's pixel count.
inline constexpr int kNoClass = 0;
inline constexpr int kClassSlots = 12;
using ClassCounts = std::array<std::int64_t, kClassSlots>;

// Pixels of the hue classes by their pass-variant hue, 0..359.
inline constexpr int kHueBins = 360;
using HueHistogram = std::array<std::int64_t, kHueBins>;

// The class (0 for none, else 1..11) that the membership test gives this pixel.
int pixel_class(int r, int g, int b);

struct CountOptions {
  // Use the plain kernels even where the vector ones could run, as PassOptions does.
  bool force_scalar = false;
  // The rows' byte order; red, green, blue rows are read as they lie, with no conversion.
  ChannelOrder order = ChannelOrder::Bgr;
};

// Reads the rows; writes nothing into them.
ClassCounts class_counts(const ConstPixelRows& rows, CountOptions options = {});
// The same, and adds each hue-class pixel to hues[hue] (hues is added to, not cleared).
ClassCounts class_counts(const ConstPixelRows& rows, HueHistogram& hues, CountOptions options = {});

}  // namespace chromvale::views
