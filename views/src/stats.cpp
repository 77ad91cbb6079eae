// SPDX-License-Identifier: MIT
// Sorting every pixel into its class in one pass. The measures come from the pass tables
// and the thresholds from the membership test itself, so a pixel lands in class k exactly
// when hue_pass(rows, k) turns it white.
//
// The scalar code is kept free of unpredictable branches: the saturation thresholds
// become one bound on the smallest channel per largest channel, the hue formula is chosen
// by selects, and the hue and its class are read from one table by the formula's index.
// Counts go into one set of counters per lane, so that runs of one class do not queue
// behind a single counter.
//
// Where the CPU allows, the vector kernel of class_count_simd.cpp sorts whole vectors of
// pixels with the same exact tests as the hue views' kernel; this file keeps the plain
// code, which that kernel falls back on, and the hue lookup of the histogram, which needs
// each pixel's hue and not only its class.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "chromvale/colour.h"
#include "chromvale/pass_tables.h"
#include "chromvale/stats.h"
#include "pass_kernels.h"

namespace chromvale::views {
namespace {

using colour::PassTables;

using colour::HueFormula;

constexpr int kFormulaEntries = 256 * 256;

constexpr int number(HueFormula formula) {
  return static_cast<int>(formula);
}

// A table entry holds the hue in its low 9 bits and the hue class above them.
constexpr int kHueBits = 9;
constexpr int kHueMask = (1 << kHueBits) - 1;

// Everything a pixel's class needs besides its channels, derived once from the pass
// tables and the membership test.
class ClassTables {
 public:
  static const ClassTables& get() {
    static const ClassTables tables;
    return tables;
  }

  // Hue | class << 9 by formula * 65536 + PassTables::index(range, diff). The one entry
  // of formula kNoHueFormula, for pixels of no hue class, holds the spare bin kHueBins.
  std::array<std::uint16_t, colour::kHueFormulas * kFormulaEntries + 1> hue_entry{};
  // Saturation falls as the smallest channel rises, so for each largest channel the
  // saturation thresholds are bounds on the smallest: saturation >= 26 exactly when
  // min <= coloured_min_at_most[max], and saturation <= 24 exactly when
  // min >= white_min_at_least[max].
  std::array<int, 256> coloured_min_at_most{};
  std::array<int, 256> white_min_at_least{};
  // Luma >= L exactly when the 2^-56 fixed-point luma sum is >= L << 56.
  static constexpr std::uint64_t kMemberLuma56 = std::uint64_t{colour::kMemberMinLuma} << 56;
  static constexpr std::uint64_t kWhiteLuma56 = std::uint64_t{colour::kWhiteMinLuma} << 56;

