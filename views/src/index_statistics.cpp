// SPDX-License-Identifier: MIT
// The statistics of index_statistics.h. The quantiles copy NumPy 1.24's arithmetic
// (numpy/lib/function_base.py: _quantile, _get_indexes, _get_gamma, _lerp) operation for
// operation; this file is compiled without contraction into fused multiply-adds, which
// would change the lerp's roundings and break the error-free products of the
// double-double arithmetic.
#include "chromvale/index_statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

namespace chromvale::views {
namespace {

__extension__ using UInt128 = unsigned __int128;

constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
constexpr std::uint64_t kExponentMask = std::uint64_t{0x7ff} << 52;
// The carries are taken before any limb could pass 2^63: each addition moves a limb by
// less than 2^32.
constexpr std::int64_t kCarryEvery = std::int64_t{1} << 30;
constexpr std::int64_t kDigit = std::int64_t{1} << 32;

bool finite(double x) {
  return (std::bit_cast<std::uint64_t>(x) & kExponentMask) != kExponentMask;
}

// ---- Double-double arithmetic, for the bounded method's deviation -----------------------

struct DoubleDouble {
  double hi = 0;
  double lo = 0;
};

DoubleDouble two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

DoubleDouble quick_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Dekker's split and product: a * b = p + e exactly, for products that neither overflow
// nor underflow.
DoubleDouble two_product(double a, double b) {
  const auto split = [](double x) {
    const double t = 134217729.0 * x;  // 2^27 + 1
    const double hi = t - (t - x);
    return DoubleDouble{hi, x - hi};
  };
  const double p = a * b;
  const DoubleDouble sa = split(a);
  const DoubleDouble sb = split(b);
  return {p, ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo};
}

DoubleDouble multiply(const DoubleDouble& x, const DoubleDouble& y) {
  DoubleDouble p = two_product(x.hi, y.hi);
  p.lo += x.hi * y.lo + x.lo * y.hi;
  return quick_two_sum(p.hi, p.lo);
}

DoubleDouble divide(const DoubleDouble& x, double d) {
  const double q1 = x.hi / d;
  const DoubleDouble p = two_product(q1, d);
  const DoubleDouble s = two_sum(x.hi, -p.hi);
  const double q2 = (s.hi + (s.lo - p.lo + x.lo)) / d;
  return quick_two_sum(q1, q2);
}

DoubleDouble subtract(const DoubleDouble& x, const DoubleDouble& y) {
  DoubleDouble s = two_sum(x.hi, -y.hi);
  s.lo += x.lo - y.lo;
  return quick_two_sum(s.hi, s.lo);
}

// ---- Quantiles ---------------------------------------------------------------------------

// np.quantile(values, q, method="linear") of n values whose j-th smallest (from 0) is
// x(j), as NumPy 1.24 computes it.
template <class OrderStatistic>
double numpy_quantile(std::int64_t n, double q, const OrderStatistic& x) {
  const double virtual_index = static_cast<double>(n - 1) * q;
  double previous = std::floor(virtual_index);
  std::int64_t previous_rank = static_cast<std::int64_t>(previous);
  std::int64_t next_rank = previous_rank + 1;
  // _get_indexes: an index at or past the last takes the last value (index -1) for both.
  if (virtual_index >= static_cast<double>(n - 1)) {
    previous = -1;
    previous_rank = next_rank = n - 1;
  }
  const double gamma = virtual_index - previous;
  const double a = x(previous_rank);
  const double b = x(next_rank);
  const double diff_b_a = b - a;
  if (gamma >= 0.5) return b - diff_b_a * (1 - gamma);
  return a + diff_b_a * gamma;
}

// The ranks the quantiles read, ascending and each once.
std::vector<std::int64_t> quantile_ranks(std::int64_t n) {
  std::vector<std::int64_t> ranks;
  for (const double q : kIndexQuantiles) {
    numpy_quantile(n, q, [&](std::int64_t j) {
      ranks.push_back(j);
      return 0.0;
    });
  }
  std::ranges::sort(ranks);
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  return ranks;
}

// Puts the values of the ranks (ascending) in their sorted places of values[lo, hi).
void select_ranks(std::span<double> values, std::span<const std::int64_t> ranks, std::size_t lo,
                  std::size_t hi) {
  if (ranks.empty()) return;
  const std::size_t middle = ranks.size() / 2;
  const auto at = static_cast<std::size_t>(ranks[middle]);
  std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(lo),
                   values.begin() + static_cast<std::ptrdiff_t>(at),
                   values.begin() + static_cast<std::ptrdiff_t>(hi));
  select_ranks(values, ranks.first(middle), lo, at);
  select_ranks(values, ranks.subspan(middle + 1), at + 1, hi);
}

// The values of the ranks (ascending) among values, which lie in [least, greatest]. The
// values are counted into bins of equal width between the two, which is monotonic, so
// the bin that holds each rank is known from the counts; only the values of those few
// bins are gathered and put in order. Two passes over the values, where selecting each
// rank in turn (select_ranks) takes several, each with the branch mispredictions of a
// partition.
std::vector<double> order_statistics(std::span<double> values, std::span<const std::int64_t> ranks,
                                     double least, double greatest) {
  std::vector<double> out(ranks.size(), least);
  const double range = greatest - least;
  if (range == 0) return out;
  const std::size_t bins = std::clamp<std::size_t>(values.size() / 4, 16, 1 << 16);
  if (!std::isfinite(range) || values.size() < 64) {
    select_ranks(values, ranks, 0, values.size());
    for (std::size_t i = 0; i < ranks.size(); ++i)
      out[i] = values[static_cast<std::size_t>(ranks[i])];
    return out;
  }
  // Below bins, and never decreasing with the value.
  const double scale = static_cast<double>(bins) / range;
  const auto bin_of = [&](double x) {
    return std::min(static_cast<std::size_t>((x - least) * scale), bins - 1);
  };
  std::vector<std::uint32_t> counts(bins, 0);
  for (const double x : values) ++counts[bin_of(x)];
  // The bin of each rank, and the rank's place among the values of its bin.
  std::vector<std::size_t> bin_of_rank(ranks.size());
  std::vector<std::int64_t> place(ranks.size());
  std::int64_t below = 0;
  std::size_t r = 0;
  for (std::size_t b = 0; b < bins && r < ranks.size(); ++b) {
    while (r < ranks.size() && ranks[r] < below + counts[b]) {
      bin_of_rank[r] = b;
      place[r] = ranks[r] - below;
      ++r;
    }
    below += counts[b];
  }
  // The values of the bins that hold a rank, each bin's apart.
  constexpr std::uint32_t kUnwanted = 0xffffffffU;
  std::vector<std::uint32_t> slot(bins, kUnwanted);
  std::vector<std::vector<double>> gathered;
  for (const std::size_t b : bin_of_rank) {
    if (slot[b] != kUnwanted) continue;
    slot[b] = static_cast<std::uint32_t>(gathered.size());
    gathered.emplace_back().reserve(counts[b]);
  }
  for (const double x : values) {
    const std::uint32_t s = slot[bin_of(x)];
    if (s != kUnwanted) gathered[s].push_back(x);
  }
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    std::vector<double>& in_bin = gathered[slot[bin_of_rank[i]]];
    const auto at = in_bin.begin() + static_cast<std::ptrdiff_t>(place[i]);
    std::nth_element(in_bin.begin(), at, in_bin.end());
    out[i] = *at;
  }
  return out;
}

}  // namespace

