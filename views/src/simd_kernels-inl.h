// SPDX-License-Identifier: MIT
// Per-target helpers of the vector kernels, shared by the hue views' kernel and the class
// counts' kernel: the vector types, the walk over a row in whole vectors, the exact luma
// tests, each half's range and the exact saturation tests on it, and each lane's hue
// class from its sector. Included once per instruction set by each kernel file, after
// hwy/foreach_target.h, so it has no ordinary include guard but Highway's per-target one.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd_tables.h"

// Per-target include guard
#if defined(CHROMVALE_VIEWS_SIMD_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CHROMVALE_VIEWS_SIMD_KERNELS_INL_H_
#undef CHROMVALE_VIEWS_SIMD_KERNELS_INL_H_
#else
#define CHROMVALE_VIEWS_SIMD_KERNELS_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace chromvale::views::detail::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One lane gains nothing over the plain kernels, which the kernel files call instead.
#if HWY_TARGET != HWY_SCALAR

using D16 = hn::ScalableTag<std::int16_t>;
using DU16 = hn::RebindToUnsigned<D16>;
using D8 = hn::Rebind<std::uint8_t, D16>;
using DI8 = hn::Rebind<std::int8_t, D16>;
using V16 = hn::Vec<D16>;
using V8 = hn::Vec<D8>;

// A whole vector of bytes, twice the lanes of D16 (and of D8, its half).
using DF8 = hn::Repartition<std::uint8_t, D16>;
using VF8 = hn::Vec<DF8>;

// Runs chunk(q, valid) over the row in vectors of Lanes(dp) pixels. The last, partial
// vector is copied to a buffer first, so no byte beyond the row's pixels is read or
// written. Returns the sum of what the chunks return.
template <class DPixels, class Chunk>
HWY_INLINE std::int64_t for_each_vector(DPixels dp, std::uint8_t* HWY_RESTRICT p, int pixels,
                                        const Chunk& chunk) {
  const std::size_t lanes = hn::Lanes(dp);
  const auto total = static_cast<std::size_t>(pixels);
  std::int64_t sum = 0;
  std::size_t x = 0;
  for (; x + lanes <= total; x += lanes) sum += chunk(p + 3 * x, lanes);
  if (x < total) {
    const std::size_t rest = total - x;
    HWY_ALIGN std::uint8_t buffer[3 * HWY_MAX_BYTES] = {};
    std::memcpy(buffer, p + 3 * x, 3 * rest);
    sum += chunk(buffer, rest);
    std::memcpy(p + 3 * x, buffer, 3 * rest);
  }
  return sum;
}

// luma >= L for each lane, and the lanes the estimate cannot settle.
struct LumaTest {
  hn::Mask<D16> at_least;
  hn::Mask<D16> unsettled;
};

// The same test with the 32-bit estimate, half a vector at a time.
inline HWY_NOINLINE LumaTest wide_luma_at_least(V16 r, V16 g, V16 b, int luma) {
  const D16 d16;
  const hn::Half<D16> dh16;
  const hn::Rebind<std::int32_t, decltype(dh16)> di32;
  const hn::Rebind<std::uint32_t, decltype(dh16)> du32;
  const auto threshold = static_cast<std::uint32_t>(luma) << 24;
  struct Halves {
    hn::Vec<decltype(dh16)> at_least, unsettled;  // -1 where true
  };
  const auto half = [&](auto rh, auto gh, auto bh) {
    const auto scaled = [&](auto c, std::uint32_t w) {
      return hn::Mul(hn::BitCast(du32, hn::PromoteTo(di32, c)), hn::Set(du32, w));
    };
    const auto estimate =
        hn::Add(hn::Add(scaled(rh, kLumaR32), scaled(gh, kLumaG32)), scaled(bh, kLumaB32));
    const auto ge = [&](std::uint32_t t) {
      return hn::Eq(hn::Max(estimate, hn::Set(du32, t)), estimate);
    };
    const auto at_least = ge(threshold);
    const auto unsettled = hn::AndNot(at_least, ge(threshold - kLumaMargin32 + 1));
    const auto narrow = [&](auto mask) {
      return hn::DemoteTo(dh16, hn::BitCast(di32, hn::VecFromMask(du32, mask)));
    };
    return Halves{narrow(at_least), narrow(unsettled)};
  };
  const Halves lo = half(hn::LowerHalf(dh16, r), hn::LowerHalf(dh16, g), hn::LowerHalf(dh16, b));
  const Halves hi = half(hn::UpperHalf(dh16, r), hn::UpperHalf(dh16, g), hn::UpperHalf(dh16, b));
  return {hn::MaskFromVec(hn::Combine(d16, hi.at_least, lo.at_least)),
          hn::MaskFromVec(hn::Combine(d16, hi.unsettled, lo.unsettled))};
}

// The channels of one half and their 16-bit luma estimate, which any number of
// thresholds can then be tested against.
struct LumaEstimate {
  V16 r, g, b;
  hn::Vec<DU16> estimate;
};

HWY_INLINE LumaEstimate luma_estimate(V16 r, V16 g, V16 b) {
  const DU16 du16;
  const auto scaled = [&](V16 c, std::uint16_t w) {
    return hn::MulHigh(hn::BitCast(du16, hn::ShiftLeft<8>(c)), hn::Set(du16, w));
  };
  return {r, g, b, hn::Add(hn::Add(scaled(r, kLumaR16), scaled(g, kLumaG16)), scaled(b, kLumaB16))};
}