 private:
  ClassTables() {
    const PassTables& pass = PassTables::get();
    std::array<int, kHueBins> class_of_hue{};
    for (int h = 0; h < kHueBins; ++h) {
      for (int k = colour::kFirstHueClass; k <= colour::kLastHueClass; ++k) {
        if (colour::Hue_con(h, colour::kMemberMinSaturation, k, colour::kMemberMinLuma) == 255) {
          class_of_hue[static_cast<std::size_t>(h)] = k;
        }
      }
    }
    // Each formula's hues, read back through PassTables::hue from a pixel whose largest
    // channel picks that formula, so the tables cannot disagree with the passes. Entries
    // that no pixel reaches (a tie for the largest channel, which the order of the tests
    // gives to another formula) get the other formula's hue and are never read.
    const auto set = [&](int formula, int i, int h) {
      hue_entry[static_cast<std::size_t>(formula * kFormulaEntries + i)] =
          static_cast<std::uint16_t>(h | class_of_hue[static_cast<std::size_t>(h)] << kHueBits);
    };
    for (int range = 1; range < 256; ++range) {
      for (int diff = -range; diff <= range; ++diff) {
        const int i = PassTables::index(range, diff);
        const int plus = diff > 0 ? diff : 0;
        const int minus = diff > 0 ? 0 : -diff;
        set(number(HueFormula::Red), i, pass.hue(range, plus, minus));    // diff = g - b
        set(number(HueFormula::Green), i, pass.hue(minus, range, plus));  // diff = b - r
        set(number(HueFormula::Blue), i, pass.hue(plus, minus, range));   // diff = r - g
      }
    }
    hue_entry[static_cast<std::size_t>(detail::kNoHueFormula * kFormulaEntries)] = kHueBins;
    for (int mx = 0; mx < 256; ++mx) {
      int coloured = -1;
      int white = 256;
      for (int mn = 0; mn <= mx; ++mn) {
        const int sat = pass.saturation(mx, mn);
        if (sat >= colour::kMemberMinSaturation) coloured = mn;
        if (sat <= colour::kWhiteMaxSaturation && white == 256) white = mn;
      }
      coloured_min_at_most[static_cast<std::size_t>(mx)] = coloured;
      white_min_at_least[static_cast<std::size_t>(mx)] = white;
    }
  }
};

// Per-lane counters, emptied into the 64-bit totals at least every 2^30 pixels.
constexpr int kLanes = 8;
struct LaneCounts {
  std::array<std::array<std::uint32_t, 16>, kLanes> classes{};
  std::array<std::array<std::uint32_t, kHueBins + 1>, kLanes> hues{};  // bin 360: no hue
};

struct Sorted {
  int slot;         // the class slot: kNoClass, a hue class or white
  int hue_bin;      // the hue for a pixel of a hue class, else the spare bin kHueBins
  int formula;      // for a pixel of a hue class, else detail::kNoHueFormula
  int table_index;  // PassTables::index(range, diff) for a pixel of a hue class, else 0
};

// Where blue and red lie in a pixel of the given order.
template <ChannelOrder Order>
inline constexpr int kBlueAt = Order == ChannelOrder::Bgr ? 0 : 2;
template <ChannelOrder Order>
inline constexpr int kRedAt = 2 - kBlueAt<Order>;

template <ChannelOrder Order>
inline Sorted sort_pixel(const ClassTables& t, const std::uint8_t* p) {
  const int b = p[kBlueAt<Order>];
  const int g = p[1];
  const int r = p[kRedAt<Order>];
  const int mx = colour::Max(r, g, b);
  const int mn = colour::Min(r, g, b);
  const int range = mx - mn;
  // The same order of tests as the hue formula: green first, then blue, then red.
  const bool green = mx == g;
  const bool blue = !green && mx == b;
  const int diff = green ? b - r : (blue ? r - g : g - b);
  const int formula = number(green ? HueFormula::Green : blue ? HueFormula::Blue : HueFormula::Red);
  const int entry = t.hue_entry[static_cast<std::size_t>(formula * kFormulaEntries +
                                                         PassTables::index(range, diff))];
  const std::uint64_t luma56 = colour::luma56(r, g, b);
  const bool coloured = mn <= t.coloured_min_at_most[static_cast<std::size_t>(mx)] &&
                        luma56 >= ClassTables::kMemberLuma56;
  const bool white = mn >= t.white_min_at_least[static_cast<std::size_t>(mx)] &&
                     luma56 >= ClassTables::kWhiteLuma56;
  const int slot = coloured ? entry >> kHueBits : (white ? colour::kWhiteClass : kNoClass);
  return {slot, coloured ? entry & kHueMask : kHueBins, coloured ? formula : detail::kNoHueFormula,
          coloured ? PassTables::index(range, diff) : 0};
}

template <bool with_hues, ChannelOrder Order>
inline void add_pixel(const ClassTables& t, const std::uint8_t* p, int lane, LaneCounts& c) {
  const Sorted s = sort_pixel<Order>(t, p);
  ++c.classes[static_cast<std::size_t>(lane)][static_cast<std::size_t>(s.slot)];
  if constexpr (with_hues)
    ++c.hues[static_cast<std::size_t>(lane)][static_cast<std::size_t>(s.hue_bin)];
}

// Sorts the pixels of one run.
template <bool with_hues, ChannelOrder Order>
void count_scalar(const ClassTables& t, const std::uint8_t* row, int width, LaneCounts& c) {
  const std::uint8_t* p = row;
  int x = 0;
  for (; x + 4 <= width; x += 4, p += 12) {
    add_pixel<with_hues, Order>(t, p, 0, c);
    add_pixel<with_hues, Order>(t, p + 3, 1, c);
    add_pixel<with_hues, Order>(t, p + 6, 2, c);
    add_pixel<with_hues, Order>(t, p + 9, 3, c);
  }
  for (; x < width; ++x, p += 3) add_pixel<with_hues, Order>(t, p, 0, c);
}

// Rows narrower than this many pixels are counted in runs of rows rather than one by one,
// so that a tall, thin picture costs per pixel what a square one does instead of a kernel
// call (and its setup) per row. Rows that lie back to back are one run as they are; others
// are copied into a run first.
constexpr int kRunPixels = 4096;

// Calls count(pixels, n) for runs of pixels that together are every pixel of the rows, in
// row order; no run is longer than max(kRunPixels, width) pixels.
template <class Count>
void for_each_run(const ConstPixelRows& rows, std::vector<std::uint8_t>& gathered, Count count) {
  if (rows.width >= kRunPixels) {
    for (int y = 0; y < rows.height; ++y) count(rows.row(y), rows.width);
    return;
  }
  const int rows_per_run = kRunPixels / rows.width;
  const bool packed = rows.stride == static_cast<std::ptrdiff_t>(rows.row_bytes());
  if (!packed) gathered.resize(static_cast<std::size_t>(rows_per_run) * rows.row_bytes());
  for (int y = 0; y < rows.height; y += rows_per_run) {
    const int n = std::min(rows_per_run, rows.height - y);
    if (packed) {
      count(rows.row(y), n * rows.width);
      continue;
    }
    std::uint8_t* out = gathered.data();
    if (rows.width == 1) {
      // One pixel a row: three byte moves, not a library call each.
      for (int i = 0; i < n; ++i, out += 3) {
        const std::uint8_t* p = rows.row(y + i);
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
      }
    } else {
      for (int i = 0; i < n; ++i, out += rows.row_bytes()) {
        std::memcpy(out, rows.row(y + i), rows.row_bytes());
      }
    }
    count(gathered.data(), n * rows.width);
  }
}

// Sorts every row, with the vector kernel where allowed and exact, else the plain code.
template <bool with_hues, ChannelOrder Order>
ClassCounts count_rows(const ConstPixelRows& rows, HueHistogram* hues, bool allow_simd) {
  const ClassTables& t = ClassTables::get();
  const bool simd = allow_simd && detail::simd_kernels_exact();
  const auto counts = std::make_unique<LaneCounts>();
  ClassCounts total{};
  const auto flush = [&] {
    for (const auto& lane : counts->classes) {
      for (int k = 0; k < kClassSlots; ++k) {
        total[static_cast<std::size_t>(k)] += lane[static_cast<std::size_t>(k)];
      }
    }
    if constexpr (with_hues) {
      for (const auto& lane : counts->hues) {
        for (int h = 0; h < kHueBins; ++h) {
          (*hues)[static_cast<std::size_t>(h)] += lane[static_cast<std::size_t>(h)];
        }
      }
    }
    *counts = LaneCounts{};
  };
  // The vector kernel notes each run's hue keys here; the hue itself comes from the table.
  std::vector<std::uint8_t> formula;
  std::vector<std::uint16_t> index;
  if (with_hues && simd) {
    formula.resize(static_cast<std::size_t>(std::max(rows.width, kRunPixels)) + detail::kKeySlack);
    index.resize(formula.size());
  }
  const detail::HueKeys keys{formula.data(), index.data()};
  // Each lane's 32-bit counters take at most the pixels counted since the last flush;
  // empty them well before they could wrap.
  constexpr std::int64_t kPixelsPerFlush = std::int64_t{1} << 30;
  std::int64_t since_flush = 0;
  std::vector<std::uint8_t> gathered;
  for_each_run(rows, gathered, [&](const std::uint8_t* run, int pixels) {
    if (since_flush + pixels > kPixelsPerFlush) {
      flush();
      since_flush = 0;
    }
    since_flush += pixels;
    if (!simd) {
      count_scalar<with_hues, Order>(t, run, pixels, *counts);
    } else if constexpr (with_hues) {
      detail::class_count_span_simd(run, pixels, total.data(), &keys, Order);
      const auto add_hue = [&](std::size_t i, std::size_t lane) {
        const int entry = t.hue_entry[std::size_t{formula[i]} * kFormulaEntries + index[i]];
        ++counts->hues[lane][static_cast<std::size_t>(entry & kHueMask)];
      };
      const auto n = static_cast<std::size_t>(pixels);
      std::size_t i = 0;
      for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) add_hue(i + lane, lane);
      }
      for (; i < n; ++i) add_hue(i, 0);
    } else {
      detail::class_count_span_simd(run, pixels, total.data(), nullptr, Order);
    }
  });
  flush();
  return total;
}

}  // namespace

