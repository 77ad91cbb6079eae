// SPDX-License-Identifier: MIT
// The per-row kernels behind the passes, and the one choice of a hue kernel's form by
// class number that the plain and the vector kernels share. Each kernel rewrites `pixels`
// consecutive 3-byte pixels starting at p and touches nothing else. The plain kernels
// read the colour tables pixel by pixel; the vector kernels settle whole vectors of
// pixels with exact integer tests and hand the rare vector they cannot settle to a plain
// kernel, so both give the same bytes for every colour.
//
// The class-count kernels only read their pixels: they add each pixel to its class slot
// (see class_counts.h) and, when asked, note what the hue histogram needs to look its hue
// up.
#pragma once

#include <cstdint>
#include <type_traits>

#include "chromvale/class_counts.h"
#include "chromvale/colour.h"

namespace chromvale::views::detail {

// The three forms of a hue view, each with a kernel of its own: the grey code of all ten
// classes, the mask of one hue class, and the mask of white.
enum class HueMode { GreyCode, HueClass, White };

constexpr HueMode hue_mode(int class_number) {
  if (class_number == colour::kAllClasses) return HueMode::GreyCode;
  if (class_number == colour::kWhiteClass) return HueMode::White;
  return HueMode::HueClass;
}

template <HueMode mode>
using HueModeTag = std::integral_constant<HueMode, mode>;

// Calls span(HueModeTag<mode>{}) for the mode of the class, so that a kernel templated
// on the mode is instantiated for each and chosen once per span.
template <class Span>
auto with_hue_mode(int class_number, const Span& span) {
  switch (hue_mode(class_number)) {
    case HueMode::GreyCode:
      return span(HueModeTag<HueMode::GreyCode>{});
    case HueMode::White:
      return span(HueModeTag<HueMode::White>{});
    case HueMode::HueClass:
      break;
  }
  return span(HueModeTag<HueMode::HueClass>{});
}

std::int64_t hue_span_scalar(std::uint8_t* p, int pixels, int class_number);
void saturation_span_scalar(std::uint8_t* p, int pixels);
void lightness_span_scalar(std::uint8_t* p, int pixels);

std::int64_t hue_span_simd(std::uint8_t* p, int pixels, int class_number);
void saturation_span_simd(std::uint8_t* p, int pixels);
void lightness_span_simd(std::uint8_t* p, int pixels);

// Per pixel of a span: the number of the colour::HueFormula its largest channel picks and
// PassTables::index(range, diff) for it; formula kNoHueFormula and index 0 for a pixel of
// no hue class. The vector kernel writes whole vectors, so both arrays need room for
// kKeySlack entries past the span's pixels.
inline constexpr std::uint8_t kNoHueFormula = colour::kHueFormulas;
inline constexpr int kKeySlack = 256;  // the pixels of the widest vector, at least
struct HueKeys {
  std::uint8_t* formula;
  std::uint16_t* index;
};

// Adds each of the pixels to counts[slot] (kClassSlots counters); fills keys unless null,
// and slots unless null with each pixel's slot byte (see class_counts.h, kBright), which
// like the keys needs room for kKeySlack entries past the span's pixels.
void class_count_span_scalar(const std::uint8_t* p, int pixels, std::int64_t* counts,
                             const HueKeys* keys, ChannelOrder order = ChannelOrder::Bgr,
                             std::uint8_t* slots = nullptr);
void class_count_span_simd(const std::uint8_t* p, int pixels, std::int64_t* counts,
                           const HueKeys* keys, ChannelOrder order = ChannelOrder::Bgr,
                           std::uint8_t* slots = nullptr);

// True when the facts the vector kernels rest on hold for this build's extended
// arithmetic (checked once, on first use). When they do not, the passes use the plain
// kernels only.
bool simd_kernels_exact();

}  // namespace chromvale::views::detail
