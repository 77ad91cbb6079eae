// The per-row kernels behind the passes. Each kernel rewrites `pixels` consecutive
// 3-byte pixels starting at p and touches nothing else. The plain kernels read the
// colour tables pixel by pixel; the vector kernels settle whole vectors of pixels with
// exact integer tests and hand the rare vector they cannot settle to a plain kernel, so
// both give the same bytes for every colour.
//
// The class-count kernels only read their pixels: they add each pixel to its class slot
// (see stats.h) and, when asked, note what the hue histogram needs to look its hue up.
#pragma once

#include <cstdint>

#include "chromvale/stats.h"

namespace chromvale::views::detail {

std::int64_t hue_span_scalar(std::uint8_t* p, int pixels, int class_number);
void saturation_span_scalar(std::uint8_t* p, int pixels);
void lightness_span_scalar(std::uint8_t* p, int pixels);

std::int64_t hue_span_simd(std::uint8_t* p, int pixels, int class_number);
void saturation_span_simd(std::uint8_t* p, int pixels);
void lightness_span_simd(std::uint8_t* p, int pixels);

// Per pixel of a span: the hue formula its largest channel picks (0 red, 1 green, 2 blue)
// and PassTables::index(range, diff) for it; formula kNoHueFormula and index 0 for a pixel
// of no hue class. The vector kernel writes whole vectors, so both arrays need room for
// kKeySlack entries past the span's pixels.
inline constexpr std::uint8_t kNoHueFormula = 3;
inline constexpr int kKeySlack = 256;  // the pixels of the widest vector, at least
struct HueKeys {
  std::uint8_t* formula;
  std::uint16_t* index;
};

// Adds each of the pixels to counts[slot] (kClassSlots counters); fills keys unless null.
void class_count_span_scalar(const std::uint8_t* p, int pixels, std::int64_t* counts,
                             const HueKeys* keys);
void class_count_span_simd(const std::uint8_t* p, int pixels, std::int64_t* counts,
                           const HueKeys* keys);

// True when the facts the vector kernels rest on hold for this build's extended
// arithmetic (checked once, on first use). When they do not, the passes use the plain
// kernels only.
bool simd_kernels_exact();

}  // namespace chromvale::views::detail