// ---- ExactSum ----------------------------------------------------------------------------

// Adds x (finite) to the limbs, without their carries.
inline void add_to(std::array<std::int64_t, ExactSum::kLimbs>& limbs, double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto field = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // x = m * 2^(p - 1074): p is where m's lowest bit lies above 2^-1074.
  const std::uint64_t m = field == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int p = field == 0 ? 0 : field - 1;
  const auto c = static_cast<std::size_t>(p >> 5);
  const UInt128 v = UInt128{m} << (p & 31);
  const auto d0 = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) & 0xffffffffU);
  const auto d1 = static_cast<std::int64_t>(static_cast<std::uint64_t>(v >> 32) & 0xffffffffU);
  const auto d2 = static_cast<std::int64_t>(static_cast<std::uint64_t>(v >> 64));
  // Without a branch on the sign, which random signs would mispredict.
  const std::int64_t sign = (bits & kSign) != 0 ? -1 : 1;
  limbs[c] += sign * d0;
  limbs[c + 1] += sign * d1;
  limbs[c + 2] += sign * d2;
}

void ExactSum::add(double x) {
  add_to(limbs_, x);
  if (++pending_ == kCarryEvery) carry();
}

void ExactSum::add(std::span<const double> values) {
  for (std::size_t at = 0; at < values.size();) {
    const auto room = static_cast<std::size_t>(kCarryEvery - pending_);
    const std::size_t n = std::min(room, values.size() - at);
    for (std::size_t i = at; i < at + n; ++i) add_to(limbs_, values[i]);
    pending_ += static_cast<std::int64_t>(n);
    at += n;
    if (pending_ == kCarryEvery) carry();
  }
}