namespace detail {

namespace {

template <ChannelOrder Order>
void span_scalar(const std::uint8_t* p, int pixels, std::int64_t* counts, const HueKeys* keys) {
  const ClassTables& t = ClassTables::get();
  for (int x = 0; x < pixels; ++x, p += 3) {
    const Sorted s = sort_pixel<Order>(t, p);
    ++counts[s.slot];
    if (keys != nullptr) {
      keys->formula[x] = static_cast<std::uint8_t>(s.formula);
      keys->index[x] = static_cast<std::uint16_t>(s.table_index);
    }
  }
}

}  // namespace

void class_count_span_scalar(const std::uint8_t* p, int pixels, std::int64_t* counts,
                             const HueKeys* keys, ChannelOrder order) {
  if (order == ChannelOrder::Rgb) {
    span_scalar<ChannelOrder::Rgb>(p, pixels, counts, keys);
  } else {
    span_scalar<ChannelOrder::Bgr>(p, pixels, counts, keys);
  }
}

}  // namespace detail

int pixel_class(int r, int g, int b) {
  const colour::Measures m = colour::measure(r, g, b, colour::Variant::Pass);
  if (m.luma < colour::kMemberMinLuma) return kNoClass;
  if (m.saturation >= colour::kMemberMinSaturation) {
    for (int k = colour::kFirstHueClass; k <= colour::kLastHueClass; ++k) {
      if (colour::Hue_con(m.hue, m.saturation, k, m.luma) == 255) return k;
    }
    return kNoClass;
  }
  return colour::Hue_con(m.luma, m.saturation, colour::kWhiteClass, m.luma) == 255
             ? colour::kWhiteClass
             : kNoClass;
}

ClassCounts class_counts(const ConstPixelRows& rows, CountOptions options) {
  if (rows.empty()) return {};
  const bool simd = !options.force_scalar;
  return options.order == ChannelOrder::Rgb
             ? count_rows<false, ChannelOrder::Rgb>(rows, nullptr, simd)
             : count_rows<false, ChannelOrder::Bgr>(rows, nullptr, simd);
}

ClassCounts class_counts(const ConstPixelRows& rows, HueHistogram& hues, CountOptions options) {
  if (rows.empty()) return {};
  const bool simd = !options.force_scalar;
  return options.order == ChannelOrder::Rgb
             ? count_rows<true, ChannelOrder::Rgb>(rows, &hues, simd)
             : count_rows<true, ChannelOrder::Bgr>(rows, &hues, simd);
}

}  // namespace chromvale::views
