// SPDX-License-Identifier: MIT
// The class counts of a picture: every pixel classified in one pass. The measures come
// from the pass tables and the thresholds from the membership test itself, so a pixel
// lands in class k exactly when hue_pass(rows, k) turns it white.
//
// The scalar code is kept free of unpredictable branches: the saturation thresholds
// become one bound on the smallest channel per largest channel, the hue formula is chosen
// by selects, and the hue and its class are read from one table by the formula's index.
// Counts go into one set of counters per lane, so that runs of one class do not queue
// behind a single counter.
//
// Where the CPU allows, the vector kernel of class_count_simd.cpp classifies whole vectors
// of pixels with the same exact tests as the hue views' kernel; this file keeps the plain
// code, which that kernel falls back on, the walk over the rows in runs, and the hue
// lookup of the histogram, which needs each pixel's hue and not only its class.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "chromvale/class_counts.h"
#include "chromvale/colour.h"
#include "chromvale/pass_tables.h"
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
  static constexpr std::uint64_t kBrightLuma56 = std::uint64_t{colour::kGreyCodeMaxDarkLuma + 1}
                                                 << 56;

 private:
  ClassTables() {
    const PassTables& pass = PassTables::get();
    fill_hue_entries(pass);
    fill_saturation_bounds(pass);
  }

  // The hue class of each hue, by the membership test at a member's least saturation and
  // luma.
  static std::array<int, kHueBins> classes_of_hues() {
    std::array<int, kHueBins> class_of_hue{};
    for (int h = 0; h < kHueBins; ++h) {
      for (int k = colour::kFirstHueClass; k <= colour::kLastHueClass; ++k) {
        if (colour::Hue_con(h, colour::kMemberMinSaturation, k, colour::kMemberMinLuma) == 255) {
          class_of_hue[static_cast<std::size_t>(h)] = k;
        }
      }
    }
    return class_of_hue;
  }

  // Each formula's hues, read back through PassTables::hue from a pixel whose largest
  // channel picks that formula, so the tables cannot disagree with the passes. Entries
  // that no pixel reaches (a tie for the largest channel, which the order of the tests
  // gives to another formula) get the other formula's hue and are never read.
  void fill_hue_entries(const PassTables& pass) {
    const std::array<int, kHueBins> class_of_hue = classes_of_hues();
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
  }

  // coloured_min_at_most and white_min_at_least, for every largest channel.
  void fill_saturation_bounds(const PassTables& pass) {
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

struct Classified {
  int slot;         // the class slot: kNoClass, a hue class or white
  bool bright;      // luma above the grey code's dark bound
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
inline Classified classify_pixel(const ClassTables& t, const std::uint8_t* p) {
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
  return {slot, luma56 >= ClassTables::kBrightLuma56, coloured ? entry & kHueMask : kHueBins,
          coloured ? formula : detail::kNoHueFormula,
          coloured ? PassTables::index(range, diff) : 0};
}

template <bool with_hues, ChannelOrder Order>
inline void add_pixel(const ClassTables& t, const std::uint8_t* p, int lane, LaneCounts& c) {
  const Classified classified = classify_pixel<Order>(t, p);
  ++c.classes[static_cast<std::size_t>(lane)][static_cast<std::size_t>(classified.slot)];
  if constexpr (with_hues)
    ++c.hues[static_cast<std::size_t>(lane)][static_cast<std::size_t>(classified.hue_bin)];
}

// Classifies the pixels of one run.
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

// Copies rows y .. y + n - 1 back to back into out.
inline void gather_rows(const ConstPixelRows& rows, int y, int n, std::uint8_t* out) {
  if (rows.width == 1) {
    // One pixel a row: three byte moves, not a library call each.
    for (int i = 0; i < n; ++i, out += 3) {
      const std::uint8_t* p = rows.row(y + i);
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
    }
    return;
  }
  for (int i = 0; i < n; ++i, out += rows.row_bytes()) {
    std::memcpy(out, rows.row(y + i), rows.row_bytes());
  }
}

// Calls count(pixels, n, y) for runs of pixels that together are every pixel of the rows,
// in row order, each run rows y, y + 1, ... back to back; no run is longer than
// max(kRunPixels, width) pixels.
template <class Count>
void for_each_run(const ConstPixelRows& rows, std::vector<std::uint8_t>& gathered, Count count) {
  if (rows.width >= kRunPixels) {
    for (int y = 0; y < rows.height; ++y) count(rows.row(y), rows.width, y);
    return;
  }
  const int rows_per_run = kRunPixels / rows.width;
  const bool packed = rows.stride == static_cast<std::ptrdiff_t>(rows.row_bytes());
  if (!packed) gathered.resize(static_cast<std::size_t>(rows_per_run) * rows.row_bytes());
  for (int y = 0; y < rows.height; y += rows_per_run) {
    const int n = std::min(rows_per_run, rows.height - y);
    if (packed) {
      count(rows.row(y), n * rows.width, y);
      continue;
    }
    gather_rows(rows, y, n, gathered.data());
    count(gathered.data(), n * rows.width, y);
  }
}

// Adds the hue of each pixel of a run, looked up by the keys the vector kernel noted, to
// the per-lane counters, kLanes pixels to kLanes lanes. Called once a run, and kept out of
// line so that the walk over the runs it would be inlined into does not crowd this loop's
// registers: with it inlined, GCC reloads a pointer from the stack for every pixel.
[[gnu::noinline]] void add_hues(const ClassTables& t, const detail::HueKeys& keys, int pixels,
                                LaneCounts& c) {
  const std::uint8_t* const formula = keys.formula;
  const std::uint16_t* const index = keys.index;
  const auto add_hue = [&](std::size_t i, std::size_t lane) {
    const int entry = t.hue_entry[std::size_t{formula[i]} * kFormulaEntries + index[i]];
    ++c.hues[lane][static_cast<std::size_t>(entry & kHueMask)];
  };
  const auto n = static_cast<std::size_t>(pixels);
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) add_hue(i + lane, lane);
  }
  for (; i < n; ++i) add_hue(i, 0);
}

