// SPDX-License-Identifier: MIT
// The hue views' vector kernel, compiled once per instruction set and chosen at run time:
// the grey code of all ten classes, the mask of one hue class and the mask of white, each
// settled a whole vector of pixels at a time with the exact tests of simd_tables.h.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "chromvale/colour.h"
#include "pass_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hue_kernels_simd.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "simd_kernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace chromvale::views::detail::simd {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR

std::int64_t HueSpan(std::uint8_t* p, int pixels, int n) {
  return hue_span_scalar(p, pixels, n);
}

#else

// The grey code or the mask of hue class n for one half; for the mask, member receives the
// lanes of the class.
template <HueMode mode, bool kUpper>
HWY_INLINE V16 hue_code(const HueSector& sector, const HalfRange& h, const LumaTest& luma, int n,
                        hn::Mask<D16>& member) {
  const D16 d16;
  // The grey code's "not greyish" is the membership minimum; its "not dark" threshold is
  // what luma was tested against.
  static_assert(colour::kGreyCodeMaxGreySaturation + 1 == colour::kMemberMinSaturation);
  const auto is_coloured = coloured(h.range100, h.max, luma);
  const V16 cls = hue_class<kUpper>(sector, h.range);
  if constexpr (mode == HueMode::GreyCode) {
    // 60 for class 1 up to 240 for class 10.
    const V16 grey = hn::Add(hn::Mul(cls, hn::Set(d16, colour::kGreyCodeStep)),
                             hn::Set(d16, colour::kGreyCodeRed - colour::kGreyCodeStep));
    return hn::IfThenElseZero(is_coloured, grey);
  } else {
    member = hn::And(is_coloured, hn::Eq(cls, hn::Set(d16, static_cast<std::int16_t>(n))));
    return hn::IfThenElseZero(member, hn::Set(d16, 255));
  }
}

// The mask of white for one half; member receives the lanes of white.
HWY_INLINE V16 white_code(const HalfRange& h, const LumaTest& luma, hn::Mask<D16>& member) {
  member = white(h.range100, h.max, luma);
  return hn::IfThenElseZero(member, hn::Set(D16(), 255));
}

// The members among one half's lanes that hold real pixels: in a partial vector, the
// lanes from valid on are padding.
template <bool kUpper>
HWY_INLINE std::int64_t real_members(hn::Mask<D16> member, std::size_t valid) {
  const D16 d16;
  const std::size_t half_lanes = hn::Lanes(d16);
  const std::size_t first = kUpper ? half_lanes : 0;
  const std::size_t real = valid > first ? std::min(valid - first, half_lanes) : 0;
  return static_cast<std::int64_t>(hn::CountTrue(d16, hn::And(member, hn::FirstN(d16, real))));
}

// One whole byte vector of pixels, worked in two halves of 16-bit lanes.
template <HueMode mode>
HWY_INLINE std::int64_t hue_vector(std::uint8_t* HWY_RESTRICT p, std::size_t valid, int n) {
  const DF8 df8;
  const D8 d8;
  const D16 d16;
  VF8 b8, g8, r8;
  hn::LoadInterleaved3(df8, p, b8, g8, r8);

  constexpr int kLuma = mode == HueMode::GreyCode ? colour::kGreyCodeMaxDarkLuma + 1
                        : mode == HueMode::White  ? colour::kWhiteMinLuma
                                                  : colour::kMemberMinLuma;
  const LumaTest luma_lo = luma_at_least(luma_half<false>(r8, g8, b8), kLuma);
  const LumaTest luma_hi = luma_at_least(luma_half<true>(r8, g8, b8), kLuma);
  if (HWY_UNLIKELY(!hn::AllFalse(d16, hn::Or(luma_lo.unsettled, luma_hi.unsettled)))) {
    return hue_span_scalar(p, static_cast<int>(valid), n);
  }

  const VF8 max8 = hn::Max(hn::Max(r8, g8), b8);
  const VF8 range8 = hn::Sub(max8, hn::Min(hn::Min(r8, g8), b8));
  HueSector sector;
  if constexpr (mode != HueMode::White) sector = hue_sector(r8, g8, b8, max8);

  std::int64_t count = 0;
  const auto half = [&](auto upper, const LumaTest& luma) {
    constexpr bool kUpper = decltype(upper)::value;
    const HalfRange h = half_range<kUpper>(max8, range8);
    V16 code;
    hn::Mask<D16> member;
    if constexpr (mode == HueMode::White) {
      code = white_code(h, luma, member);
    } else {
      code = hue_code<mode, kUpper>(sector, h, luma, n, member);
    }
    if constexpr (mode != HueMode::GreyCode) count += real_members<kUpper>(member, valid);
    return hn::DemoteTo(d8, code);
  };
  const auto lower = half(std::false_type{}, luma_lo);
  const auto upper = half(std::true_type{}, luma_hi);
  const VF8 out = hn::Combine(df8, upper, lower);
  hn::StoreInterleaved3(out, out, out, df8, p);
  return count;
}

template <HueMode mode>
std::int64_t hue_span(std::uint8_t* p, int pixels, int n) {
  return for_each_vector(DF8(), p, pixels, [n](std::uint8_t* q, std::size_t valid) {
    return hue_vector<mode>(q, valid, n);
  });
}

std::int64_t HueSpan(std::uint8_t* p, int pixels, int n) {
  return with_hue_mode(n, [=](auto mode) { return hue_span<decltype(mode)::value>(p, pixels, n); });
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace chromvale::views::detail::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace chromvale::views::detail {
namespace simd {
HWY_EXPORT(HueSpan);
}  // namespace simd

std::int64_t hue_span_simd(std::uint8_t* p, int pixels, int class_number) {
  return HWY_DYNAMIC_DISPATCH(simd::HueSpan)(p, pixels, class_number);
}

}  // namespace chromvale::views::detail
#endif  // HWY_ONCE