void ExactSum::carry() {
  for (std::size_t i = 0; i + 1 < kLimbs; ++i) {
    // The floor of limb / 2^32 moves up, leaving a digit of 0 .. 2^32 - 1.
    const std::int64_t up = limbs_[i] >> 32;
    limbs_[i] -= up * kDigit;
    limbs_[i + 1] += up;
  }
  pending_ = 0;
}

void ExactSum::add(const ExactSum& other) {
  ExactSum part = other;
  part.carry();
  carry();
  for (std::size_t i = 0; i < kLimbs; ++i) limbs_[i] += part.limbs_[i];
  carry();
}

double ExactSum::value() const {
  ExactSum t = *this;
  t.carry();
  // Below the top, every limb is now a digit; the top one holds the sign.
  const bool negative = t.limbs_[kLimbs - 1] < 0;
  if (negative) {
    for (std::int64_t& limb : t.limbs_) limb = -limb;
    t.carry();
  }
  std::size_t top = kLimbs;
  while (top > 0 && t.limbs_[top - 1] == 0) --top;
  if (top == 0) return 0.0;
  const std::size_t hi = top - 1;
  const std::size_t base = hi >= 2 ? hi - 2 : 0;
  const auto digit = [&](std::size_t i) { return static_cast<std::uint64_t>(t.limbs_[i]); };
  const UInt128 m =
      (UInt128{digit(base + 2)} << 64) | (UInt128{digit(base + 1)} << 32) | digit(base);
  bool sticky = false;
  for (std::size_t i = 0; i < base; ++i) sticky = sticky || t.limbs_[i] != 0;
  const auto high = static_cast<std::uint64_t>(m >> 64);
  const int bits = high != 0 ? 128 - std::countl_zero(high)
                             : 64 - std::countl_zero(static_cast<std::uint64_t>(m));
  const int exponent = 32 * static_cast<int>(base) - 1074;
  double r = 0;
  if (bits <= 53) {
    r = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(m)), exponent);
  } else {
    // Round to 53 bits, to nearest, ties to even; the limbs below count as a sticky bit.
    const int shift = bits - 53;
    auto q = static_cast<std::uint64_t>(m >> shift);
    const UInt128 rest = m & ((UInt128{1} << shift) - 1);
    const UInt128 half = UInt128{1} << (shift - 1);
    if (rest > half || (rest == half && (sticky || (q & 1) != 0))) ++q;
    r = std::ldexp(static_cast<double>(q), exponent + shift);
  }
  return negative ? -r : r;
}

std::pair<double, double> ExactSum::split() const {
  const double hi = value();
  if (!finite(hi)) return {hi, 0.0};
  ExactSum rest = *this;
  rest.add(-hi);
  return {hi, rest.value()};
}

std::vector<std::int64_t> ExactSum::limbs() const {
  ExactSum t = *this;
  t.carry();
  return {t.limbs_.begin(), t.limbs_.end()};
}

ExactSum ExactSum::from_limbs(std::span<const std::int64_t> limbs) {
  if (limbs.size() != kLimbs) {
    throw std::invalid_argument("an exact sum has " + std::to_string(kLimbs) + " limbs, not " +
                                std::to_string(limbs.size()));
  }
  ExactSum out;
  for (std::size_t i = 0; i < kLimbs; ++i) {
    // Limbs as carry() leaves them, with room to spare for the top one's sign.
    if ((i + 1 < kLimbs && (limbs[i] < 0 || limbs[i] >= kDigit)) ||
        (i + 1 == kLimbs && (limbs[i] < -kDigit || limbs[i] >= kDigit))) {
      throw std::invalid_argument("an exact sum's limb out of range");
    }
    out.limbs_[i] = limbs[i];
  }
  return out;
}

// ---- The histogram -----------------------------------------------------------------------

struct IndexStatistics::Histogram {
  static constexpr int kShift = 42;  // keeps the sign, exponent and 10 significand bits
  static constexpr std::size_t kPerBlock = 1024;
  static constexpr std::size_t kBlocks = 2048;  // one per binary exponent field
  using Block = std::array<std::uint64_t, kPerBlock>;

