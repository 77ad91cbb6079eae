// Vector row kernels for the passes, compiled once per instruction set and chosen at run
// time (SSSE3, SSE4, AVX2, AVX-512, NEON, ...), so the program runs on any x86-64.
//
// No pixel divides. Every threshold of the hue classes is an exact integer inequality:
//   - hue: the extended result always truncates to floor(diff * 60 / range + offset), so
//     hue >= T exactly when diff * 60 >= (T - offset) * range;
//   - saturation: trunc(range / max * 100) is floor(range * 100 / max) except at 53 and
//     59, far from the thresholds, so saturation >= T exactly when range * 100 >= T * max;
//   - luma >= L exactly when the 2^56-scaled sum reaches L << 56. A 16-bit estimate from
//     below settles every lane but those within a few 1/256 of L; a vector holding such a
//     lane is retried with a 32-bit estimate, which leaves only four colours of the whole
//     cube unsettled, and a vector still holding one goes to the plain kernel, which uses
//     the exact 64-bit sum. So a flat area just at a threshold does not slow a pass down.
// The saturation view's grey is floor(range * 255 / max) for every pair, found with a
// float reciprocal and made exact by one integer correction. simd_kernels_exact() checks
// the facts above against the tables once; the exhaustive tests check every colour.
//
// The class counts of the batch companion sort each pixel with the same tests the hue
// views use, read only, and count the class slots of a vector in one byte counter per
// lane and slot.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "chromvale/colour.h"
#include "chromvale/pass_tables.h"
#include "chromvale/views.h"
#include "pass_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "passes_simd.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#ifndef CHROMVALE_PASSES_SIMD_CONSTANTS
#define CHROMVALE_PASSES_SIMD_CONSTANTS
namespace chromvale::views::detail::simd {

// Luma estimate: each 2^56-scaled weight cut down to 16 bits (w = W >> 40), so that
// mulhi(c << 8, w) = floor(c * w / 256) and the sum A of the three is at most
// V = 256 * exact luma. V - A stays below 3 (the three floors) plus 255 times the cut-off
// parts, so A >= 256 L proves luma >= L and A <= 256 L - kLumaMargin proves luma < L.
inline constexpr std::uint16_t kLumaR16 = static_cast<std::uint16_t>(colour::kLumaR56 >> 40);
inline constexpr std::uint16_t kLumaG16 = static_cast<std::uint16_t>(colour::kLumaG56 >> 40);
inline constexpr std::uint16_t kLumaB16 = static_cast<std::uint16_t>(colour::kLumaB56 >> 40);
inline constexpr std::uint64_t kCutOff = (colour::kLumaR56 & ((std::uint64_t{1} << 40) - 1)) +
                                         (colour::kLumaG56 & ((std::uint64_t{1} << 40) - 1)) +
                                         (colour::kLumaB56 & ((std::uint64_t{1} << 40) - 1));
inline constexpr int kLumaMargin =
    3 + static_cast<int>((255 * kCutOff + (std::uint64_t{1} << 48) - 1) >> 48);
static_assert(kLumaMargin <= 8, "the luma estimate should leave only a narrow band unsettled");
// The largest A, 255 * 256 * (sum of the weights), must stay a 16-bit value.
static_assert(255u * 256u * (std::uint64_t{kLumaR16} + kLumaG16 + kLumaB16) / 65536u < 65536u);

// The retry: weights cut to w = W >> 32, so that the exact products sum to B <= 2^24 * luma
// with 2^24 * luma - B at most 255 times the cut-off parts; B >= L << 24 proves luma >= L
// and B <= (L << 24) - kLumaMargin32 proves luma < L.
inline constexpr std::uint32_t kLumaR32 = static_cast<std::uint32_t>(colour::kLumaR56 >> 32);
inline constexpr std::uint32_t kLumaG32 = static_cast<std::uint32_t>(colour::kLumaG56 >> 32);
inline constexpr std::uint32_t kLumaB32 = static_cast<std::uint32_t>(colour::kLumaB56 >> 32);
inline constexpr std::uint64_t kCutOff32 = (colour::kLumaR56 & 0xFFFFFFFFu) +
                                           (colour::kLumaG56 & 0xFFFFFFFFu) +
                                           (colour::kLumaB56 & 0xFFFFFFFFu);
inline constexpr std::uint32_t kLumaMargin32 =
    static_cast<std::uint32_t>((255 * kCutOff32) >> 32) + 1;
static_assert(255 * (std::uint64_t{kLumaR32} + kLumaG32 + kLumaB32) < (std::uint64_t{1} << 32));
static_assert((std::uint64_t{colour::kWhiteMinFirst} << 24) < (std::uint64_t{1} << 32));

// Lightness (R*30 + G*59 + B*11) / 100 for sums up to 25,500 as mulhi(sum, 41944) >> 6.
inline constexpr std::uint16_t kDiv100Mul = 41944;
inline constexpr int kDiv100Shift = 6;
constexpr bool div100_exact() {
  for (std::uint32_t x = 0; x <= 25500; ++x) {
    if (((x * kDiv100Mul) >> (16 + kDiv100Shift)) != x / 100) return false;
  }
  return true;
}
static_assert(div100_exact());

// Hue sectors by the formula that applies: 0 red with G >= B (hue 0..60), 1 red with
// G < B (300..360), 2 green (60..180), 3 blue (180..300). Inside a sector at most three
// class boundaries T = 18 + 36k fall; each column holds T - offset for one of them, 61
// where the sector has no third one (never reached, as |diff| <= range).
alignas(16) inline constexpr std::int8_t kBound1[16] = {18, -54, -30, -42};
alignas(16) inline constexpr std::int8_t kBound2[16] = {54, -18, 6, -6};
alignas(16) inline constexpr std::int8_t kBound3[16] = {61, 61, 42, 30};
// Class number below the sector's first boundary, plus 2 (see hue_class below), and the
// step at the second boundary: 342 wraps purple-red (10) round to red (1).
alignas(16) inline constexpr std::int8_t kClassBase2[16] = {1 + 2, 9 + 2, 3 + 2, 6 + 2};
alignas(16) inline constexpr std::int8_t kStep2[16] = {1, -9, 1, 1};

enum class HueMode { GreyCode, HueClass, White };

}  // namespace chromvale::views::detail::simd
#endif  // CHROMVALE_PASSES_SIMD_CONSTANTS

