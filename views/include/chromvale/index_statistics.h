// SPDX-License-Identifier: MIT
// The statistics of an index over a row of the table (a picture, a plot): how many pixels
// have a finite value, their mean, population standard deviation, least and greatest
// value, and the quantiles 5, 10, 25, 50, 75, 90 and 95 %. Values that are not finite
// (0 / 0, log 0, a missing band) are counted apart and left out of everything else.
//
// Exact method. While a row's values fit in the memory budget its caller gives, they are
// all kept (8 bytes each) and the numbers are NumPy's arithmetic on them:
//   - quantiles: np.quantile(values, q) of NumPy 1.24's "linear" method to the bit: the
//     virtual index (n - 1) * q, its floor j and gamma = that - j, the order statistics
//     x(j) and x(j + 1), and the two-sided lerp, x(j) + (x(j+1) - x(j)) * gamma, or
//     x(j+1) - (x(j+1) - x(j)) * (1 - gamma) where gamma >= 0.5;
//   - mean: the sum of the values, exact and then rounded once to the nearest double,
//     divided by n, where np.mean divides NumPy's pairwise sum by n;
//   - deviation: np.std's two passes, sqrt(sum((x - mean)^2) / n), each difference and
//     square rounded as NumPy rounds them, the sum exact and rounded once.
// The exact sums make the mean and deviation independent of the order of the values (of
// how a picture's bands or a Dask window's share are split and merged), and at least as
// close to the true values as NumPy's: the two differ by NumPy's pairwise summation
// error, which is at most about (log2(n) + 8) units of 2^-53 times the sum of |x|.
// Python's math.fsum(values) / n gives the mean bit for bit.
//
// Bounded method. A row whose values would pass the budget (a whole gigapixel) moves them
// into a histogram and keeps no value; the result is marked QuantileMethod::Histogram:
//   - count, least and greatest value and the mean are exact, as above;
//   - the deviation comes from exact sums of the values and of their squares (each square
//     with its rounding error) taken in double-double arithmetic: within a few units in
//     the last place of the exact value unless the deviation is below 1e-7 of the mean's
//     magnitude, for values between 2^-500 and 2^500 in magnitude (a square outside that
//     overflows to an infinite deviation or loses its error);
//   - each quantile interpolates, as NumPy does, between stand-ins for x(j) and x(j + 1):
//     the midpoint of the histogram bin that holds each (bins are 2^-10 of a power of two
//     wide: the values' sign, binary exponent and first 10 bits of their significand), held
//     within the least and greatest value. Each stand-in is within 2^-11 of its order
//     statistic relatively, so a quantile is within kHistogramBound (2^-11, 0.049 %) of
//     the larger of |x(j)| and |x(j + 1)|, and a few units in the last place for the
//     interpolation's rounding. The histogram takes 8 KiB for each power of two its values
//     span (about 300 KiB for NDVI from 16-bit samples; at most 32 MiB).
//
// Statistics of parts of a row merge into those of the whole (merge), exactly, and travel
// as a plain value (IndexStatisticsState) between processes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace chromvale::views {

// A sum of doubles held exactly: every finite double is a whole multiple of 2^-1074, so
// the sum is one long integer, kept in 32-bit digits of 64-bit limbs whose carries are
// put off. Adding is exact and independent of order; value() rounds once, to nearest,
// ties to even.
class ExactSum {
 public:
  static constexpr std::size_t kLimbs = 70;  // 2^-1074 to past 2^1100

  void add(double x);                        // x finite
  void add(std::span<const double> values);  // each finite
  void add(const ExactSum& other);
  // The sum rounded to the nearest double (an infinity past the largest).
  [[nodiscard]] double value() const;
  // The sum as hi + lo, hi the nearest double and lo the nearest to what is left.
  [[nodiscard]] std::pair<double, double> split() const;