  std::array<std::unique_ptr<Block>, kBlocks> positive;
  std::array<std::unique_ptr<Block>, kBlocks> negative;
  std::uint64_t zeros = 0;
  std::int64_t count = 0;
  double min = 0;
  double max = 0;
  ExactSum sum;
  ExactSum squares;
  bool squares_overflowed = false;

  Histogram() = default;
  Histogram(const Histogram& other)
      : zeros(other.zeros),
        count(other.count),
        min(other.min),
        max(other.max),
        sum(other.sum),
        squares(other.squares),
        squares_overflowed(other.squares_overflowed) {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      if (other.positive[i]) positive[i] = std::make_unique<Block>(*other.positive[i]);
      if (other.negative[i]) negative[i] = std::make_unique<Block>(*other.negative[i]);
    }
  }
  Histogram& operator=(const Histogram&) = delete;

  std::uint64_t& bin(std::uint64_t magnitude, bool is_negative) {
    auto& block = (is_negative ? negative : positive)[magnitude >> 52];
    if (!block) block = std::make_unique<Block>();
    return (*block)[(magnitude >> kShift) & (kPerBlock - 1)];
  }

  void add(double x) {
    if (count == 0 || x < min) min = x;
    if (count == 0 || x > max) max = x;
    ++count;
    sum.add(x);
    const DoubleDouble square = two_product(x, x);
    if (!finite(square.hi)) {
      squares_overflowed = true;
    } else {
      squares.add(square.hi);
      if (finite(square.lo)) squares.add(square.lo);
    }
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t magnitude = bits & ~kSign;
    if (magnitude == 0) {
      ++zeros;
    } else {
      ++bin(magnitude, (bits & kSign) != 0);
    }
  }

  void merge(const Histogram& other) {
    if (other.count == 0) return;
    min = count == 0 ? other.min : std::min(min, other.min);
    max = count == 0 ? other.max : std::max(max, other.max);
    count += other.count;
    zeros += other.zeros;
    sum.add(other.sum);
    squares.add(other.squares);
    squares_overflowed = squares_overflowed || other.squares_overflowed;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      for (const bool is_negative : {false, true}) {
        const auto& from = (is_negative ? other.negative : other.positive)[i];
        if (!from) continue;
        auto& to = (is_negative ? negative : positive)[i];
        if (!to) to = std::make_unique<Block>();
        for (std::size_t j = 0; j < kPerBlock; ++j) (*to)[j] += (*from)[j];
      }
    }
  }

  // Calls visit(bin, count) for each bin that holds values, in ascending order of value:
  // bin 0 for zeros, +-(1 + (|x|'s bits >> kShift)) for the rest.
  template <class Visit>
  void each_bin(const Visit& visit) const {
    for (std::size_t i = kBlocks; i-- > 0;) {
      if (!negative[i]) continue;
      for (std::size_t j = kPerBlock; j-- > 0;) {
        if ((*negative[i])[j] != 0) {
          visit(-static_cast<std::int32_t>(1 + i * kPerBlock + j), (*negative[i])[j]);
        }
      }
    }
    if (zeros != 0) visit(0, zeros);
    for (std::size_t i = 0; i < kBlocks; ++i) {
      if (!positive[i]) continue;
      for (std::size_t j = 0; j < kPerBlock; ++j) {
        if ((*positive[i])[j] != 0) {
          visit(static_cast<std::int32_t>(1 + i * kPerBlock + j), (*positive[i])[j]);
        }
      }
    }
  }

  // The midpoint of a bin's values.
  static double middle(std::int32_t bin) {
    if (bin == 0) return 0.0;
    const auto index = static_cast<std::uint64_t>(bin < 0 ? -bin : bin) - 1;
    const std::uint64_t bits = (index << kShift) | (std::uint64_t{1} << (kShift - 1));
    const double magnitude = std::bit_cast<double>(bits);
    return bin < 0 ? -magnitude : magnitude;
  }

  [[nodiscard]] std::size_t blocks() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < kBlocks; ++i) n += (positive[i] ? 1 : 0) + (negative[i] ? 1 : 0);
    return n;
  }
};

// ---- IndexStatistics ---------------------------------------------------------------------

