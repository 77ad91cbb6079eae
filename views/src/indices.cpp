// SPDX-License-Identifier: MIT
// Gathering the tally, a few thousand pixels at a time. Where the CPU allows, the vector
// kernel (index_simd.cpp) first turns a chunk's pixels into each one's excess green and
// channel sum, adds up the channels' products and counts Canopeo's pixels; a plain loop
// then adds every pixel to its bins, a scattered store per bin, which no vector
// instruction set does well.
// The plain code alone does both in one loop. The bins are whole numbers either way, so
// the two give the same tally.
#include "chromvale/indices.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "index_kernels.h"

namespace chromvale::views {
namespace {

constexpr int kExcessOffset = -kExcessGreenLeast;  // 2G - R - B + 510 >= 0
constexpr std::int64_t kMillionths = 1'000'000;

// The places of a pixel's channels among its three bytes.
template <ChannelOrder Order>
struct Places {
  static constexpr int red = Order == ChannelOrder::Bgr ? 2 : 0;
  static constexpr int blue = 2 - red;
};

// The plain loop: every bin and sum of count pixels.
template <ChannelOrder Order>
void add_plain(const std::uint8_t* p, int count, const CanopeoRule& rule, IndexTally& t) {
  std::uint64_t rg = 0;
  std::uint64_t gb = 0;
  std::uint64_t br = 0;
  std::int64_t canopy = 0;
  for (int x = 0; x < count; ++x, p += 3) {
    const int r = p[Places<Order>::red];
    const int g = p[1];
    const int b = p[Places<Order>::blue];
    ++t.levels[0][static_cast<std::size_t>(r)];
    ++t.levels[1][static_cast<std::size_t>(g)];
    ++t.levels[2][static_cast<std::size_t>(b)];
    const int excess = 2 * g - r - b;
    ++t.excess_green[static_cast<std::size_t>(excess + kExcessOffset)];
    t.excess_by_sum[static_cast<std::size_t>(r + g + b)] += excess;
    rg += static_cast<std::uint64_t>(r * g);
    gb += static_cast<std::uint64_t>(g * b);
    br += static_cast<std::uint64_t>(b * r);
    canopy += rule.contains(r, g, b);
  }
  t.products[0] += rg;
  t.products[1] += gb;
  t.products[2] += br;
  t.canopeo += canopy;
}

// The bins of count pixels whose excess green (plus 510) and channel sums the vector
// kernel gave.
template <ChannelOrder Order>
void add_to_bins(const std::uint8_t* p, int count, const std::uint16_t* excess,
                 const std::uint16_t* sums, IndexTally& t) {
  for (int x = 0; x < count; ++x, p += 3) {
    ++t.levels[0][p[Places<Order>::red]];
    ++t.levels[1][p[1]];
    ++t.levels[2][p[Places<Order>::blue]];
    const int e = excess[x];
    ++t.excess_green[static_cast<std::size_t>(e)];
    t.excess_by_sum[sums[x]] += e - kExcessOffset;
  }
}

template <ChannelOrder Order>
void add_pixels(const std::uint8_t* p, int count, const CanopeoRule& rule, IndexTally& t,
                bool simd) {
  alignas(64) std::uint16_t excess[detail::kIndexChunk + detail::kIndexSlack];
  alignas(64) std::uint16_t sums[detail::kIndexChunk + detail::kIndexSlack];
  while (count > 0) {
    const int n = std::min(count, detail::kIndexChunk);
    if (t.recent + n > IndexTally::recent_limit) t.move_bins();
    if (simd) {
      const detail::ChunkSums chunk = detail::index_chunk_simd(p, n, Order, rule, excess, sums);
      for (std::size_t k = 0; k < 3; ++k) t.products[k] += chunk.products[k];
      t.canopeo += chunk.canopeo;
      add_to_bins<Order>(p, n, excess, sums, t);
    } else {
      add_plain<Order>(p, n, rule, t);
    }
    t.recent += n;
    t.pixels += n;
    p += std::ptrdiff_t{n} * 3;
    count -= n;
  }
}

// Calls visit(place, bins) for each array of bins, at its place in earlier's order.
template <class Tally, class Visit>
void each_bin_array(Tally& t, const Visit& visit) {
  int at = 0;
  for (auto& level : t.levels) {
    visit(at, level);
    at += kLevels;
  }
  visit(at, t.excess_green);
  at += kExcessGreenValues;
  visit(at, t.excess_by_sum);
}

}  // namespace

void IndexTally::move_bins() {
  if (earlier.empty()) earlier.assign(kBins, 0);
  each_bin_array(*this, [&](int at, auto& bins) {
    for (std::size_t i = 0; i < bins.size(); ++i) {
      earlier[static_cast<std::size_t>(at) + i] += bins[i];
      bins[i] = 0;
    }
  });
  recent = 0;
}

void add_indices(const std::uint8_t* pixels, int count, const CanopeoRule& rule, IndexTally& tally,
                 ChannelOrder order, bool force_scalar) {
  const bool simd = !force_scalar && detail::index_simd_available();
  if (order == ChannelOrder::Rgb) {
    add_pixels<ChannelOrder::Rgb>(pixels, count, rule, tally, simd);
  } else {
    add_pixels<ChannelOrder::Bgr>(pixels, count, rule, tally, simd);
  }
}

void add_indices(const ConstPixelRows& rows, const CanopeoRule& rule, IndexTally& tally,
                 ChannelOrder order, bool force_scalar) {
  if (rows.empty()) return;
  // Rows that follow each other without padding are one run.
  if (rows.stride == static_cast<std::ptrdiff_t>(rows.row_bytes())) {
    const std::int64_t total = std::int64_t{rows.width} * rows.height;
    const std::int64_t step = std::int64_t{1} << 30;
    for (std::int64_t at = 0; at < total; at += step) {
      add_indices(rows.base + at * 3, static_cast<int>(std::min(step, total - at)), rule, tally,
                  order, force_scalar);
    }
    return;
  }
  for (int y = 0; y < rows.height; ++y) {
    add_indices(rows.row(y), rows.width, rule, tally, order, force_scalar);
  }
}

void add_tally(IndexTally& total, const IndexTally& part) {
  if (total.recent + part.recent > IndexTally::recent_limit) total.move_bins();
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < kLevels; ++i) total.levels[c][i] += part.levels[c][i];
  }
  for (std::size_t i = 0; i < kExcessGreenValues; ++i) {
    total.excess_green[i] += part.excess_green[i];
  }
  for (std::size_t i = 0; i < kChannelSums; ++i) total.excess_by_sum[i] += part.excess_by_sum[i];
  if (!part.earlier.empty()) {
    if (total.earlier.empty()) total.earlier.assign(IndexTally::kBins, 0);
    for (std::size_t i = 0; i < part.earlier.size(); ++i) total.earlier[i] += part.earlier[i];
  }
  for (std::size_t k = 0; k < 3; ++k) total.products[k] += part.products[k];
  total.canopeo += part.canopeo;
  total.pixels += part.pixels;
  total.recent += part.recent;
}

