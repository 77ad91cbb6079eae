// SPDX-License-Identifier: MIT
// Per-target helpers of the vector kernels, shared by the hue views' kernel, the class
// counts' kernel and the grey views' kernel: the vector types, the walk over a row in
// whole vectors, the byte-pair arithmetic the exact tests rest on, the luma, saturation
// and hue class tests of a whole vector of pixels, and the store of one grey byte per
// pixel. Included once per instruction set by each kernel file, after
// hwy/foreach_target.h, so it has no ordinary include guard but Highway's per-target one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "chromvale/pixel_rows.h"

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
using V16 = hn::Vec<D16>;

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

// ---- Constants ---------------------------------------------------------------------------
// A vector of one value, loaded from memory. Short of registers, GCC rebuilds a constant
// vector from an immediate in every iteration of a loop (a move, a transfer and a
// broadcast: a fifth of a hue kernel's instructions); a load through a pointer it cannot
// see into is one memory operand instead.
template <typename T, T kValue>
struct Splat {
  alignas(64) static constexpr std::array<T, HWY_MAX_BYTES / sizeof(T)> kLanes = [] {
    std::array<T, HWY_MAX_BYTES / sizeof(T)> lanes{};
    lanes.fill(kValue);
    return lanes;
  }();
};

template <auto kValue, class D>
HWY_INLINE hn::Vec<D> splat(D d) {
  using T = hn::TFromD<D>;
  const T* lanes = Splat<T, static_cast<T>(kValue)>::kLanes.data();
#if HWY_COMPILER_GCC
  asm("" : "+r"(lanes));
#endif
  return hn::Load(d, lanes);
}

// The lower or upper half of a whole byte vector, widened to 16-bit lanes.
template <bool kUpper>
HWY_INLINE V16 widen(VF8 v) {
  const D8 d8;
  return hn::PromoteTo(D16(), kUpper ? hn::UpperHalf(d8, v) : hn::LowerHalf(d8, v));
}

// ---- Byte pairs ------------------------------------------------------------------------
// The hue classes are settled on whole byte vectors; only the few products need 16 bits.
// For them the bytes of two vectors are zipped into pairs, block by block (ZipLower and
// ZipUpper), each pair is multiplied and added in one step, and the two sets of 16-bit
// results are narrowed back with signed saturation, which restores the pixel order and
// keeps every sign.
using DS8 = hn::Repartition<std::int8_t, DF8>;
using VS8 = hn::Vec<DS8>;
using MS8 = hn::Mask<DS8>;
using DP16 = hn::Repartition<std::int16_t, DF8>;
using DPU16 = hn::RebindToUnsigned<DP16>;
using VP16 = hn::Vec<DP16>;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
// One instruction each on x86 from SSSE3 on, which Highway does not name.
//
// a.even * w.even + a.odd * w.odd for each 16-bit lane, the bytes of a unsigned and those
// of w signed; the callers' sums stay within 16 bits, where no form saturates.
HWY_INLINE hn::Vec128<std::int16_t> mul_pairs(hn::Vec128<std::uint8_t> a,
                                              hn::Vec128<std::int8_t> w) {
  return hn::Vec128<std::int16_t>{_mm_maddubs_epi16(a.raw, w.raw)};
}
// The signed-saturating pack of two sets of 16-bit lanes, block by block: the inverse of
// ZipLower and ZipUpper.
HWY_INLINE hn::Vec128<std::int8_t> narrow_pairs(hn::Vec128<std::int16_t> lower,
                                                hn::Vec128<std::int16_t> upper) {
  return hn::Vec128<std::int8_t>{_mm_packs_epi16(lower.raw, upper.raw)};
}
#if HWY_TARGET <= HWY_AVX2
HWY_INLINE hn::Vec256<std::int16_t> mul_pairs(hn::Vec256<std::uint8_t> a,
                                              hn::Vec256<std::int8_t> w) {
  return hn::Vec256<std::int16_t>{_mm256_maddubs_epi16(a.raw, w.raw)};
}
HWY_INLINE hn::Vec256<std::int8_t> narrow_pairs(hn::Vec256<std::int16_t> lower,
                                                hn::Vec256<std::int16_t> upper) {
  return hn::Vec256<std::int8_t>{_mm256_packs_epi16(lower.raw, upper.raw)};
}
#endif
#if HWY_TARGET <= HWY_AVX3
HWY_INLINE hn::Vec512<std::int16_t> mul_pairs(hn::Vec512<std::uint8_t> a,
                                              hn::Vec512<std::int8_t> w) {
  return hn::Vec512<std::int16_t>{_mm512_maddubs_epi16(a.raw, w.raw)};
}
HWY_INLINE hn::Vec512<std::int8_t> narrow_pairs(hn::Vec512<std::int16_t> lower,
                                                hn::Vec512<std::int16_t> upper) {
  return hn::Vec512<std::int8_t>{_mm512_packs_epi16(lower.raw, upper.raw)};
}
#endif
#else  // other instruction sets, and x86 without SSSE3 (emulated vectors)
// The same two steps in portable operations.
HWY_INLINE VP16 mul_pairs(VF8 a, VS8 w) {
  const DP16 d16;
  const VP16 a16 = hn::BitCast(d16, a);
  const VP16 w16 = hn::BitCast(d16, w);
  const VP16 a_even = hn::And(a16, hn::Set(d16, 0xFF));
  const VP16 a_odd = hn::BitCast(d16, hn::ShiftRight<8>(hn::BitCast(DPU16(), a16)));
  const VP16 w_even = hn::ShiftRight<8>(hn::ShiftLeft<8>(w16));
  const VP16 w_odd = hn::ShiftRight<8>(w16);
  return hn::Add(hn::Mul(a_even, w_even), hn::Mul(a_odd, w_odd));
}
HWY_INLINE VS8 narrow_pairs(VP16 lower, VP16 upper) {
  const DP16 d16;
  const DS8 ds8;
  const auto clamp = [&](VP16 v) {
    return hn::BitCast(ds8, hn::Min(hn::Max(v, hn::Set(d16, -128)), hn::Set(d16, 127)));
  };
  // The low byte of each lane, gathered into the lower (from lower) or upper half of each
  // block; an index with its top bit set gives 0.
  alignas(16) static constexpr std::int8_t kLow[16] = {0,  2,  4,  6,  8,  10, 12, 14,
                                                       -1, -1, -1, -1, -1, -1, -1, -1};
  alignas(16) static constexpr std::int8_t kHigh[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                        0,  2,  4,  6,  8,  10, 12, 14};
  return hn::Or(hn::TableLookupBytesOr0(clamp(lower), hn::LoadDup128(ds8, kLow)),
                hn::TableLookupBytesOr0(clamp(upper), hn::LoadDup128(ds8, kHigh)));
}
#endif

