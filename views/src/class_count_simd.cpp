// SPDX-License-Identifier: MIT
// The class counts' vector kernel, compiled once per instruction set and chosen at run
// time. It classifies each pixel with the same tests the hue views use, reads only, and
// counts the class slots of a vector in one byte counter per lane and slot.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chromvale/colour.h"
#include "pass_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "class_count_simd.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "simd_kernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace chromvale::views::detail::simd {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR

void ClassCountSpan(const std::uint8_t* p, int pixels, std::int64_t* counts, const HueKeys* keys,
                    ChannelOrder order, std::uint8_t* slots) {
  class_count_span_scalar(p, pixels, counts, keys, order, slots);
}

#else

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

// The class slot of every lane of one half: 0 none, 1..10 the hue class, 11 white. With
// index, also stores there each lane's table index, 0 for a lane of no hue class.
template <bool kUpper>
HWY_INLINE V8 half_slots(const HueSector& sector, VF8 max8, VF8 range8, const LumaTest& member_luma,
                         const LumaTest& white_luma, std::uint16_t* index) {
  const D8 d8;
  const D16 d16;
  const DU16 du16;
  const HalfRange h = half_range<kUpper>(max8, range8);
  const auto is_coloured = coloured(h.range100, h.max, member_luma);
  const V16 slot = hn::IfThenElse(
      is_coloured, hue_class<kUpper>(sector, h.range),
      hn::IfThenElseZero(white(h.range100, h.max, white_luma), hn::Set(d16, colour::kWhiteClass)));
  if (index != nullptr) {
    // range * range + range + diff, at most 65,535: exact in unsigned 16-bit lanes.
    const V16 diff = hn::Sub(widen<kUpper>(sector.hi), widen<kUpper>(sector.lo));
    const V16 at = hn::Add(hn::Mul(h.range, hn::Add(h.range, hn::Set(d16, 1))), diff);
    hn::StoreU(hn::BitCast(du16, hn::IfThenElseZero(is_coloured, at)), du16,
               index + (kUpper ? hn::Lanes(d16) : 0));
  }
  return hn::DemoteTo(d8, slot);
}

// Stores each lane's hue formula, kNoHueFormula for a lane of no hue class.
HWY_INLINE void store_formulas(const HueSector& sector, VF8 slots, std::uint8_t* formula) {
  const DF8 df8;
  // Both red sectors take the red formula; every other sector less one is its formula.
  const VF8 f = hn::SaturatedSub(sector.sector, hn::Set(df8, 1));
  const auto hue_class_lane =
      hn::Lt(hn::Sub(slots, hn::Set(df8, 1)), hn::Set(df8, colour::kLastHueClass));
  hn::StoreU(hn::IfThenElse(hue_class_lane, f, hn::Set(df8, kNoHueFormula)), df8, formula);
}

// kBright in the lanes whose luma is above the grey code's dark bound, 0 in the others.
HWY_INLINE VF8 bright_bytes(const LumaTest& lo, const LumaTest& hi) {
  const DF8 df8;
  const D8 d8;
  const D16 d16;
  const V16 bit = hn::Set(d16, kBright);
  return hn::Combine(df8, hn::DemoteTo(d8, hn::IfThenElseZero(hi.at_least, bit)),
                     hn::DemoteTo(d8, hn::IfThenElseZero(lo.at_least, bit)));
}