HWY_BEFORE_NAMESPACE();
namespace chromvale::views::detail::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

// One lane gains nothing over the plain kernels.
std::int64_t HueSpan(std::uint8_t* p, int pixels, int n) {
  return hue_span_scalar(p, pixels, n);
}
void SaturationSpan(std::uint8_t* p, int pixels) {
  saturation_span_scalar(p, pixels);
}
void LightnessSpan(std::uint8_t* p, int pixels) {
  lightness_span_scalar(p, pixels);
}
void ClassCountSpan(const std::uint8_t* p, int pixels, std::int64_t* counts, const HueKeys* keys) {
  class_count_span_scalar(p, pixels, counts, keys);
}

#else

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
HWY_NOINLINE LumaTest wide_luma_at_least(V16 r, V16 g, V16 b, int luma) {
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
  const VF8 sector = hn::IfThenElse(
      is_green, hn::Set(d8, 2),
      hn::IfThenElse(is_blue, hn::Set(d8, 3), hn::IfThenElseZero(negative, hn::Set(d8, 1))));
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

// One whole byte vector of pixels, worked in two halves of 16-bit lanes.
template <HueMode mode>
HWY_INLINE std::int64_t hue_vector(std::uint8_t* HWY_RESTRICT p, std::size_t valid, int n) {
  const DF8 df8;
  const D8 d8;
  const D16 d16;
  VF8 b8, g8, r8;
  hn::LoadInterleaved3(df8, p, b8, g8, r8);

  constexpr int kLuma = mode == HueMode::GreyCode ? colour::kGreyCodeMaxDarkLuma + 1
                        : mode == HueMode::White  ? colour::kWhiteMinFirst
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

  const std::size_t half_lanes = hn::Lanes(d16);
  std::int64_t count = 0;
  const auto half = [&](auto upper, const LumaTest& luma) {
    constexpr bool kUpper = decltype(upper)::value;
    const V16 max = widen<kUpper>(max8);
    const V16 range = widen<kUpper>(range8);
    const V16 range100 = hn::Mul(range, hn::Set(d16, 100));
    V16 code;
    hn::Mask<D16> member;
    if constexpr (mode == HueMode::White) {
      member = white(range100, max, luma);
      code = hn::IfThenElseZero(member, hn::Set(d16, 255));
    } else {
      // The grey code's "not greyish" is the membership minimum; its "not dark" threshold
      // is what luma was tested against.
      static_assert(colour::kGreyCodeMaxGreySaturation + 1 == colour::kMemberMinSaturation);
      const auto is_coloured = coloured(range100, max, luma);
      const V16 cls = hue_class<kUpper>(sector, range);
      if constexpr (mode == HueMode::GreyCode) {
        // 60 for class 1 up to 240 for class 10.
        const V16 grey = hn::Add(hn::Mul(cls, hn::Set(d16, colour::kGreyCodeStep)),
                                 hn::Set(d16, colour::kGreyCodeRed - colour::kGreyCodeStep));
        code = hn::IfThenElseZero(is_coloured, grey);
      } else {
        member = hn::And(is_coloured, hn::Eq(cls, hn::Set(d16, static_cast<std::int16_t>(n))));
        code = hn::IfThenElseZero(member, hn::Set(d16, 255));
      }
    }
    if constexpr (mode != HueMode::GreyCode) {
      // Only the lanes of real pixels count; a partial vector's others are padding.
      const std::size_t first = kUpper ? half_lanes : 0;
      const std::size_t real = valid > first ? std::min(valid - first, half_lanes) : 0;
      count +=
          static_cast<std::int64_t>(hn::CountTrue(d16, hn::And(member, hn::FirstN(d16, real))));
    }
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
  if (n == colour::kAllClasses) return hue_span<HueMode::GreyCode>(p, pixels, n);
  if (n == colour::kWhiteClass) return hue_span<HueMode::White>(p, pixels, n);
  return hue_span<HueMode::HueClass>(p, pixels, n);
}

// A whole vector of hue keys fits in the room past a span's pixels.
static_assert(HWY_MAX_BYTES <= kKeySlack);

// One byte counter per lane for each class slot but the first (whose count is what the
// others leave over), emptied into 64-bit totals before a counter can wrap.
class SlotCounters {
 public:
  static constexpr int kCounted = kClassSlots - 1;

  SlotCounters() { std::memset(bytes_, 0, sizeof bytes_); }

  HWY_INLINE void add(VF8 slots, std::int64_t* counts) {
    const DF8 d8;
    for (int k = 1; k <= kCounted; ++k) {
      std::uint8_t* counter = bytes_ + (k - 1) * HWY_MAX_BYTES;
      const auto hit =
          hn::VecFromMask(d8, hn::Eq(slots, hn::Set(d8, static_cast<std::uint8_t>(k))));
      hn::Store(hn::Sub(hn::Load(d8, counter), hit), d8, counter);  // a hit is 0xFF
    }
    if (++rounds_ == 255) flush(counts);
  }

  void flush(std::int64_t* counts) {
    const DF8 d8;
    const hn::Repartition<std::uint64_t, DF8> d64;
    for (int k = 1; k <= kCounted; ++k) {
      std::uint8_t* counter = bytes_ + (k - 1) * HWY_MAX_BYTES;
      counts[k] += static_cast<std::int64_t>(
          hn::GetLane(hn::SumOfLanes(d64, hn::SumsOf8(hn::Load(d8, counter)))));
      hn::Store(hn::Zero(d8), d8, counter);
    }
    rounds_ = 0;
  }

 private:
  HWY_ALIGN std::uint8_t bytes_[kCounted * HWY_MAX_BYTES];
  int rounds_ = 0;
};

// The class slot of every pixel of one whole byte vector: 0 none, 1..10 the hue class,
// 11 white. With keys, also each pixel's hue formula (3 for a pixel of no hue class) and
// its table index. False when a luma could not be settled; the caller then sorts those
// pixels with the plain code.
HWY_INLINE bool class_vector(const std::uint8_t* HWY_RESTRICT p, VF8& slots, std::uint8_t* formula,
                             std::uint16_t* index) {
  const DF8 df8;
  const D8 d8;
  const D16 d16;
  const DU16 du16;
  VF8 b8, g8, r8;
  hn::LoadInterleaved3(df8, p, b8, g8, r8);

  static_assert(colour::kWhiteMinFirst >= colour::kMemberMinLuma,
                "white's own luma minimum covers the membership one");
  const LumaEstimate est_lo = luma_half<false>(r8, g8, b8);
  const LumaEstimate est_hi = luma_half<true>(r8, g8, b8);
  const LumaTest member_lo = luma_at_least(est_lo, colour::kMemberMinLuma);
  const LumaTest member_hi = luma_at_least(est_hi, colour::kMemberMinLuma);
  const LumaTest white_lo = luma_at_least(est_lo, colour::kWhiteMinFirst);
  const LumaTest white_hi = luma_at_least(est_hi, colour::kWhiteMinFirst);
  const auto unsettled = hn::Or(hn::Or(member_lo.unsettled, member_hi.unsettled),
                                hn::Or(white_lo.unsettled, white_hi.unsettled));
  if (HWY_UNLIKELY(!hn::AllFalse(d16, unsettled))) return false;

  const VF8 max8 = hn::Max(hn::Max(r8, g8), b8);
  const VF8 range8 = hn::Sub(max8, hn::Min(hn::Min(r8, g8), b8));
  const HueSector sector = hue_sector(r8, g8, b8, max8);

  const auto half = [&](auto upper, const LumaTest& member_luma, const LumaTest& white_luma) {
    constexpr bool kUpper = decltype(upper)::value;
    const V16 max = widen<kUpper>(max8);
    const V16 range = widen<kUpper>(range8);
    const V16 range100 = hn::Mul(range, hn::Set(d16, 100));
    const auto is_coloured = coloured(range100, max, member_luma);
    const V16 slot = hn::IfThenElse(
        is_coloured, hue_class<kUpper>(sector, range),
        hn::IfThenElseZero(white(range100, max, white_luma), hn::Set(d16, colour::kWhiteClass)));
    if (index != nullptr) {
      // range * range + range + diff, at most 65,535: exact in unsigned 16-bit lanes.
      const V16 diff = hn::Sub(widen<kUpper>(sector.hi), widen<kUpper>(sector.lo));
      const V16 at = hn::Add(hn::Mul(range, hn::Add(range, hn::Set(d16, 1))), diff);
      hn::StoreU(hn::BitCast(du16, hn::IfThenElseZero(is_coloured, at)), du16,
                 index + (kUpper ? hn::Lanes(d16) : 0));
    }
    return hn::DemoteTo(d8, slot);
  };
  slots = hn::Combine(df8, half(std::true_type{}, member_hi, white_hi),
                      half(std::false_type{}, member_lo, white_lo));
  if (formula != nullptr) {
    // Sectors 0 and 1 both take the red formula; green is formula 1, blue 2.
    const VF8 f = hn::SaturatedSub(sector.sector, hn::Set(df8, 1));
    const auto hue_class_lane =
        hn::Lt(hn::Sub(slots, hn::Set(df8, 1)), hn::Set(df8, colour::kLastHueClass));
    hn::StoreU(hn::IfThenElse(hue_class_lane, f, hn::Set(df8, kNoHueFormula)), df8, formula);
  }
  return true;
}

void ClassCountSpan(const std::uint8_t* HWY_RESTRICT p, int pixels, std::int64_t* counts,
                    const HueKeys* keys) {
  const DF8 df8;
  const std::size_t lanes = hn::Lanes(df8);
  const auto total = static_cast<std::size_t>(pixels);
  std::int64_t local[kClassSlots] = {};
  SlotCounters counters;
  const auto one = [&](const std::uint8_t* q, std::size_t x, std::size_t valid) {
    std::uint8_t* formula = keys != nullptr ? keys->formula + x : nullptr;
    std::uint16_t* index = keys != nullptr ? keys->index + x : nullptr;
    VF8 slots;
    if (HWY_UNLIKELY(!class_vector(q, slots, formula, index))) {
      const HueKeys rest{formula, index};
      class_count_span_scalar(q, static_cast<int>(valid), local, keys != nullptr ? &rest : nullptr);
      return;
    }
    // A partial vector's padding lanes count as no class.
    if (valid < lanes) slots = hn::IfThenElseZero(hn::FirstN(df8, valid), slots);
    counters.add(slots, local);
  };
  std::size_t x = 0;
  for (; x + lanes <= total; x += lanes) one(p + 3 * x, x, lanes);
  if (x < total) {
    // The last, partial vector from a copy, so that no byte beyond the row is read.
    HWY_ALIGN std::uint8_t buffer[3 * HWY_MAX_BYTES] = {};
    std::memcpy(buffer, p + 3 * x, 3 * (total - x));
    one(buffer, x, total - x);
  }
  counters.flush(local);
  std::int64_t taken = 0;
  for (int k = 1; k < kClassSlots; ++k) taken += local[k];
  local[0] = pixels - taken;
  for (int k = 0; k < kClassSlots; ++k) counts[k] += local[k];
}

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

HWY_EXPORT(HueSpan);
HWY_EXPORT(SaturationSpan);
HWY_EXPORT(LightnessSpan);
HWY_EXPORT(ClassCountSpan);

// A pixel whose largest channel is 255 and whose hue goes through the given formula
// (0 red, 1 green, 2 blue) with the given range and difference; false when that formula
// cannot be reached with them (a tie would hand the pixel to an earlier formula).
bool pixel_for(int formula, int range, int diff, int* r, int* g, int* b) {
  const int mn = 255 - range;
  const int up = diff >= 0 ? mn + diff : mn;  // the channel diff counts positively
  const int down = diff >= 0 ? mn : mn - diff;
  switch (formula) {
    case 1:  // green: diff = B - R
      *g = 255, *b = up, *r = down;
      return true;
    case 2:  // blue: diff = R - G, and G must stay below the maximum
      if (down == 255) return false;
      *b = 255, *r = up, *g = down;
      return true;
    default:  // red: diff = G - B, both below the maximum
      if (up == 255 || down == 255) return false;
      *r = 255, *g = up, *b = down;
      return true;
  }
}

bool facts_hold() {
  const colour::PassTables& tables = colour::PassTables::get();
  // Hue exactly on a class boundary T must truncate to T, not fall a hair below it.
  struct Sector {
    int formula, offset;
    bool negative;  // the red formula adds 360 for G < B
  };
  constexpr Sector kSectors[4] = {{0, 0, false}, {0, 360, true}, {1, 120, false}, {2, 240, false}};
  for (int k = 0; k < 10; ++k) {
    const int t = colour::kFirstBandStart + colour::kBandWidth * k;
    for (const Sector& sector : kSectors) {
      for (int range = 1; range < 256; ++range) {
        const int num = (t - sector.offset) * range;
        if (num % 60 != 0) continue;
        const int diff = num / 60;
        if (diff < -range || diff > range) continue;
        if (sector.formula == 0 && (diff < 0) != sector.negative) continue;
        int r = 0, g = 0, b = 0;
        if (pixel_for(sector.formula, range, diff, &r, &g, &b) && tables.hue(r, g, b) != t) {
          return false;
        }
      }
    }
  }
  // Saturation exactly on a threshold must not fall below it either.
  for (const int t : {colour::kWhiteMaxSaturation + 1, colour::kMemberMinSaturation}) {
    for (int max = 1; max < 256; ++max) {
      if (t * max % 100 == 0 && tables.saturation(max, max - t * max / 100) != t) return false;
    }
  }
  // The saturation view's grey is the floor of the exact quotient, whole ones included.
  for (int max = 1; max < 256; ++max) {
    for (int range = 0; range <= max; ++range) {
      if (range * 255 % max == 0 &&
          saturation_grey(max, max - range, max - range) != range * 255 / max) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace simd

std::int64_t hue_span_simd(std::uint8_t* p, int pixels, int class_number) {
  return HWY_DYNAMIC_DISPATCH(simd::HueSpan)(p, pixels, class_number);
}
void saturation_span_simd(std::uint8_t* p, int pixels) {
  HWY_DYNAMIC_DISPATCH(simd::SaturationSpan)(p, pixels);
}
void lightness_span_simd(std::uint8_t* p, int pixels) {
  HWY_DYNAMIC_DISPATCH(simd::LightnessSpan)(p, pixels);
}

void class_count_span_simd(const std::uint8_t* p, int pixels, std::int64_t* counts,
                           const HueKeys* keys) {
  HWY_DYNAMIC_DISPATCH(simd::ClassCountSpan)(p, pixels, counts, keys);
}

bool simd_kernels_exact() {
  static const bool exact = simd::facts_hold();
  return exact;
}

}  // namespace chromvale::views::detail
#endif  // HWY_ONCE
