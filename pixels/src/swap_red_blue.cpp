// SPDX-License-Identifier: MIT
// Turning blue, green, red pixels into red, green, blue (copy_swapping_red_blue): every
// picture read through libvips passes through it once, so it is a vector kernel, compiled
// once per instruction set and chosen at run time. The three channels are taken apart by
// an interleaved load and put back in the other order by an interleaved store.
#include <cstddef>
#include <cstdint>

#include "chromvale/pixel_rows.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "swap_red_blue.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace chromvale::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void SwapRedBlue(const std::uint8_t* HWY_RESTRICT from, std::uint8_t* HWY_RESTRICT to,
                 std::size_t pixels) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t x = 0;
  for (; x + lanes <= pixels; x += lanes) {
    hn::Vec<decltype(d)> first;
    hn::Vec<decltype(d)> second;
    hn::Vec<decltype(d)> third;
    hn::LoadInterleaved3(d, from + 3 * x, first, second, third);
    hn::StoreInterleaved3(third, second, first, d, to + 3 * x);
  }
  for (; x < pixels; ++x) {
    to[3 * x] = from[3 * x + 2];
    to[3 * x + 1] = from[3 * x + 1];
    to[3 * x + 2] = from[3 * x];
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace chromvale::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace chromvale {
namespace detail {
HWY_EXPORT(SwapRedBlue);
}  // namespace detail

void copy_swapping_red_blue(const std::uint8_t* from, std::uint8_t* to, int pixels) {
  if (pixels <= 0) return;
  HWY_DYNAMIC_DISPATCH(detail::SwapRedBlue)(from, to, static_cast<std::size_t>(pixels));
}

}  // namespace chromvale
#endif  // HWY_ONCE