// The class slot of every pixel of one whole byte vector, as half_slots gives it. With
// keys, also each pixel's hue formula and its table index; with slot_bytes, each pixel's
// slot byte. False when a luma could not be settled; the caller then classifies those
// pixels with the plain code.
template <ChannelOrder Order>
HWY_INLINE bool class_vector(const std::uint8_t* HWY_RESTRICT p, VF8& slots, std::uint8_t* formula,
                             std::uint16_t* index, std::uint8_t* slot_bytes) {
  const DF8 df8;
  const D16 d16;
  VF8 b8, g8, r8;
  if constexpr (Order == ChannelOrder::Bgr) {
    hn::LoadInterleaved3(df8, p, b8, g8, r8);
  } else {
    hn::LoadInterleaved3(df8, p, r8, g8, b8);
  }

  static_assert(colour::kWhiteMinLuma >= colour::kMemberMinLuma,
                "white's own luma minimum covers the membership one");
  const LumaEstimate est_lo = luma_half<false>(r8, g8, b8);
  const LumaEstimate est_hi = luma_half<true>(r8, g8, b8);
  const LumaTest member_lo = luma_at_least(est_lo, colour::kMemberMinLuma);
  const LumaTest member_hi = luma_at_least(est_hi, colour::kMemberMinLuma);
  const LumaTest white_lo = luma_at_least(est_lo, colour::kWhiteMinLuma);
  const LumaTest white_hi = luma_at_least(est_hi, colour::kWhiteMinLuma);
  auto unsettled = hn::Or(hn::Or(member_lo.unsettled, member_hi.unsettled),
                          hn::Or(white_lo.unsettled, white_hi.unsettled));
  // Only the slot bytes need the grey code's dark bound.
  constexpr int kBrightLuma = colour::kGreyCodeMaxDarkLuma + 1;
  const LumaTest bright_lo =
      slot_bytes != nullptr ? luma_at_least(est_lo, kBrightLuma) : LumaTest{member_lo};
  const LumaTest bright_hi =
      slot_bytes != nullptr ? luma_at_least(est_hi, kBrightLuma) : LumaTest{member_hi};
  unsettled = hn::Or(unsettled, hn::Or(bright_lo.unsettled, bright_hi.unsettled));
  if (HWY_UNLIKELY(!hn::AllFalse(d16, unsettled))) return false;

  const VF8 max8 = hn::Max(hn::Max(r8, g8), b8);
  const VF8 range8 = hn::Sub(max8, hn::Min(hn::Min(r8, g8), b8));
  const HueSector sector = hue_sector(r8, g8, b8, max8);
  slots = hn::Combine(df8, half_slots<true>(sector, max8, range8, member_hi, white_hi, index),
                      half_slots<false>(sector, max8, range8, member_lo, white_lo, index));
  if (formula != nullptr) store_formulas(sector, slots, formula);
  if (slot_bytes != nullptr) {
    hn::StoreU(hn::Or(slots, bright_bytes(bright_lo, bright_hi)), df8, slot_bytes);
  }
  return true;
}

template <ChannelOrder Order>
void class_count_span(const std::uint8_t* HWY_RESTRICT p, int pixels, std::int64_t* counts,
                      const HueKeys* keys, std::uint8_t* slot_bytes) {
  const DF8 df8;
  const std::size_t lanes = hn::Lanes(df8);
  const auto total = static_cast<std::size_t>(pixels);
  std::int64_t local[kClassSlots] = {};
  SlotCounters counters;
  const auto one = [&](const std::uint8_t* q, std::size_t x, std::size_t valid) {
    std::uint8_t* formula = keys != nullptr ? keys->formula + x : nullptr;
    std::uint16_t* index = keys != nullptr ? keys->index + x : nullptr;
    std::uint8_t* slots_at = slot_bytes != nullptr ? slot_bytes + x : nullptr;
    VF8 slots;
    if (HWY_UNLIKELY(!class_vector<Order>(q, slots, formula, index, slots_at))) {
      const HueKeys rest{formula, index};
      class_count_span_scalar(q, static_cast<int>(valid), local, keys != nullptr ? &rest : nullptr,
                              Order, slots_at);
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

void ClassCountSpan(const std::uint8_t* HWY_RESTRICT p, int pixels, std::int64_t* counts,
                    const HueKeys* keys, ChannelOrder order, std::uint8_t* slots) {
  if (order == ChannelOrder::Rgb) {
    class_count_span<ChannelOrder::Rgb>(p, pixels, counts, keys, slots);
  } else {
    class_count_span<ChannelOrder::Bgr>(p, pixels, counts, keys, slots);
  }
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace chromvale::views::detail::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace chromvale::views::detail {
namespace simd {
HWY_EXPORT(ClassCountSpan);
}  // namespace simd

void class_count_span_simd(const std::uint8_t* p, int pixels, std::int64_t* counts,
                           const HueKeys* keys, ChannelOrder order, std::uint8_t* slots) {
  HWY_DYNAMIC_DISPATCH(simd::ClassCountSpan)(p, pixels, counts, keys, order, slots);
}

}  // namespace chromvale::views::detail
#endif  // HWY_ONCE
