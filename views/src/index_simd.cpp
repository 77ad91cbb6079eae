// SPDX-License-Identifier: MIT
// The field measures' vector kernel, compiled once per instruction set and chosen at run
// time. The channels are widened to 16-bit lanes, where 2G - R - B + 510, R + G + B and
// the products of Canopeo's rule (CanopeoRule: each at most 256 * 255) are exact; the
// channels' products, at most 255 * 255, are summed in pairs into 32-bit lanes, which a
// chunk of kIndexChunk pixels cannot overflow.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "index_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "index_simd.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace chromvale::views::detail::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

void IndexChunk(const std::uint8_t* p, int pixels, ChannelOrder order, const CanopeoRule& rule,
                std::uint16_t* excess, std::uint16_t* sums, ChunkSums* out) {
  const int red = order == ChannelOrder::Bgr ? 2 : 0;
  for (int x = 0; x < pixels; ++x, p += 3) {
    const int r = p[red];
    const int g = p[1];
    const int b = p[2 - red];
    excess[x] = static_cast<std::uint16_t>(2 * g - r - b + 510);
    sums[x] = static_cast<std::uint16_t>(r + g + b);
    out->products[0] += static_cast<std::uint64_t>(r * g);
    out->products[1] += static_cast<std::uint64_t>(g * b);
    out->products[2] += static_cast<std::uint64_t>(b * r);
    out->canopeo += rule.contains(r, g, b);
  }
}

bool Vector() {
  return false;
}

#else

using DF8 = hn::ScalableTag<std::uint8_t>;
using DH8 = hn::Half<DF8>;
using DU16 = hn::Repartition<std::uint16_t, DF8>;
using DI16 = hn::RebindToSigned<DU16>;
using DI32 = hn::Repartition<std::int32_t, DI16>;
using VF8 = hn::Vec<DF8>;
using VU16 = hn::Vec<DU16>;
using VI32 = hn::Vec<DI32>;

// The running sums of one product, in two accumulators as the widening multiply wants.
struct ProductSum {
  VI32 a;
  VI32 b;

  HWY_INLINE void start() {
    a = hn::Zero(DI32());
    b = hn::Zero(DI32());
  }
  HWY_INLINE void add(VU16 x, VU16 y) {
    const DI16 di16;
    a = hn::ReorderWidenMulAccumulate(DI32(), hn::BitCast(di16, x), hn::BitCast(di16, y), a, b);
  }
  [[nodiscard]] HWY_INLINE std::uint64_t total() const {
    return static_cast<std::uint64_t>(hn::GetLane(hn::SumOfLanes(DI32(), hn::Add(a, b))));
  }
};

// What the vectors of a chunk add up, and the rule's numbers in every lane.
struct State {
  ProductSum rg, gb, br;
  std::int64_t canopeo;
  VU16 red_numerator, red_denominator, blue_numerator, blue_denominator, excess_from;

  HWY_INLINE void start(const CanopeoRule& rule) {
    const DU16 d16;
    rg.start();
    gb.start();
    br.start();
    canopeo = 0;
    red_numerator = hn::Set(d16, rule.red.numerator);
    red_denominator = hn::Set(d16, rule.red.denominator);
    blue_numerator = hn::Set(d16, rule.blue.numerator);
    blue_denominator = hn::Set(d16, rule.blue.denominator);
    excess_from = hn::Set(d16, static_cast<std::uint16_t>(rule.excess_green_from + 510));
  }
};

