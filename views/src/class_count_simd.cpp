// SPDX-License-Identifier: MIT
// The class counts' vector kernel, compiled once per instruction set and chosen at run
// time. It classifies each pixel with the same tests the hue views use, reads only, and
// counts the class slots of a vector two to a byte counter per lane.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "chromvale/class_counts.h"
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

// Calls f(integral_constant<j>) for j = 0 .. kSlotPairs - 1, so that the counters stay in
// registers.
template <class F, std::size_t... J>
HWY_INLINE void each_pair(F f, std::index_sequence<J...>) {
  (f(std::integral_constant<std::size_t, J>{}), ...);
}
template <class F>
HWY_INLINE void each_pair(F f) {
  each_pair(f, std::make_index_sequence<kSlotPairs>{});
}

// The class slots of the pixels: the hue slots two to a byte counter per lane (see
// kSlotPairTables), emptied into 64-bit totals before a nibble could wrap, and white by
// the count of its mask.
class SlotCounters {
 public:
  SlotCounters() {
    const DF8 d8;
    const hn::Repartition<std::uint64_t, DF8> d64;
    each_pair([&](auto j) {
      tables_[j] =
          hn::LoadDup128(d8, reinterpret_cast<const std::uint8_t*>(kSlotPairTables[j].by_index));
      counters_[j] = hn::Zero(d8);
      low_[j] = hn::Zero(d64);
      high_[j] = hn::Zero(d64);
    });
  }

  HWY_INLINE void add(VF8 hue_index, hn::Mask<DF8> white) {
    each_pair([&](auto j) {
      counters_[j] = hn::Add(counters_[j], hn::TableLookupBytes(tables_[j], hue_index));
    });
    white_ += static_cast<std::int64_t>(hn::CountTrue(DF8(), white));
    if (HWY_UNLIKELY(++rounds_ == kRounds)) flush();
  }

  // Adds the totals to counts[1 .. kClassSlots - 1].
  void finish(std::int64_t* counts) {
    flush();
    const hn::Repartition<std::uint64_t, DF8> d64;
    each_pair([&](auto j) {
      const auto slot = 2 * decltype(j)::value + 1;
      counts[slot] += static_cast<std::int64_t>(hn::GetLane(hn::SumOfLanes(d64, low_[j])));
      counts[slot + 1] += static_cast<std::int64_t>(hn::GetLane(hn::SumOfLanes(d64, high_[j])));
    });
    counts[colour::kWhiteClass] += white_;
  }

 private:
  // A nibble takes at most one count a round.
  static constexpr int kRounds = 15;

  HWY_INLINE void flush() {
    const DF8 d8;
    each_pair([&](auto j) {
      const VF8 nibble = hn::Set(d8, 0x0F);
      low_[j] = hn::Add(low_[j], hn::SumsOf8(hn::And(counters_[j], nibble)));
      high_[j] = hn::Add(high_[j], hn::SumsOf8(hn::ShiftRight<4>(counters_[j])));
      counters_[j] = hn::Zero(d8);
    });
    rounds_ = 0;
  }

  VF8 tables_[kSlotPairs];
  VF8 counters_[kSlotPairs];
  hn::Vec<hn::Repartition<std::uint64_t, DF8> > low_[kSlotPairs], high_[kSlotPairs];
  std::int64_t white_ = 0;
  int rounds_ = 0;
};

