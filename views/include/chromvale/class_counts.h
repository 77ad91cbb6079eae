// SPDX-License-Identifier: MIT
// The class counts of a picture, taken in one read-only pass for the batch companion: how
// many pixels each hue view and the white view would select, how many no view selects,
// and, when asked, the hue histogram of the hue-class pixels and where each class lies
// (a slot byte per pixel, from which every hue view's grey level follows). The counts are those of
// hue_pass for the same picture, class by class, because each pixel is classified with
// the same pass-variant measures and the same membership test.
#pragma once

#include <array>
#include <cstdint>

#include "chromvale/colour.h"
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

// A pixel's slot byte: its class slot (kNoClass, 1..10, 11), plus kBright when its luma is
// above the grey code's dark bound. The grey code blackens members of luma 41..50, which
// the class alone does not tell, so with that one bit every hue view's grey level is a
// function of the byte (hue_view_grey_of_slot).
inline constexpr int kBright = 0x10;
inline constexpr int kSlotMask = kBright - 1;

// The grey level hue view class_number (0 all, 1..10, 11 white) gives a pixel of this slot
// byte: what hue_pass writes into each of its three bytes.
constexpr int hue_view_grey_of_slot(int class_number, int slot) {
  const int k = slot & kSlotMask;
  if (class_number != colour::kAllClasses) return k == class_number ? 255 : 0;
  const bool coloured = k >= colour::kFirstHueClass && k <= colour::kLastHueClass;
  return coloured && (slot & kBright) != 0 ? colour::grey_code_of_class(k) : 0;
}

// Where slot bytes go: one byte a pixel, rows stride bytes apart.
struct SlotRows {
  std::uint8_t* base = nullptr;
  std::ptrdiff_t stride = 0;
};

// Counts as class_counts does, adds to hues unless it is null, and writes each pixel's
// slot byte into slots, in the same pass.
ClassCounts class_counts(const ConstPixelRows& rows, HueHistogram* hues, const SlotRows& slots,
                         CountOptions options = {});

}  // namespace chromvale::views
