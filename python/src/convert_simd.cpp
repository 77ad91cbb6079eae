// SPDX-License-Identifier: MIT
// One row at a time: the channels are loaded de-interleaved, reordered and stored
// interleaved again; the last few pixels, fewer than a vector, go byte by byte.
#include "convert_simd.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "convert_simd.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace chromvale::python::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void PackedToBgr(const std::uint8_t* src, int channels, bool bgr, std::uint8_t* dst,
                 std::size_t pixels) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = 0;
  hn::Vec<decltype(d)> c0, c1, c2, c3;
  if (channels == 3) {
    for (; i + lanes <= pixels; i += lanes) {
      hn::LoadInterleaved3(d, src + 3 * i, c0, c1, c2);
      if (bgr) {
        hn::StoreInterleaved3(c0, c1, c2, d, dst + 3 * i);
      } else {
        hn::StoreInterleaved3(c2, c1, c0, d, dst + 3 * i);
      }
    }
  } else {
    for (; i + lanes <= pixels; i += lanes) {
      hn::LoadInterleaved4(d, src + 4 * i, c0, c1, c2, c3);
      if (bgr) {
        hn::StoreInterleaved3(c0, c1, c2, d, dst + 3 * i);
      } else {
        hn::StoreInterleaved3(c2, c1, c0, d, dst + 3 * i);
      }
    }
  }
  const std::size_t step = static_cast<std::size_t>(channels);
  for (; i < pixels; ++i) {
    const std::uint8_t* p = src + step * i;
    dst[3 * i] = bgr ? p[0] : p[2];
    dst[3 * i + 1] = p[1];
    dst[3 * i + 2] = bgr ? p[2] : p[0];
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace chromvale::python::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace chromvale::python {
namespace simd {
HWY_EXPORT(PackedToBgr);
}  // namespace simd

void packed_to_bgr(const std::uint8_t* src, int channels, bool bgr, std::uint8_t* dst,
                   std::size_t pixels) {
  HWY_DYNAMIC_DISPATCH(simd::PackedToBgr)(src, channels, bgr, dst, pixels);
}

}  // namespace chromvale::python
#endif  // HWY_ONCE