// The counts of one picture so far. The vector kernel adds its classes straight into the
// 64-bit totals; the plain code's classes and every hue go into per-lane 32-bit counters,
// which are emptied into the totals before they could wrap.
template <bool with_hues, ChannelOrder Order>
class PictureCounts {
 public:
  // width: the picture's; hues: the histogram the hues are added to, with_hues only;
  // with_slots: runs also give their slot bytes (add_run's slots).
  PictureCounts(int width, bool simd, HueHistogram* hues, bool with_slots = false)
      : tables_(ClassTables::get()),
        simd_(simd),
        hues_(hues),
        lanes_(std::make_unique<LaneCounts>()) {
    const std::size_t room =
        static_cast<std::size_t>(std::max(width, kRunPixels)) + detail::kKeySlack;
    if (with_hues && (simd || with_slots)) {
      formula_.resize(room);
      index_.resize(room);
    }
    if (with_slots) slots_.resize(room);
    keys_ = {formula_.data(), index_.data()};
  }

  // Classifies the pixels of one run, with the vector kernel where allowed and exact, else
  // the plain code.
  void add_run(const std::uint8_t* run, int pixels) {
    make_room(pixels);
    if (!simd_) {
      count_scalar<with_hues, Order>(tables_, run, pixels, *lanes_);
    } else if constexpr (with_hues) {
      // The vector kernel notes each run's hue keys; the hue itself comes from the table.
      detail::class_count_span_simd(run, pixels, total_.data(), &keys_, Order);
      add_hues(tables_, keys_, pixels, *lanes_);
    } else {
      detail::class_count_span_simd(run, pixels, total_.data(), nullptr, Order);
    }
  }

  // The same, and writes the run's slot bytes to out, or when out is null, returns them,
  // valid until the next run. out needs room for detail::kKeySlack bytes past the run.
  const std::uint8_t* add_run_with_slots(const std::uint8_t* run, int pixels,
                                         std::uint8_t* out = nullptr) {
    make_room(pixels);
    std::uint8_t* const to = out != nullptr ? out : slots_.data();
    const auto span = simd_ ? detail::class_count_span_simd : detail::class_count_span_scalar;
    span(run, pixels, total_.data(), with_hues ? &keys_ : nullptr, Order, to);
    if constexpr (with_hues) add_hues(tables_, keys_, pixels, *lanes_);
    return to;
  }

  ClassCounts finish() {
    flush();
    return total_;
  }

 private:
  // Each lane's 32-bit counters take at most the pixels counted since the last flush;
  // empty them well before they could wrap.
  static constexpr std::int64_t kPixelsPerFlush = std::int64_t{1} << 30;

  void make_room(int pixels) {
    if (since_flush_ + pixels > kPixelsPerFlush) {
      flush();
      since_flush_ = 0;
    }
    since_flush_ += pixels;
  }

