// SPDX-License-Identifier: MIT
// The hue views' vector kernel, compiled once per instruction set and chosen at run time:
// the grey code of all ten classes, the mask of one hue class and the mask of white, each
// settled a whole vector of pixels at a time with the exact tests of simd_tables.h, and
// written back with one grey byte per pixel.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The grey bytes of one form of the hue view: the grey code of all ten classes by class,
// or 255 for the one class asked for (and for kRedAgain when that is red).
class HueCodes {
 public:
  explicit HueCodes(int n) {
    alignas(16) std::int8_t codes[16] = {};
    for (int k = colour::kFirstHueClass; k <= kRedAgain; ++k) {
      const int cls = k == kRedAgain ? colour::kFirstHueClass : k;
      codes[k] = static_cast<std::int8_t>(n == colour::kAllClasses ? colour::grey_code_of_class(cls)
                                          : cls == n               ? 255
                                                                   : 0);
    }
    codes_ = hn::LoadDup128(DF8(), reinterpret_cast<const std::uint8_t*>(codes));
  }
  [[nodiscard]] HWY_INLINE VF8 of(VF8 cls) const { return hn::TableLookupBytes(codes_, cls); }

 private:
  VF8 codes_;
};

// The grey bytes of one whole vector of pixels, or false when a luma could not be settled.
template <HueMode mode>
HWY_INLINE bool hue_vector(const Channels& c, const HueCodes& codes, VF8& grey) {
  const DF8 d8;
  // The grey code's "not greyish" is the membership minimum; its "not dark" threshold is
  // the one luma is tested against.
  static_assert(colour::kGreyCodeMaxGreySaturation + 1 == colour::kMemberMinSaturation);
  constexpr int kLuma = mode == HueMode::GreyCode ? colour::kGreyCodeMaxDarkLuma + 1
                        : mode == HueMode::White  ? colour::kWhiteMinLuma
                                                  : colour::kMemberMinLuma;
  LumaTest luma = luma_below<kLuma>(luma_estimate(c.r, c.g, c.b));
  if (HWY_UNLIKELY(!hn::AllFalse(DS8(), luma.unsettled))) {
    luma = wide_luma_below(c.r, c.g, c.b, kLuma);
    if (!hn::AllFalse(DS8(), luma.unsettled)) return false;
  }
  if constexpr (mode == HueMode::White) {
    static_assert(colour::kWhiteMinLuma >= colour::kMemberMinLuma,
                  "white's own luma minimum covers the membership one");
    const MS8 member = hn::AndNot(luma.below, near_grey(c));
    grey = hn::IfThenElseZero(hn::RebindMask(d8, member), splat<255>(d8));
  } else {
    const MS8 no_class = hn::Or(luma.below, too_grey(c));
    grey = hn::IfThenZeroElse(hn::RebindMask(d8, no_class), codes.of(hue_class(c, formula_of(c))));
  }
  return true;
}

template <HueMode mode>
HWY_INLINE std::int64_t hue_chunk(std::uint8_t* HWY_RESTRICT p, std::size_t valid,
                                  const HueCodes& codes, const GreyStore& out, int n) {
  const DF8 d8;
  VF8 grey;
  if (HWY_UNLIKELY(!hue_vector<mode>(load_channels<ChannelOrder::Bgr>(p), codes, grey))) {
    return hue_span_scalar(p, static_cast<int>(valid), n);
  }
  out.store(grey, p);
  if constexpr (mode == HueMode::GreyCode) return 0;
  // In a partial vector, the lanes from valid on are padding.
  const auto member = hn::Eq(grey, splat<255>(d8));
  if (valid == hn::Lanes(d8)) return static_cast<std::int64_t>(hn::CountTrue(d8, member));
  return static_cast<std::int64_t>(hn::CountTrue(d8, hn::And(member, hn::FirstN(d8, valid))));
}

template <HueMode mode>
std::int64_t hue_span(std::uint8_t* HWY_RESTRICT p, int pixels, int n) {
  const HueCodes codes(n);
  const GreyStore out;
  const std::size_t lanes = hn::Lanes(DF8());
  const auto total = static_cast<std::size_t>(pixels);
  std::int64_t count = 0;
  std::size_t x = 0;
  for (; x + lanes <= total; x += lanes) count += hue_chunk<mode>(p + 3 * x, lanes, codes, out, n);
  if (x < total) {
    // The last, partial vector through a buffer, so that no byte beyond the row is read
    // or written.
    const std::size_t rest = total - x;
    HWY_ALIGN std::uint8_t buffer[3 * HWY_MAX_BYTES] = {};
    std::memcpy(buffer, p + 3 * x, 3 * rest);
    count += hue_chunk<mode>(buffer, rest, codes, out, n);
    std::memcpy(p + 3 * x, buffer, 3 * rest);
  }
  return count;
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
