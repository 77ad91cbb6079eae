// The per-row kernels behind the passes. Each kernel rewrites `pixels` consecutive
// 3-byte pixels starting at p and touches nothing else. The plain kernels read the
// colour tables pixel by pixel; the vector kernels settle whole vectors of pixels with
// exact integer tests and hand the rare vector they cannot settle to a plain kernel, so
// both give the same bytes for every colour.
#pragma once

#include <cstdint>

namespace chromvale::views::detail {

std::int64_t hue_span_scalar(std::uint8_t* p, int pixels, int class_number);
void saturation_span_scalar(std::uint8_t* p, int pixels);
void lightness_span_scalar(std::uint8_t* p, int pixels);

std::int64_t hue_span_simd(std::uint8_t* p, int pixels, int class_number);
void saturation_span_simd(std::uint8_t* p, int pixels);
void lightness_span_simd(std::uint8_t* p, int pixels);

// True when the facts the vector kernels rest on hold for this build's extended
// arithmetic (checked once, on first use). When they do not, the passes use the plain
// kernels only.
bool simd_kernels_exact();

}  // namespace chromvale::views::detail