IndexStatistics::IndexStatistics(std::size_t budget) : budget_(budget) {}
IndexStatistics::~IndexStatistics() = default;
IndexStatistics::IndexStatistics(IndexStatistics&&) noexcept = default;
IndexStatistics& IndexStatistics::operator=(IndexStatistics&&) noexcept = default;

IndexStatistics::IndexStatistics(const IndexStatistics& other)
    : budget_(other.budget_), left_out_(other.left_out_), values_(other.values_) {
  if (other.histogram_) histogram_ = std::make_unique<Histogram>(*other.histogram_);
}

IndexStatistics& IndexStatistics::operator=(const IndexStatistics& other) {
  if (this != &other) *this = IndexStatistics(other);
  return *this;
}

std::int64_t IndexStatistics::count() const {
  return histogram_ ? histogram_->count : static_cast<std::int64_t>(values_.size());
}

std::size_t IndexStatistics::bytes() const {
  if (!histogram_) return values_.capacity() * sizeof(double);
  return sizeof(Histogram) + histogram_->blocks() * sizeof(Histogram::Block);
}

void IndexStatistics::to_histogram() {
  histogram_ = std::make_unique<Histogram>();
  for (const double x : values_) histogram_->add(x);
  std::vector<double>().swap(values_);
}

void IndexStatistics::reserve(std::size_t values) {
  if (!histogram_) values_.reserve(std::min(values, budget_ / sizeof(double)));
}

void IndexStatistics::keep(std::span<const double> finite_values) {
  if (finite_values.empty()) return;
  const std::size_t most = budget_ / sizeof(double);
  if (!histogram_ && finite_values.size() > most - std::min(most, values_.size())) to_histogram();
  if (histogram_) {
    for (const double x : finite_values) histogram_->add(x);
    return;
  }
  // Grown by doubling, but never past the budget.
  const std::size_t needed = values_.size() + finite_values.size();
  if (needed > values_.capacity()) {
    values_.reserve(std::min(most, std::max({needed, 2 * values_.capacity(), std::size_t{1024}})));
  }
  values_.insert(values_.end(), finite_values.begin(), finite_values.end());
}

void IndexStatistics::add(const double* values, std::size_t count) {
  constexpr std::size_t kChunk = 1024;
  std::array<double, kChunk> finite_values;
  for (std::size_t at = 0; at < count; at += kChunk) {
    const std::size_t n = std::min(kChunk, count - at);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = values[at + i];
      finite_values[kept] = x;
      kept += finite(x) ? 1 : 0;
    }
    left_out_ += static_cast<std::int64_t>(n - kept);
    keep(std::span<const double>(finite_values.data(), kept));
  }
}

void IndexStatistics::merge(const IndexStatistics& other) {
  // Merging a row into itself counts its values twice; they are read from a copy, as
  // they grow while they are added.
  if (&other == this) return merge(IndexStatistics(other));
  left_out_ += other.left_out_;
  if (other.histogram_) {
    if (!histogram_) to_histogram();
    histogram_->merge(*other.histogram_);
    return;
  }
  keep(other.values_);
}