// Stores each pixel's hue formula and table index, kNoHueFormula and 0 for a pixel of no
// hue class, in pixel order.
HWY_INLINE void store_keys(const Channels& c, const Formula& f, MS8 no_class, std::uint8_t* formula,
                           std::uint16_t* index) {
  const DF8 d8;
  const DS8 ds8;
  const D16 d16;
  const hn::Half<DS8> dhs8;
  static_assert(colour::HueFormula::Red == colour::HueFormula{0});
  const VF8 number = hn::IfThenElse(
      f.green, hn::Set(d8, static_cast<std::uint8_t>(colour::HueFormula::Green)),
      hn::IfThenElseZero(f.blue_max,
                         hn::Set(d8, static_cast<std::uint8_t>(colour::HueFormula::Blue))));
  hn::StoreU(hn::IfThenElse(hn::RebindMask(d8, no_class), hn::Set(d8, kNoHueFormula), number), d8,
             formula);
  const VS8 in_class = hn::VecFromMask(ds8, hn::Not(no_class));
  const auto half = [&](auto upper) {
    constexpr bool kUpper = decltype(upper)::value;
    // range * range + range + diff, at most 65,535: exact in unsigned 16-bit lanes.
    const V16 range = widen<kUpper>(c.range);
    const V16 diff = hn::Sub(widen<kUpper>(f.hi), widen<kUpper>(f.lo));
    const V16 at = hn::Add(hn::Mul(range, hn::Add(range, hn::Set(d16, 1))), diff);
    const V16 keep =
        hn::PromoteTo(d16, kUpper ? hn::UpperHalf(dhs8, in_class) : hn::LowerHalf(dhs8, in_class));
    hn::StoreU(hn::BitCast(DU16(), hn::And(at, keep)), DU16(),
               index + (kUpper ? hn::Lanes(d16) : 0));
  };
  half(std::false_type{});
  half(std::true_type{});
}

// Each pixel's slot byte (see class_counts.h): its class slot, and kBright when its luma
// is above the grey code's dark bound. False when that luma cannot be settled.
HWY_INLINE bool store_slot_bytes(const Channels& c, const LumaEstimate& e, VF8 index,
                                 hn::Mask<DF8> white, std::uint8_t* slot_bytes) {
  const DF8 d8;
  constexpr int kBrightLuma = colour::kGreyCodeMaxDarkLuma + 1;
  LumaTest dark = luma_below<kBrightLuma>(e);
  if (HWY_UNLIKELY(!hn::AllFalse(DS8(), dark.unsettled))) {
    dark = wide_luma_below(c.r, c.g, c.b, kBrightLuma);
    if (!hn::AllFalse(DS8(), dark.unsettled)) return false;
  }
  const VF8 slot =
      hn::IfThenElse(white, splat<colour::kWhiteClass>(d8), lookup(kSlotOfIndex.by_index, index));
  const VF8 bright = hn::IfThenZeroElse(hn::RebindMask(d8, dark.below), splat<kBright>(d8));
  hn::StoreU(hn::Or(slot, bright), d8, slot_bytes);
  return true;
}

// The hue index (see slot_of_index) and the white mask of every pixel of one whole byte
// vector. With keys, also each pixel's hue formula and its table index; with slot bytes,
// each pixel's. False when a luma could not be settled; the caller then classifies those
// pixels with the plain code.
template <ChannelOrder Order, bool kKeys, bool kSlots>
HWY_INLINE bool class_vector(const std::uint8_t* HWY_RESTRICT p, VF8& index, hn::Mask<DF8>& white,
                             std::uint8_t* formula, std::uint16_t* key_index,
                             std::uint8_t* slot_bytes) {
  const DF8 d8;
  const DS8 ds8;
  const Channels c = load_channels<Order>(p);
  static_assert(colour::kWhiteMinLuma >= colour::kMemberMinLuma,
                "white's own luma minimum covers the membership one");
  const LumaEstimate estimate = luma_estimate(c.r, c.g, c.b);
  ClassTests t = class_tests<colour::kMemberMinLuma, colour::kWhiteMinLuma>(c, estimate);
  if (HWY_UNLIKELY(!hn::AllFalse(ds8, t.luma.unsettled))) {
    const LumaTest member = wide_luma_below(c.r, c.g, c.b, colour::kMemberMinLuma);
    const LumaTest bright = wide_luma_below(c.r, c.g, c.b, colour::kWhiteMinLuma);
    const auto pick = [&](MS8 white_test, MS8 member_test) {
      return hn::Or(hn::And(t.near_grey, white_test), hn::AndNot(t.near_grey, member_test));
    };
    t.luma = LumaTest{pick(bright.below, member.below), pick(bright.unsettled, member.unsettled)};
    if (!hn::AllFalse(ds8, t.luma.unsettled)) return false;
  }
  const Formula f = formula_of(c);
  // The two never overlap: a hue class needs saturation >= 26, white <= 24.
  const MS8 no_class = hn::Or(t.luma.below, t.too_grey);
  white = hn::RebindMask(d8, hn::AndNot(t.luma.below, t.near_grey));
  index = hn::IfThenZeroElse(hn::RebindMask(d8, no_class), hue_class(c, f));
  if constexpr (kSlots) {
    // Before the keys, so that a vector handed to the plain code gets all of them there.
    if (HWY_UNLIKELY(!store_slot_bytes(c, estimate, index, white, slot_bytes))) return false;
  }
  if constexpr (kKeys) store_keys(c, f, no_class, formula, key_index);
  return true;
}