HWY_INLINE LumaTest luma_at_least(const LumaEstimate& e, int luma) {
  const D16 d16;
  const DU16 du16;
  const auto& estimate = e.estimate;
  const auto ge = [&](int threshold) {
    const auto t = hn::Set(du16, static_cast<std::uint16_t>(threshold));
    return hn::RebindMask(d16, hn::Eq(hn::Max(estimate, t), estimate));
  };
  const auto at_least = ge(256 * luma);
  const auto unsettled = hn::AndNot(at_least, ge(256 * luma - kLumaMargin + 1));
  if (HWY_LIKELY(hn::AllFalse(d16, unsettled))) return {at_least, unsettled};
  return wide_luma_at_least(e.r, e.g, e.b, luma);
}

// The lower or upper half of a whole byte vector, widened to 16-bit lanes, unsigned or
// signed.
template <bool kUpper>
HWY_INLINE V16 widen(VF8 v) {
  const D8 d8;
  return hn::PromoteTo(D16(), kUpper ? hn::UpperHalf(d8, v) : hn::LowerHalf(d8, v));
}
template <bool kUpper>
HWY_INLINE V16 widen_signed(VF8 v) {
  const DI8 di8;
  const auto s = hn::BitCast(hn::Repartition<std::int8_t, D16>(), v);
  return hn::PromoteTo(D16(), kUpper ? hn::UpperHalf(di8, s) : hn::LowerHalf(di8, s));
}

template <bool kUpper>
HWY_INLINE LumaEstimate luma_half(VF8 r8, VF8 g8, VF8 b8) {
  return luma_estimate(widen<kUpper>(r8), widen<kUpper>(g8), widen<kUpper>(b8));
}

// The largest channel and the range of one half in 16-bit lanes, with range * 100 for the
// saturation tests.
struct HalfRange {
  V16 max, range, range100;
};

template <bool kUpper>
HWY_INLINE HalfRange half_range(VF8 max8, VF8 range8) {
  const V16 range = widen<kUpper>(range8);
  return {widen<kUpper>(max8), range, hn::Mul(range, hn::Set(D16(), 100))};
}

// saturation < t, exactly, from range * 100 and the largest channel.
HWY_INLINE hn::Mask<D16> saturation_below(V16 range100, V16 max, int t) {
  return hn::Lt(range100, hn::Mul(max, hn::Set(D16(), static_cast<std::int16_t>(t))));
}

// Lanes that may belong to a hue class: saturation and luma at least the membership
// minimums. Their class is then the one hue_class gives.
HWY_INLINE hn::Mask<D16> coloured(V16 range100, V16 max, const LumaTest& member_luma) {
  return hn::AndNot(saturation_below(range100, max, colour::kMemberMinSaturation),
                    member_luma.at_least);
}

// Lanes of the white class: bright enough and nearly grey.
HWY_INLINE hn::Mask<D16> white(V16 range100, V16 max, const LumaTest& white_luma) {
  return hn::And(white_luma.at_least,
                 saturation_below(range100, max, colour::kWhiteMaxSaturation + 1));
}

HWY_INLINE VF8 lookup(const std::int8_t* table, VF8 index) {
  const DF8 d8;
  return hn::TableLookupBytes(hn::LoadDup128(d8, reinterpret_cast<const std::uint8_t*>(table)),
                              index);
}

// What the class of a lane depends on besides its range, in bytes: the two channels whose
// difference the hue formula takes, and the sector's boundaries, base and step.
struct HueSector {
  VF8 sector, hi, lo, bound1, bound2, bound3, base, step2;
};

HWY_INLINE HueSector hue_sector(VF8 r8, VF8 g8, VF8 b8, VF8 max8) {
  const DF8 d8;
  const auto is_green = hn::Eq(max8, g8);
  const auto is_blue = hn::AndNot(is_green, hn::Eq(max8, b8));
  // diff = hi - lo: B - R for green, R - G for blue, G - B for red.
  const VF8 hi = hn::IfThenElse(is_green, b8, hn::IfThenElse(is_blue, r8, g8));
  const VF8 lo = hn::IfThenElse(is_green, r8, hn::IfThenElse(is_blue, g8, b8));
  const auto negative = hn::Not(hn::Eq(hn::Max(hi, lo), hi));
  const VF8 sector =
      hn::IfThenElse(is_green, hn::Set(d8, kGreenSector),
                     hn::IfThenElse(is_blue, hn::Set(d8, kBlueSector),
                                    hn::IfThenElseZero(negative, hn::Set(d8, kRedFalling))));
  return {sector,
          hi,
          lo,
          lookup(kBound1, sector),
          lookup(kBound2, sector),
          lookup(kBound3, sector),
          lookup(kClassBase2, sector),
          lookup(kStep2, sector)};
}

// Class number 1..10 of every lane of one half from its sector and the exact boundary
// tests. Lanes of grey pixels get some class; the saturation test rejects them.
template <bool kUpper>
HWY_INLINE V16 hue_class(const HueSector& s, V16 range) {
  const D16 d16;
  const V16 diff60 = hn::Mul(hn::Sub(widen<kUpper>(s.hi), widen<kUpper>(s.lo)), hn::Set(d16, 60));
  // below_k: hue < T_k, that is diff * 60 < (T_k - offset) * range.
  const auto below = [&](VF8 bound) {
    return hn::Lt(diff60, hn::Mul(widen_signed<kUpper>(bound), range));
  };
  const auto below1 = below(s.bound1);
  const auto below2 = below(s.bound2);
  const auto below3 = below(s.bound3);
  // base + [passed 1] + [passed 2] * step + [passed 3], each mask counting -1 when below.
  V16 cls = widen_signed<kUpper>(s.base);
  cls = hn::Add(cls, hn::VecFromMask(d16, below1));
  cls = hn::Add(cls, hn::VecFromMask(d16, below3));
  return hn::Add(cls, hn::IfThenZeroElse(below2, widen_signed<kUpper>(s.step2)));
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace chromvale::views::detail::simd
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