// The byte pairs (a, b) of each pixel, block by block, as mul_pairs takes them.
template <bool kUpper, class V>
HWY_INLINE VF8 pairs(V a, V b) {
  const DF8 d8;
  const DPU16 du16;
  const auto a8 = hn::BitCast(d8, a);
  const auto b8 = hn::BitCast(d8, b);
  return hn::BitCast(d8, kUpper ? hn::ZipUpper(du16, a8, b8) : hn::ZipLower(du16, a8, b8));
}

// a * kX + b * kY for every pixel, narrowed to a signed byte: its sign is that of the
// sum, and it is the sum itself where that lies in -128..127.
template <std::int8_t kX, std::int8_t kY>
HWY_INLINE VS8 weighted_pairs(VF8 a, VF8 b) {
  const DS8 ds8;
  constexpr auto kPaired = static_cast<std::int16_t>(static_cast<std::uint8_t>(kX) |
                                                     static_cast<std::uint16_t>(kY) << 8);
  const VS8 weights = hn::BitCast(ds8, splat<kPaired>(DP16()));
  return narrow_pairs(mul_pairs(pairs<false>(a, b), weights),
                      mul_pairs(pairs<true>(a, b), weights));
}

// ---- Luma --------------------------------------------------------------------------------

// luma < L for each pixel, and the pixels the estimate cannot settle. The tests give
// the lanes that fail them, as one compare each, and the callers clear those lanes.
struct LumaTest {
  MS8 below;
  MS8 unsettled;
};

// The 16-bit luma estimate of simd_tables.h for both sets of pairs, which any number of
// thresholds can then be tested against.
struct LumaEstimate {
  VP16 lower, upper;
};

HWY_INLINE LumaEstimate luma_estimate(VF8 r8, VF8 g8, VF8 b8) {
  const DF8 d8;
  const DPU16 du16;
  const VF8 zero = hn::Zero(d8);
  // Zipped under a zero byte, each channel c is the 16-bit lane c << 8.
  const auto half = [&](auto upper) {
    constexpr bool kUpper = decltype(upper)::value;
    const auto scaled = [&](VF8 c, auto w) {
      return hn::MulHigh(hn::BitCast(du16, pairs<kUpper>(zero, c)), w);
    };
    return hn::BitCast(DP16(), hn::Add(hn::Add(scaled(r8, splat<kLumaR16>(du16)),
                                               scaled(g8, splat<kLumaG16>(du16))),
                                       scaled(b8, splat<kLumaB16>(du16))));
  };
  return {half(std::false_type{}), half(std::true_type{})};
}

