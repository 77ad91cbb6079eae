// SPDX-License-Identifier: MIT
// The saturation and lightness views' vector kernels, compiled once per instruction set
// and chosen at run time. The saturation grey floor(range * 255 / max) comes from a float
// reciprocal made exact by one integer correction; the lightness grey divides by 100 with
// a multiply and a shift.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pass_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "grey_kernels_simd.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "simd_kernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace chromvale::views::detail::simd {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR

void SaturationSpan(std::uint8_t* p, int pixels) {
  saturation_span_scalar(p, pixels);
}
void LightnessSpan(std::uint8_t* p, int pixels) {
  lightness_span_scalar(p, pixels);
}

#else

// floor(range * 255 / max) for one 16-bit half, in floats that hold every product
// exactly, a quarter of the byte vector at a time. With the reciprocal good to 2^-11 the
// estimated quotient (at most 255) is off by less than one either way, and the remainder
// test puts that right.
HWY_INLINE V16 saturation_levels(V16 range, V16 max) {
  const D16 d16;
  const hn::Half<D16> dh16;
  const hn::Rebind<std::int32_t, decltype(dh16)> d32;
  const hn::Rebind<float, decltype(dh16)> df;
  const auto quarter = [&](auto range_q, auto max_q) {
    const auto n = hn::ConvertTo(df, hn::PromoteTo(d32, range_q));
    const auto m = hn::ConvertTo(df, hn::PromoteTo(d32, max_q));
#if HWY_ARCH_X86
    // rcpps and its wider forms are good to 1.5 * 2^-12.
    const auto inv = hn::ApproximateReciprocal(m);
#else
    // Other estimates may be as coarse as 2^-8: refine once.
    auto inv = hn::ApproximateReciprocal(m);
    inv = hn::Mul(inv, hn::NegMulAdd(m, inv, hn::Set(df, 2.0f)));
#endif
    const auto numerator = hn::Mul(n, hn::Set(df, 255.0f));
    auto quotient = hn::Trunc(hn::Mul(numerator, inv));
    const auto remainder = hn::NegMulAdd(quotient, m, numerator);
    quotient = hn::Add(quotient, hn::IfThenElseZero(hn::Ge(remainder, m), hn::Set(df, 1.0f)));
    quotient =
        hn::Sub(quotient, hn::IfThenElseZero(hn::Lt(remainder, hn::Zero(df)), hn::Set(df, 1.0f)));
    return hn::DemoteTo(dh16, hn::ConvertTo(d32, quotient));
  };
  return hn::Combine(d16, quarter(hn::UpperHalf(dh16, range), hn::UpperHalf(dh16, max)),
                     quarter(hn::LowerHalf(dh16, range), hn::LowerHalf(dh16, max)));
}

void SaturationSpan(std::uint8_t* p, int pixels) {
  for_each_vector(DF8(), p, pixels, [](std::uint8_t* q, std::size_t) {
    const DF8 df8;
    const D8 d8;
    VF8 b8, g8, r8;
    hn::LoadInterleaved3(df8, q, b8, g8, r8);
    const VF8 max8 = hn::Max(hn::Max(r8, g8), b8);
    const VF8 range8 = hn::Sub(max8, hn::Min(hn::Min(r8, g8), b8));
    // Black has range 0, so any non-zero divisor gives its grey of 0.
    const VF8 divisor8 = hn::Max(max8, hn::Set(df8, 1));
    const V16 lower = saturation_levels(widen<false>(range8), widen<false>(divisor8));
    const V16 upper = saturation_levels(widen<true>(range8), widen<true>(divisor8));
    const VF8 out = hn::Combine(df8, hn::DemoteTo(d8, upper), hn::DemoteTo(d8, lower));
    hn::StoreInterleaved3(out, out, out, df8, q);
    return std::int64_t{0};
  });
}

void LightnessSpan(std::uint8_t* p, int pixels) {
  for_each_vector(DF8(), p, pixels, [](std::uint8_t* q, std::size_t) {
    const DF8 df8;
    const D8 d8;
    const DU16 du16;
    VF8 b8, g8, r8;
    hn::LoadInterleaved3(df8, q, b8, g8, r8);
    const auto level = [&](auto upper) {
      constexpr bool kUpper = decltype(upper)::value;
      const auto weighted = [&](VF8 c, std::uint16_t w) {
        return hn::Mul(hn::BitCast(du16, widen<kUpper>(c)), hn::Set(du16, w));
      };
      const auto sum = hn::Add(hn::Add(weighted(r8, 30), weighted(g8, 59)), weighted(b8, 11));
      const auto grey = hn::ShiftRight<kDiv100Shift>(hn::MulHigh(sum, hn::Set(du16, kDiv100Mul)));
      return hn::DemoteTo(d8, hn::BitCast(D16(), grey));
    };
    const VF8 out = hn::Combine(df8, level(std::true_type{}), level(std::false_type{}));
    hn::StoreInterleaved3(out, out, out, df8, q);
    return std::int64_t{0};
  });
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace chromvale::views::detail::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace chromvale::views::detail {
namespace simd {
HWY_EXPORT(SaturationSpan);
HWY_EXPORT(LightnessSpan);
}  // namespace simd

void saturation_span_simd(std::uint8_t* p, int pixels) {
  HWY_DYNAMIC_DISPATCH(simd::SaturationSpan)(p, pixels);
}
void lightness_span_simd(std::uint8_t* p, int pixels) {
  HWY_DYNAMIC_DISPATCH(simd::LightnessSpan)(p, pixels);
}

}  // namespace chromvale::views::detail
#endif  // HWY_ONCE