// One half of a vector of pixels, widened: its excess green and sums stored, its products
// and canopy added. Padding pixels (black, past valid) are canopy never.
template <bool kUpper>
HWY_INLINE void half(VF8 r8, VF8 g8, VF8 b8, std::uint16_t* excess, std::uint16_t* sums, State& s) {
  const DH8 dh8;
  const DU16 d16;
  const auto widen = [&](VF8 v) {
    return kUpper ? hn::PromoteTo(d16, hn::UpperHalf(dh8, v))
                  : hn::PromoteTo(d16, hn::LowerHalf(dh8, v));
  };
  const VU16 r = widen(r8);
  const VU16 g = widen(g8);
  const VU16 b = widen(b8);
  const VU16 red_blue = hn::Add(r, b);
  const VU16 e = hn::Sub(hn::Add(hn::Add(g, g), hn::Set(d16, 510)), red_blue);
  hn::StoreU(e, d16, excess);
  hn::StoreU(hn::Add(red_blue, g), d16, sums);
  s.rg.add(r, g);
  s.gb.add(g, b);
  s.br.add(b, r);
  // The ratios' test, and not below the least excess green.
  const auto canopy =
      hn::AndNot(hn::Lt(e, s.excess_from),
                 hn::And(hn::Lt(hn::Mul(r, s.red_denominator), hn::Mul(g, s.red_numerator)),
                         hn::Lt(hn::Mul(b, s.blue_denominator), hn::Mul(g, s.blue_numerator))));
  s.canopeo += static_cast<std::int64_t>(hn::CountTrue(d16, canopy));
}

template <ChannelOrder Order>
HWY_INLINE void vector_of(const std::uint8_t* HWY_RESTRICT p, std::uint16_t* excess,
                          std::uint16_t* sums, State& s) {
  const DF8 d8;
  VF8 r;
  VF8 g;
  VF8 b;
  if constexpr (Order == ChannelOrder::Bgr) {
    hn::LoadInterleaved3(d8, p, b, g, r);
  } else {
    hn::LoadInterleaved3(d8, p, r, g, b);
  }
  const std::size_t half_lanes = hn::Lanes(DU16());
  half<false>(r, g, b, excess, sums, s);
  half<true>(r, g, b, excess + half_lanes, sums + half_lanes, s);
}

template <ChannelOrder Order>
void chunk_of(const std::uint8_t* HWY_RESTRICT p, int pixels, const CanopeoRule& rule,
              std::uint16_t* excess, std::uint16_t* sums, ChunkSums* out) {
  const std::size_t lanes = hn::Lanes(DF8());
  const auto total = static_cast<std::size_t>(pixels);
  State s;
  s.start(rule);
  std::size_t x = 0;
  for (; x + lanes <= total; x += lanes) vector_of<Order>(p + 3 * x, excess + x, sums + x, s);
  if (x < total) {
    // The last, partial vector from a copy, so that no byte beyond the pixels is read; its
    // padding pixels are black, which adds nothing to a product and is never canopy.
    HWY_ALIGN std::uint8_t buffer[3 * HWY_MAX_BYTES] = {};
    std::memcpy(buffer, p + 3 * x, 3 * (total - x));
    vector_of<Order>(buffer, excess + x, sums + x, s);
  }
  out->products = {s.rg.total(), s.gb.total(), s.br.total()};
  out->canopeo = s.canopeo;
}

void IndexChunk(const std::uint8_t* p, int pixels, ChannelOrder order, const CanopeoRule& rule,
                std::uint16_t* excess, std::uint16_t* sums, ChunkSums* out) {
  if (order == ChannelOrder::Rgb) {
    return chunk_of<ChannelOrder::Rgb>(p, pixels, rule, excess, sums, out);
  }
  chunk_of<ChannelOrder::Bgr>(p, pixels, rule, excess, sums, out);
}

bool Vector() {
  return true;
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace chromvale::views::detail::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace chromvale::views::detail {
namespace simd {
HWY_EXPORT(IndexChunk);
HWY_EXPORT(Vector);
}  // namespace simd

ChunkSums index_chunk_simd(const std::uint8_t* p, int pixels, ChannelOrder order,
                           const CanopeoRule& rule, std::uint16_t* excess, std::uint16_t* sums) {
  ChunkSums out;
  HWY_DYNAMIC_DISPATCH(simd::IndexChunk)(p, pixels, order, rule, excess, sums, &out);
  return out;
}

bool index_simd_available() {
  return HWY_DYNAMIC_DISPATCH(simd::Vector)();
}

}  // namespace chromvale::views::detail
#endif  // HWY_ONCE