// luma < L for each pixel from the estimate; lanes it leaves unsettled are marked.
template <int kLuma>
HWY_INLINE LumaTest luma_below(const LumaEstimate& e) {
  const DS8 ds8;
  const auto t = splat<static_cast<std::int16_t>(kLumaScale * kLuma)>(DP16());
  const VS8 above = narrow_pairs(hn::Sub(e.lower, t), hn::Sub(e.upper, t));
  const MS8 below = hn::Lt(above, hn::Zero(ds8));
  return {below, hn::And(below, hn::Gt(above, splat<static_cast<std::int8_t>(-kLumaMargin)>(ds8)))};
}

// The same test with the 32-bit estimate, a quarter of the vector at a time: for the
// rare vector the 16-bit one leaves unsettled.
inline HWY_NOINLINE LumaTest wide_luma_below(VF8 r8, VF8 g8, VF8 b8, int luma) {
  const DS8 ds8;
  const hn::Half<DF8> dh8;
  const hn::Half<decltype(dh8)> dq8;
  const hn::Half<DS8> dhs8;
  const hn::Rebind<std::uint32_t, decltype(dq8)> du32;
  const hn::Rebind<std::int32_t, decltype(dq8)> di32;
  const hn::Rebind<std::int8_t, decltype(dq8)> dqs8;
  const auto threshold = static_cast<std::uint32_t>(luma) << 24;
  struct Parts {
    hn::Vec<decltype(dqs8)> below, unsettled;  // -1 where true
  };
  const auto quarter = [&](auto rq, auto gq, auto bq) {
    const auto scaled = [&](auto c, std::uint32_t w) {
      return hn::Mul(hn::PromoteTo(du32, c), hn::Set(du32, w));
    };
    const auto estimate =
        hn::Add(hn::Add(scaled(rq, kLumaR32), scaled(gq, kLumaG32)), scaled(bq, kLumaB32));
    const auto ge = [&](std::uint32_t t) {
      return hn::Eq(hn::Max(estimate, hn::Set(du32, t)), estimate);
    };
    const auto at_least = ge(threshold);
    const auto unsettled = hn::AndNot(at_least, ge(threshold - kLumaMargin32 + 1));
    const auto narrow = [&](auto mask) {
      return hn::DemoteTo(dqs8, hn::BitCast(di32, hn::VecFromMask(du32, mask)));
    };
    return Parts{narrow(hn::Not(at_least)), narrow(unsettled)};
  };
  const auto half = [&](auto rh, auto gh, auto bh) {
    const Parts lo =
        quarter(hn::LowerHalf(dq8, rh), hn::LowerHalf(dq8, gh), hn::LowerHalf(dq8, bh));
    const Parts hi =
        quarter(hn::UpperHalf(dq8, rh), hn::UpperHalf(dq8, gh), hn::UpperHalf(dq8, bh));
    return std::pair{hn::Combine(dhs8, hi.below, lo.below),
                     hn::Combine(dhs8, hi.unsettled, lo.unsettled)};
  };
  const auto lo = half(hn::LowerHalf(dh8, r8), hn::LowerHalf(dh8, g8), hn::LowerHalf(dh8, b8));
  const auto hi = half(hn::UpperHalf(dh8, r8), hn::UpperHalf(dh8, g8), hn::UpperHalf(dh8, b8));
  return {hn::MaskFromVec(hn::Combine(ds8, hi.first, lo.first)),
          hn::MaskFromVec(hn::Combine(ds8, hi.second, lo.second))};
}

// ---- Saturation and hue class ---------------------------------------------------------

HWY_INLINE VF8 lookup(const std::int8_t* table, VF8 index) {
  const DF8 d8;
  return hn::TableLookupBytes(hn::LoadDup128(d8, reinterpret_cast<const std::uint8_t*>(table)),
                              index);
}

// A vector of pixels, channel by channel, with what every test takes from them.
struct Channels {
  VF8 r, g, b, max, range;
};

template <ChannelOrder kOrder>
HWY_INLINE Channels load_channels(const std::uint8_t* HWY_RESTRICT p) {
  const DF8 d8;
  Channels c;
  if constexpr (kOrder == ChannelOrder::Bgr) {
    hn::LoadInterleaved3(d8, p, c.b, c.g, c.r);
  } else {
    hn::LoadInterleaved3(d8, p, c.r, c.g, c.b);
  }
  c.max = hn::Max(hn::Max(c.r, c.g), c.b);
  c.range = hn::Sub(c.max, hn::Min(hn::Min(c.r, c.g), c.b));
  return c;
}