// Classifies and counts the pixels of one vector, valid of them real, starting at pixel x
// of the span; a vector whose luma cannot be settled goes to the plain code.
template <ChannelOrder Order, bool kKeys, bool kSlots>
HWY_INLINE void count_vector(const std::uint8_t* HWY_RESTRICT q, std::size_t x, std::size_t valid,
                             const HueKeys* keys, std::uint8_t* slot_bytes, SlotCounters& counters,
                             std::int64_t* plain) {
  const DF8 d8;
  std::uint8_t* formula = kKeys ? keys->formula + x : nullptr;
  std::uint16_t* index = kKeys ? keys->index + x : nullptr;
  std::uint8_t* slots_at = kSlots ? slot_bytes + x : nullptr;
  VF8 hues;
  hn::Mask<DF8> white;
  if (HWY_UNLIKELY(
          (!class_vector<Order, kKeys, kSlots>(q, hues, white, formula, index, slots_at)))) {
    const HueKeys rest{formula, index};
    class_count_span_scalar(q, static_cast<int>(valid), plain, kKeys ? &rest : nullptr, Order,
                            slots_at);
    return;
  }
  // A partial vector's padding lanes count as no class.
  if (valid < hn::Lanes(d8)) {
    const auto real = hn::FirstN(d8, valid);
    hues = hn::IfThenElseZero(real, hues);
    white = hn::And(white, real);
  }
  counters.add(hues, white);
}

template <ChannelOrder Order, bool kKeys, bool kSlots>
void class_count_span(const std::uint8_t* HWY_RESTRICT p, int pixels, std::int64_t* counts,
                      const HueKeys* keys, std::uint8_t* slot_bytes) {
  const std::size_t lanes = hn::Lanes(DF8());
  const auto total = static_cast<std::size_t>(pixels);
  std::int64_t local[kClassSlots] = {};
  SlotCounters counters;
  std::size_t x = 0;
  for (; x + lanes <= total; x += lanes) {
    count_vector<Order, kKeys, kSlots>(p + 3 * x, x, lanes, keys, slot_bytes, counters, local);
  }
  if (x < total) {
    // The last, partial vector from a copy, so that no byte beyond the row is read.
    HWY_ALIGN std::uint8_t buffer[3 * HWY_MAX_BYTES] = {};
    std::memcpy(buffer, p + 3 * x, 3 * (total - x));
    count_vector<Order, kKeys, kSlots>(buffer, x, total - x, keys, slot_bytes, counters, local);
  }
  counters.finish(local);
  std::int64_t taken = 0;
  for (int k = 1; k < kClassSlots; ++k) taken += local[k];
  local[0] = pixels - taken;
  for (int k = 0; k < kClassSlots; ++k) counts[k] += local[k];
}

template <ChannelOrder Order>
void class_count_span_of(const std::uint8_t* HWY_RESTRICT p, int pixels, std::int64_t* counts,
                         const HueKeys* keys, std::uint8_t* slots) {
  // With and without keys and slot bytes, each is a loop of its own, so that the plain
  // count carries no work or registers for them.
  if (slots != nullptr) {
    if (keys != nullptr) return class_count_span<Order, true, true>(p, pixels, counts, keys, slots);
    return class_count_span<Order, false, true>(p, pixels, counts, keys, slots);
  }
  if (keys != nullptr) return class_count_span<Order, true, false>(p, pixels, counts, keys, slots);
  class_count_span<Order, false, false>(p, pixels, counts, keys, slots);
}

void ClassCountSpan(const std::uint8_t* HWY_RESTRICT p, int pixels, std::int64_t* counts,
                    const HueKeys* keys, ChannelOrder order, std::uint8_t* slots) {
  if (order == ChannelOrder::Rgb) {
    return class_count_span_of<ChannelOrder::Rgb>(p, pixels, counts, keys, slots);
  }
  class_count_span_of<ChannelOrder::Bgr>(p, pixels, counts, keys, slots);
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