  void flush() {
    for (const auto& lane : lanes_->classes) {
      for (int k = 0; k < kClassSlots; ++k) {
        total_[static_cast<std::size_t>(k)] += lane[static_cast<std::size_t>(k)];
      }
    }
    if constexpr (with_hues) {
      for (const auto& lane : lanes_->hues) {
        for (int h = 0; h < kHueBins; ++h) {
          (*hues_)[static_cast<std::size_t>(h)] += lane[static_cast<std::size_t>(h)];
        }
      }
    }
    *lanes_ = LaneCounts{};
  }

  const ClassTables& tables_;
  const bool simd_;
  HueHistogram* const hues_;
  const std::unique_ptr<LaneCounts> lanes_;
  ClassCounts total_{};
  std::vector<std::uint8_t> formula_;
  std::vector<std::uint16_t> index_;
  std::vector<std::uint8_t> slots_;
  detail::HueKeys keys_{};
  std::int64_t since_flush_ = 0;
};

// Classifies every pixel of the rows.
template <bool with_hues, ChannelOrder Order>
ClassCounts count_rows(const ConstPixelRows& rows, HueHistogram* hues, bool allow_simd) {
  PictureCounts<with_hues, Order> counts(rows.width, allow_simd && detail::simd_kernels_exact(),
                                         hues);
  std::vector<std::uint8_t> gathered;
  for_each_run(rows, gathered, [&counts](const std::uint8_t* run, int pixels, int) {
    counts.add_run(run, pixels);
  });
  return counts.finish();
}

// The same, and hands each row's slot bytes out into slots.
template <bool with_hues, ChannelOrder Order>
ClassCounts count_rows_with_slots(const ConstPixelRows& rows, HueHistogram* hues,
                                  const SlotRows& slots, bool allow_simd) {
  PictureCounts<with_hues, Order> counts(rows.width, allow_simd && detail::simd_kernels_exact(),
                                         hues, true);
  std::vector<std::uint8_t> gathered;
  const auto width = static_cast<std::size_t>(rows.width);
  for_each_run(rows, gathered, [&](const std::uint8_t* run, int pixels, int y) {
    // A row's bytes go straight to their place when what the kernel may write past them
    // falls in the rows below, which are written after it.
    if (pixels == rows.width &&
        (rows.height - 1 - y) * slots.stride >= std::ptrdiff_t{detail::kKeySlack}) {
      (void)counts.add_run_with_slots(run, pixels, slots.base + y * slots.stride);
      return;
    }
    const std::uint8_t* from = counts.add_run_with_slots(run, pixels);
    for (int i = 0; i < pixels / rows.width; ++i, from += width) {
      std::memcpy(slots.base + (y + i) * slots.stride, from, width);
    }
  });
  return counts.finish();
}

}  // namespace

namespace detail {

namespace {

template <ChannelOrder Order>
void span_scalar(const std::uint8_t* p, int pixels, std::int64_t* counts, const HueKeys* keys,
                 std::uint8_t* slots) {
  const ClassTables& t = ClassTables::get();
  for (int x = 0; x < pixels; ++x, p += 3) {
    const Classified classified = classify_pixel<Order>(t, p);
    ++counts[classified.slot];
    if (keys != nullptr) {
      keys->formula[x] = static_cast<std::uint8_t>(classified.formula);
      keys->index[x] = static_cast<std::uint16_t>(classified.table_index);
    }
    if (slots != nullptr) {
      slots[x] = static_cast<std::uint8_t>(classified.slot | (classified.bright ? kBright : 0));
    }
  }
}

}  // namespace

void class_count_span_scalar(const std::uint8_t* p, int pixels, std::int64_t* counts,
                             const HueKeys* keys, ChannelOrder order, std::uint8_t* slots) {
  if (order == ChannelOrder::Rgb) {
    span_scalar<ChannelOrder::Rgb>(p, pixels, counts, keys, slots);
  } else {
    span_scalar<ChannelOrder::Bgr>(p, pixels, counts, keys, slots);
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

ClassCounts class_counts(const ConstPixelRows& rows, HueHistogram* hues, const SlotRows& slots,
                         CountOptions options) {
  if (rows.empty()) return {};
  const bool simd = !options.force_scalar;
  const bool rgb = options.order == ChannelOrder::Rgb;
  if (hues != nullptr) {
    return rgb ? count_rows_with_slots<true, ChannelOrder::Rgb>(rows, hues, slots, simd)
               : count_rows_with_slots<true, ChannelOrder::Bgr>(rows, hues, slots, simd);
  }
  return rgb ? count_rows_with_slots<false, ChannelOrder::Rgb>(rows, nullptr, slots, simd)
             : count_rows_with_slots<false, ChannelOrder::Bgr>(rows, nullptr, slots, simd);
}

}  // namespace chromvale::views