// Saturation below 26, the hue classes' least: 50 * range < 13 * max. Black is not
// below, but always fails the luma test.
HWY_INLINE MS8 too_grey(const Channels& c) {
  static_assert(colour::kMemberMinSaturation == 26);
  return hn::Lt(weighted_pairs<50, -13>(c.range, c.max), hn::Zero(DS8()));
}

// Saturation of at most 24, white's most: 4 * range < max.
HWY_INLINE MS8 near_grey(const Channels& c) {
  static_assert(colour::kWhiteMaxSaturation == 24);
  return hn::Lt(weighted_pairs<4, -1>(c.range, c.max), hn::Zero(DS8()));
}

// The saturation and luma tests of the class counts, which need one luma threshold a
// pixel: white's for a pixel near grey, which is in no hue class, else the hue classes'.
// So the threshold is chosen per lane before the one comparison.
struct ClassTests {
  MS8 too_grey, near_grey;
  LumaTest luma;  // against white's least luma where near grey, else the members'
};

template <int kMemberLuma, int kWhiteLuma>
HWY_INLINE ClassTests class_tests(const Channels& c, const LumaEstimate& e) {
  static_assert(colour::kMemberMinSaturation == 26 && colour::kWhiteMaxSaturation == 24);
  const DS8 ds8;
  const DP16 d16;
  constexpr auto kGreyWeights = static_cast<std::int16_t>(4 | (0xFF << 8));     // 4, -1
  constexpr auto kColourWeights = static_cast<std::int16_t>(50 | (0xF3 << 8));  // 50, -13
  const VF8 lo = pairs<false>(c.range, c.max);
  const VF8 hi = pairs<true>(c.range, c.max);
  const VS8 grey_weights = hn::BitCast(ds8, splat<kGreyWeights>(d16));
  const VS8 colour_weights = hn::BitCast(ds8, splat<kColourWeights>(d16));
  // 4 * range < max, in the pairs' own lanes, which pick each lane's threshold.
  const auto near_lo = hn::Lt(mul_pairs(lo, grey_weights), hn::Zero(d16));
  const auto near_hi = hn::Lt(mul_pairs(hi, grey_weights), hn::Zero(d16));
  ClassTests t;
  t.near_grey =
      hn::MaskFromVec(narrow_pairs(hn::VecFromMask(d16, near_lo), hn::VecFromMask(d16, near_hi)));
  t.too_grey = hn::Lt(narrow_pairs(mul_pairs(lo, colour_weights), mul_pairs(hi, colour_weights)),
                      hn::Zero(ds8));
  const auto white_t = splat<static_cast<std::int16_t>(kLumaScale * kWhiteLuma)>(d16);
  const auto member_t = splat<static_cast<std::int16_t>(kLumaScale * kMemberLuma)>(d16);
  const VS8 above = narrow_pairs(hn::Sub(e.lower, hn::IfThenElse(near_lo, white_t, member_t)),
                                 hn::Sub(e.upper, hn::IfThenElse(near_hi, white_t, member_t)));
  const MS8 below = hn::Lt(above, hn::Zero(ds8));
  t.luma = {below,
            hn::And(below, hn::Gt(above, splat<static_cast<std::int8_t>(-kLumaMargin)>(ds8)))};
  return t;
}

// The hue formula a pixel goes through, and the two channels whose difference it takes.
struct Formula {
  hn::Mask<DF8> green;     // green is the largest channel: the green formula
  hn::Mask<DF8> blue_max;  // blue is the largest channel: the blue formula unless green
  VF8 hi, lo;              // diff = hi - lo: B - R for green, R - G for blue, G - B for red
};

HWY_INLINE Formula formula_of(const Channels& c) {
  Formula f;
  f.green = hn::Eq(c.max, c.g);
  f.blue_max = hn::Eq(c.max, c.b);
  f.hi = hn::IfThenElse(f.green, c.b, hn::IfThenElse(f.blue_max, c.r, c.g));
  f.lo = hn::IfThenElse(f.green, c.r, hn::IfThenElse(f.blue_max, c.g, c.b));
  return f;
}