IndexTotals totals(const IndexTally& tally) {
  IndexTotals out;
  std::array<std::int64_t, IndexTally::kBins> all{};
  each_bin_array(tally, [&](int at, const auto& bins) {
    for (std::size_t i = 0; i < bins.size(); ++i) all[static_cast<std::size_t>(at) + i] = bins[i];
  });
  if (!tally.earlier.empty()) {
    for (std::size_t i = 0; i < all.size(); ++i) all[i] += tally.earlier[i];
  }
  each_bin_array(out, [&](int at, auto& bins) {
    for (std::size_t i = 0; i < bins.size(); ++i) bins[i] = all[static_cast<std::size_t>(at) + i];
  });
  out.products = tally.products;
  out.canopeo = tally.canopeo;
  out.pixels = tally.pixels;
  return out;
}

IndexTally tally_of(const IndexTotals& totals) {
  IndexTally t;
  t.earlier.assign(IndexTally::kBins, 0);
  each_bin_array(totals, [&](int at, const auto& bins) {
    for (std::size_t i = 0; i < bins.size(); ++i) {
      t.earlier[static_cast<std::size_t>(at) + i] = bins[i];
    }
  });
  t.products = totals.products;
  t.canopeo = totals.canopeo;
  t.pixels = totals.pixels;
  return t;
}

namespace {

struct Moments {
  Int128 sum = 0;
  Int128 squares = 0;
};

Moments moments(const std::array<std::int64_t, kLevels>& levels) {
  Moments m;
  for (int k = 0; k < kLevels; ++k) {
    const std::int64_t n = levels[static_cast<std::size_t>(k)];
    m.sum += Int128{n} * k;
    m.squares += Int128{n} * k * k;
  }
  return m;
}

// The mean over n pixels of (2G - R - B) / (R + G + B), from the sums of excess green by
// channel sum: sum over s of E[s] / s, its whole part exact and the rest below 765.
std::int64_t excess_green_mean(const std::array<std::int64_t, kChannelSums>& by_sum,
                               std::int64_t n) {
  std::int64_t whole = 0;
  long double parts = 0;
  for (int s = 1; s < kChannelSums; ++s) {
    const std::int64_t e = by_sum[static_cast<std::size_t>(s)];
    whole += e / s;
    parts += static_cast<long double>(e % s) / s;
  }
  return std::llround((static_cast<long double>(whole) + parts) * kMillionths /
                      static_cast<long double>(n));
}

}  // namespace

std::optional<IndexValues> index_values(const IndexTally& tally) {
  if (tally.pixels == 0) return std::nullopt;
  const IndexTotals t = totals(tally);
  const std::int64_t n = t.pixels;
  IndexValues v;
  v.pixels = n;
  std::array<Moments, 3> m;
  for (std::size_t c = 0; c < 3; ++c) {
    m[c] = moments(t.levels[c]);
    ChannelValues& channel = v.channels[c];
    channel.mean = rounded_ratio(m[c].sum, n, kMillionths);
    channel.deviation = rounded_deviation(n, m[c].sum, m[c].squares, kMillionths);
    for (std::size_t q = 0; q < kQuantilePercents.size(); ++q) {
      channel.quantiles[q] = histogram_quantile_hundredths(t.levels[c], 0, n, kQuantilePercents[q]);
    }
  }
  for (std::size_t k = 0; k < 3; ++k) {
    const Moments& x = m[k];
    const Moments& y = m[(k + 1) % 3];
    v.correlations[k] = rounded_correlation(n, x.sum, x.squares, y.sum, y.squares,
                                            static_cast<Int128>(t.products[k]), kMillionths);
  }
  const Int128 all = m[0].sum + m[1].sum + m[2].sum;
  if (all > 0) {
    v.gcc = rounded_ratio(m[1].sum, all, kMillionths);
    v.rcc = rounded_ratio(m[0].sum, all, kMillionths);
  }
  v.excess_green_mean = excess_green_mean(t.excess_by_sum, n);
  v.otsu = otsu_split(t.excess_green, kExcessGreenLeast);
  v.canopeo = t.canopeo;
  return v;
}

}  // namespace chromvale::views