IndexSummary IndexStatistics::summary() {
  IndexSummary out;
  out.left_out = left_out_;
  out.count = count();
  if (out.count == 0) {
    out.quantiles.fill(std::numeric_limits<double>::quiet_NaN());
    out.method = histogram_ ? QuantileMethod::Histogram : QuantileMethod::Exact;
    out.quantile_bound = histogram_ ? kHistogramBound : 0;
    return out;
  }
  const std::int64_t n = out.count;
  const auto nd = static_cast<double>(n);
  const std::vector<std::int64_t> ranks = quantile_ranks(n);

  if (histogram_) {
    const Histogram& h = *histogram_;
    out.method = QuantileMethod::Histogram;
    out.quantile_bound = kHistogramBound;
    out.min = h.min;
    out.max = h.max;
    out.mean = h.sum.value() / nd;
    if (h.squares_overflowed) {
      out.deviation = std::numeric_limits<double>::infinity();
    } else {
      // var = Q / n - (S / n)^2, in double-double from the exact sums.
      const auto [sh, sl] = h.sum.split();
      const auto [qh, ql] = h.squares.split();
      const DoubleDouble mean = divide({sh, sl}, nd);
      const DoubleDouble variance = subtract(divide({qh, ql}, nd), multiply(mean, mean));
      out.deviation = std::sqrt(std::max(variance.hi, 0.0));
    }
    // The stand-ins for the ranks, from one walk over the bins.
    std::vector<double> stand_in(ranks.size());
    std::size_t next = 0;
    std::uint64_t below = 0;
    h.each_bin([&](std::int32_t bin, std::uint64_t values) {
      below += values;
      while (next < ranks.size() && static_cast<std::uint64_t>(ranks[next]) < below) {
        stand_in[next++] = std::clamp(Histogram::middle(bin), h.min, h.max);
      }
    });
    const auto x = [&](std::int64_t j) {
      if (j == 0) return h.min;
      if (j == n - 1) return h.max;
      return stand_in[static_cast<std::size_t>(std::ranges::lower_bound(ranks, j) - ranks.begin())];
    };
    for (std::size_t i = 0; i < kIndexQuantiles.size(); ++i) {
      out.quantiles[i] = numpy_quantile(n, kIndexQuantiles[i], x);
    }
    return out;
  }

  double least = values_.front();
  double greatest = values_.front();
  for (const double x : values_) {
    least = x < least ? x : least;
    greatest = x > greatest ? x : greatest;
  }
  out.min = least;
  out.max = greatest;
  ExactSum sum;
  sum.add(values_);
  const double mean = sum.value() / nd;
  // The squared deviations a block at a time, as np.std's second pass rounds them.
  ExactSum squares;
  std::array<double, 1024> block;
  for (std::size_t at = 0; at < values_.size(); at += block.size()) {
    const std::size_t part = std::min(block.size(), values_.size() - at);
    for (std::size_t i = 0; i < part; ++i) {
      const double d = values_[at + i] - mean;
      block[i] = d * d;
    }
    squares.add(std::span<const double>(block.data(), part));
  }
  out.mean = mean;
  out.deviation = std::sqrt(squares.value() / nd);
  const std::vector<double> ordered = order_statistics(values_, ranks, least, greatest);
  const auto x = [&](std::int64_t j) {
    return ordered[static_cast<std::size_t>(std::ranges::lower_bound(ranks, j) - ranks.begin())];
  };
  for (std::size_t i = 0; i < kIndexQuantiles.size(); ++i) {
    out.quantiles[i] = numpy_quantile(n, kIndexQuantiles[i], x);
  }
  return out;
}

IndexStatisticsState IndexStatistics::state() const {
  IndexStatisticsState s;
  s.budget = budget_;
  s.left_out = left_out_;
  if (!histogram_) {
    s.values = values_;
    return s;
  }
  const Histogram& h = *histogram_;
  s.bounded = true;
  s.count = h.count;
  s.min = h.min;
  s.max = h.max;
  s.sum = h.sum.limbs();
  s.squares = h.squares.limbs();
  s.squares_overflowed = h.squares_overflowed;
  h.each_bin([&](std::int32_t bin, std::uint64_t values) { s.bins.emplace_back(bin, values); });
  return s;
}

IndexStatistics IndexStatistics::from_state(const IndexStatisticsState& state) {
  IndexStatistics out(static_cast<std::size_t>(state.budget));
  out.left_out_ = state.left_out;
  if (!state.bounded) {
    if (!std::ranges::all_of(state.values, finite)) {
      throw std::invalid_argument("index statistics hold a value that is not finite");
    }
    out.values_ = state.values;
    return out;
  }
  auto h = std::make_unique<Histogram>();
  h->count = state.count;
  h->min = state.min;
  h->max = state.max;
  h->sum = ExactSum::from_limbs(state.sum);
  h->squares = ExactSum::from_limbs(state.squares);
  h->squares_overflowed = state.squares_overflowed;
  std::uint64_t total = 0;
  for (const auto& [bin, values] : state.bins) {
    total += values;
    if (bin == 0) {
      h->zeros += values;
      continue;
    }
    const auto index =
        static_cast<std::uint64_t>(bin < 0 ? -static_cast<std::int64_t>(bin) : bin) - 1;
    if (index >= Histogram::kBlocks * Histogram::kPerBlock) {
      throw std::invalid_argument("index statistics hold a bin out of range");
    }
    h->bin(index << Histogram::kShift, bin < 0) += values;
  }
  if (state.count < 0 || total != static_cast<std::uint64_t>(state.count)) {
    throw std::invalid_argument("index statistics' bins do not add up to their count");
  }
  out.histogram_ = std::move(h);
  return out;
}

}  // namespace chromvale::views