// The hue class of every pixel, 1..10 or kRedAgain, from the two boundary tests of its
// sextant. Grey pixels get some class; the saturation test rejects them.
HWY_INLINE VF8 hue_class(const Channels& c, const Formula& f) {
  const DF8 d8;
  const DS8 ds8;
  const auto rising = hn::Eq(hn::SaturatedSub(f.lo, f.hi), hn::Zero(d8));
  const VF8 w = hn::Sub(hn::IfThenElse(rising, f.hi, c.max), f.lo);
  // A true mask is all ones, so subtracting it adds kKeyRising.
  static_assert(kKeyRising == 1);
  const VF8 key = hn::Sub(hn::Or(hn::IfThenElseZero(f.blue_max, splat<kKeyBlue>(d8)),
                                 hn::IfThenElseZero(f.green, splat<kKeyGreen>(d8))),
                          hn::VecFromMask(d8, rising));
  // 10 * w - m * range, negative where the hue lies below the boundary; the weights of
  // the second boundary are those of the first with kSecondBoundStep more off range's.
  const VF8 ten = splat<kHueWeight>(d8);
  const VF8 first = lookup(kNegBound1, key);
  constexpr auto kStep = static_cast<std::int16_t>(kSecondBoundStep << 8);
  const VS8 step = hn::BitCast(ds8, splat<kStep>(DP16()));
  const VF8 data_lo = pairs<false>(w, c.range);
  const VF8 data_hi = pairs<true>(w, c.range);
  const VS8 w1_lo = hn::BitCast(ds8, pairs<false>(ten, first));
  const VS8 w1_hi = hn::BitCast(ds8, pairs<true>(ten, first));
  const VS8 to1 = narrow_pairs(mul_pairs(data_lo, w1_lo), mul_pairs(data_hi, w1_hi));
  const VS8 to2 = narrow_pairs(mul_pairs(data_lo, hn::Sub(w1_lo, step)),
                               mul_pairs(data_hi, hn::Sub(w1_hi, step)));
  const VS8 zero = hn::Zero(ds8);
  const VS8 past = hn::BitCast(ds8, lookup(kClassPastBounds, key));
  return hn::BitCast(d8, hn::Add(hn::Add(past, hn::VecFromMask(ds8, hn::Lt(to1, zero))),
                                 hn::VecFromMask(ds8, hn::Lt(to2, zero))));
}

// ---- One grey byte per pixel -------------------------------------------------------------

// Stores a vector of grey bytes as the three channels of each pixel. Every 16 bytes of
// output repeat bytes of one block of the input, so each output vector is one block
// permutation and one in-block byte shuffle.
class GreyStore {
 public:
  GreyStore() {
    const DF8 d8;
    const std::size_t lanes = hn::Lanes(d8);
    HWY_ALIGN std::uint8_t bytes[3][HWY_MAX_BYTES];
    HWY_ALIGN std::int64_t blocks[3][HWY_MAX_BYTES / 8];
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t i = 0; i < lanes; ++i) {
        const std::size_t pixel = (k * lanes + i) / 3;
        bytes[k][i] = static_cast<std::uint8_t>(pixel % 16);
        // The output block of byte i draws on input block pixel / 16 alone.
        if (i % 8 == 0) {
          blocks[k][i / 8] = static_cast<std::int64_t>(2 * (pixel / 16) + (i / 8) % 2);
        }
      }
      shuffle_[k] = hn::Load(d8, bytes[k]);
      if constexpr (kBlocks > 2) blocks_[k] = hn::SetTableIndices(D64(), blocks[k]);
    }
  }

  HWY_INLINE void store(VF8 grey, std::uint8_t* HWY_RESTRICT p) const {
    const DF8 d8;
    const std::size_t lanes = hn::Lanes(d8);
    VF8 source[3] = {grey, grey, grey};
    if constexpr (kBlocks == 2) {
      // Blocks 0 and 0, 0 and 1, 1 and 1.
      source[0] = hn::ConcatLowerLower(d8, grey, grey);
      source[2] = hn::ConcatUpperUpper(d8, grey, grey);
    } else if constexpr (kBlocks > 2) {
      for (std::size_t k = 0; k < 3; ++k) {
        source[k] = hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(D64(), grey), blocks_[k]));
      }
    }
    hn::StoreU(hn::TableLookupBytes(source[0], shuffle_[0]), d8, p);
    hn::StoreU(hn::TableLookupBytes(source[1], shuffle_[1]), d8, p + lanes);
    hn::StoreU(hn::TableLookupBytes(source[2], shuffle_[2]), d8, p + 2 * lanes);
  }

 private:
  using D64 = hn::Repartition<std::int64_t, DF8>;
  static constexpr std::size_t kBlocks = hn::MaxLanes(DF8()) / 16;
  VF8 shuffle_[3];
  decltype(hn::SetTableIndices(D64(), static_cast<const std::int64_t*>(nullptr))) blocks_[3];
};

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace chromvale::views::detail::simd
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
