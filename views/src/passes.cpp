// SPDX-License-Identifier: MIT
// The per-pixel passes. Each pass is a row kernel run over blocks of rows on several
// threads; every pixel depends only on its own three bytes, so the split cannot change
// the result, and the counts of the blocks are simply added. The row kernels are the
// vector ones of the *_simd.cpp files where the CPU and the build allow, else the plain
// table-driven ones below, which also serve as their fallback.
#include <algorithm>
#include <array>
#include <cfloat>
#include <thread>
#include <vector>

#include "chromvale/pass_tables.h"
#include "chromvale/views.h"
#include "pass_kernels.h"

namespace chromvale::views {
namespace {

using colour::PassTables;

// Saturation grey trunc((max - min) / max * 255) in extended precision, by max*256 + min.
class SaturationGreyTable {
 public:
  static const SaturationGreyTable& get() {
    static const SaturationGreyTable table;
    return table;
  }
  [[nodiscard]] std::uint8_t operator()(int max, int min) const { return grey_[max * 256 + min]; }

 private:
  SaturationGreyTable() {
    static_assert(LDBL_MANT_DIG == 64, "the saturation grey is defined in extended precision");
    for (int max = 1; max < 256; ++max) {
      for (int min = 0; min <= max; ++min) {
        const long double grey =
            static_cast<long double>(max - min) / static_cast<long double>(max) * 255.0L;
        grey_[max * 256 + min] = static_cast<std::uint8_t>(grey);
      }
    }
  }
  std::array<std::uint8_t, 256 * 256> grey_{};
};

inline void put_grey(std::uint8_t* p, int code) {
  const auto v = static_cast<std::uint8_t>(code);
  p[0] = v;
  p[1] = v;
  p[2] = v;
}

using detail::HueMode;

template <HueMode mode>
std::int64_t hue_span(std::uint8_t* p, int pixels, int n) {
  const PassTables& tables = PassTables::get();
  std::int64_t count = 0;
  for (int x = 0; x < pixels; ++x, p += 3) {
    const int b = p[0];
    const int g = p[1];
    const int r = p[2];
    const int sat = tables.saturation(colour::Max(r, g, b), colour::Min(r, g, b));
    const int luma = colour::pass_luma(r, g, b);
    int code;
    if constexpr (mode == HueMode::GreyCode) {
      // Dim or greyish pixels are black whatever their hue: skip the hue lookup.
      code = sat <= colour::kGreyCodeMaxGreySaturation || luma <= colour::kGreyCodeMaxDarkLuma
                 ? 0
                 : colour::Hue_con(tables.hue(r, g, b), sat, luma);
    } else if constexpr (mode == HueMode::White) {
      code = colour::Hue_con(luma, sat, colour::kWhiteClass, luma);
    } else {
      code = sat < colour::kMemberMinSaturation || luma < colour::kMemberMinLuma
                 ? 0
                 : colour::Hue_con(tables.hue(r, g, b), sat, n, luma);
    }
    if constexpr (mode != HueMode::GreyCode) count += code == 255;
    put_grey(p, code);
  }
  return count;
}

// The plain kernels, or the vector ones when they may be used.
struct Kernels {
  std::int64_t (*hue)(std::uint8_t*, int, int);
  void (*saturation)(std::uint8_t*, int);
  void (*lightness)(std::uint8_t*, int);
};

Kernels kernels(PassOptions options) {
  if (!options.force_scalar && detail::simd_kernels_exact()) {
    return {detail::hue_span_simd, detail::saturation_span_simd, detail::lightness_span_simd};
  }
  return {detail::hue_span_scalar, detail::saturation_span_scalar, detail::lightness_span_scalar};
}

// Below this many pixels, starting threads costs more than it saves.
constexpr std::int64_t kMinPixelsPerThread = 1 << 16;

int thread_count(const PixelRows& rows, PassOptions options) {
  const std::int64_t pixels = std::int64_t{rows.width} * rows.height;
  int wanted =
      options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
  wanted = std::max(wanted, 1);
  const auto by_size = static_cast<int>(std::max<std::int64_t>(1, pixels / kMinPixelsPerThread));
  return std::min({wanted, by_size, std::max(rows.height, 1)});
}

// Runs kernel(rows) over contiguous blocks of rows, one block per thread, and adds up
// what the blocks return.
template <class Kernel>
std::int64_t for_row_blocks(const PixelRows& rows, PassOptions options, Kernel kernel) {
  if (rows.empty()) return 0;
  const int threads = thread_count(rows, options);
  if (threads == 1) return kernel(rows);
  std::vector<std::int64_t> counts(static_cast<std::size_t>(threads), 0);
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(threads) - 1);
  const auto block = [&](int t) {
    const int y0 = static_cast<int>(std::int64_t{rows.height} * t / threads);
    const int y1 = static_cast<int>(std::int64_t{rows.height} * (t + 1) / threads);
    counts[static_cast<std::size_t>(t)] = kernel(rows.rows(y0, y1));
  };
  for (int t = 1; t < threads; ++t) workers.emplace_back(block, t);
  block(0);
  for (std::thread& w : workers) w.join();
  std::int64_t total = 0;
  for (const std::int64_t c : counts) total += c;
  return total;
}

}  // namespace