  // The limbs as a plain value, for sending; equal sums may have other limbs.
  [[nodiscard]] std::vector<std::int64_t> limbs() const;
  static ExactSum from_limbs(std::span<const std::int64_t> limbs);

 private:
  void carry();

  std::array<std::int64_t, kLimbs> limbs_{};
  std::int64_t pending_ = 0;  // additions since the carries were last taken
};

// The quantiles every index gives, as np.quantile takes them.
inline constexpr std::array<double, 7> kIndexQuantiles = {0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95};
// The relative bound of the bounded method's quantiles (see above).
inline constexpr double kHistogramBound = 1.0 / 2048;

enum class QuantileMethod : std::uint8_t { Exact, Histogram };

struct IndexSummary {
  std::int64_t count = 0;     // finite values
  std::int64_t left_out = 0;  // values that were not finite
  // NaN when count is 0.
  double mean = std::numeric_limits<double>::quiet_NaN();
  double deviation = std::numeric_limits<double>::quiet_NaN();
  double min = std::numeric_limits<double>::quiet_NaN();
  double max = std::numeric_limits<double>::quiet_NaN();
  std::array<double, kIndexQuantiles.size()> quantiles{};
  QuantileMethod method = QuantileMethod::Exact;
  double quantile_bound = 0;  // kHistogramBound for the histogram, 0 when exact
};

// The plain form of the statistics, to send between processes: exact statistics hold
// their values, bounded ones their sums and histogram.
struct IndexStatisticsState {
  std::uint64_t budget = 0;  // bytes
  std::int64_t left_out = 0;
  bool bounded = false;
  std::vector<double> values;  // exact: every finite value, in no particular order
  // Bounded:
  std::int64_t count = 0;
  double min = 0;
  double max = 0;
  std::vector<std::int64_t> sum;      // ExactSum limbs of the values
  std::vector<std::int64_t> squares;  // ExactSum limbs of their squares
  bool squares_overflowed = false;
  // (bin, count) for every bin that holds values, bins in ascending order of value: 0
  // for zeros, +-(1 + the top 22 bits of |x| below the sign) for the rest.
  std::vector<std::pair<std::int32_t, std::uint64_t>> bins;

  bool operator==(const IndexStatisticsState&) const = default;
};

class IndexStatistics {
 public:
  // No budget: values are always kept.
  static constexpr std::size_t kNoBudget = std::numeric_limits<std::size_t>::max();

  // budget: the bytes the row's values may take; past that, the bounded method.
  explicit IndexStatistics(std::size_t budget = kNoBudget);
  ~IndexStatistics();
  IndexStatistics(IndexStatistics&&) noexcept;
  IndexStatistics& operator=(IndexStatistics&&) noexcept;
  IndexStatistics(const IndexStatistics& other);
  IndexStatistics& operator=(const IndexStatistics& other);

  // Room for that many values at once (within the budget), for a caller that knows how
  // many pixels the row has: the values are then not moved as they grow.
  void reserve(std::size_t values);
  // Adds count values (those that are not finite only to left_out).
  void add(const double* values, std::size_t count);
  // Adds the values of other (a part of the same row); the budget stays this one's.
  void merge(const IndexStatistics& other);

  // The summary. The kept values may be reordered; the statistics stay as they were.
  [[nodiscard]] IndexSummary summary();

  [[nodiscard]] bool bounded() const { return histogram_ != nullptr; }
  [[nodiscard]] std::int64_t count() const;
  // The bytes held: kept values, or the histogram and sums.
  [[nodiscard]] std::size_t bytes() const;

  [[nodiscard]] IndexStatisticsState state() const;
  static IndexStatistics from_state(const IndexStatisticsState& state);

  struct Histogram;

 private:
  void keep(std::span<const double> finite);
  void to_histogram();

  std::size_t budget_;
  std::int64_t left_out_ = 0;
  std::vector<double> values_;
  std::unique_ptr<Histogram> histogram_;
};

}  // namespace chromvale::views