namespace detail {

std::int64_t hue_span_scalar(std::uint8_t* p, int pixels, int class_number) {
  return detail::with_hue_mode(class_number, [=](auto mode) {
    return hue_span<decltype(mode)::value>(p, pixels, class_number);
  });
}

void saturation_span_scalar(std::uint8_t* p, int pixels) {
  const SaturationGreyTable& grey = SaturationGreyTable::get();
  for (int x = 0; x < pixels; ++x, p += 3) {
    put_grey(p, grey(colour::Max(p[2], p[1], p[0]), colour::Min(p[2], p[1], p[0])));
  }
}

void lightness_span_scalar(std::uint8_t* p, int pixels) {
  for (int x = 0; x < pixels; ++x, p += 3) put_grey(p, lightness_grey(p[2], p[1], p[0]));
}

}  // namespace detail

std::int64_t hue_pass(const PixelRows& rows, int class_number, PassOptions options) {
  const Kernels k = kernels(options);
  return for_row_blocks(rows, options, [&k, class_number](const PixelRows& r) {
    std::int64_t count = 0;
    for (int y = 0; y < r.height; ++y) count += k.hue(r.row(y), r.width, class_number);
    return count;
  });
}

void saturation_pass(const PixelRows& rows, PassOptions options) {
  const Kernels k = kernels(options);
  for_row_blocks(rows, options, [&k](const PixelRows& r) {
    for (int y = 0; y < r.height; ++y) k.saturation(r.row(y), r.width);
    return std::int64_t{0};
  });
}

void lightness_pass(const PixelRows& rows, PassOptions options) {
  const Kernels k = kernels(options);
  for_row_blocks(rows, options, [&k](const PixelRows& r) {
    for (int y = 0; y < r.height; ++y) k.lightness(r.row(y), r.width);
    return std::int64_t{0};
  });
}

std::int64_t view_pass(const PixelRows& rows, ViewKind kind, int class_number,
                       PassOptions options) {
  switch (kind) {
    case ViewKind::Saturation:
      saturation_pass(rows, options);
      return 0;
    case ViewKind::Lightness:
      lightness_pass(rows, options);
      return 0;
    case ViewKind::HueClasses:
      break;
  }
  return hue_pass(rows, class_number, options);
}

int saturation_grey(int r, int g, int b) {
  return SaturationGreyTable::get()(colour::Max(r, g, b), colour::Min(r, g, b));
}

int occupancy_percent(std::int64_t count, std::int64_t pixels) {
  if (pixels <= 0) return 0;
  return static_cast<int>(count * 100 / pixels);
}

}  // namespace chromvale::views
