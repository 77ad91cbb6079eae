// SPDX-License-Identifier: MIT
// The network's season product of a days table: outlier flags, the loess with its
// confidence band, and the gap filling, for gcc_mean, gcc_50, gcc_75 and gcc_90 and the
// same statistics of rcc (smoothed without the rows their gcc flags), each region of the
// table on its own.
//
// Outliers, year by year, the previous December and the next January as padding: the
// amplitude is the 90th less the 10th percentile of the values; a drop from one period to
// the next larger than a quarter of it is set aside first; the noise is sqrt(2) times the
// mean absolute deviation of the differences between the remaining periods, and sigma is
// 2 (4 when the noise is at most 0.007). Then, for up to 20 rounds until the flagged set
// stops changing, the loess is fitted to the unflagged periods and a period is flagged
// whose residual is above 2 sigma noise or at or below -sigma noise.
//
// Smoothing: the loess (loess.h) of the unflagged values with the span of the smallest
// AICc. A gap of more than 14 days between the values is filled with the mean over the
// years of each of its days of the year, a shorter one linearly; filled periods weigh
// 0.001 in the fit, and int_flag marks them: 1 filled with the day of the year's mean,
// 2 linearly. The band is 1.96 standard errors, capped at 0.02, and 0.02 within a long
// gap.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chromvale/series/day_table.h"
#include "chromvale/series/loess.h"

namespace chromvale::series {

// The statistics the product smooths, in the order of its columns: gcc_mean, gcc_50, ...
inline constexpr std::array<std::string_view, 4> kStatistics = {"mean", "50", "75", "90"};

struct SeasonOptions {
  // Periods whose snow_flag is 1 are outliers.
  bool snow_outliers = false;
};

// One column of one region's rows: each row's day, value (NaN where it has none) and snow.
struct DaySeries {
  std::vector<std::int64_t> days;  // strictly increasing
  std::vector<double> values;
  std::vector<bool> snow;  // empty, or a flag per row
};

// Per row: 1 for an outlier, 0 for a value kept, -1 for a row without a value.
std::vector<int> outlier_flags(const DaySeries& series, const SeasonOptions& options);

// How a row was filled for the fit, as int_flag writes it.
enum class Fill : std::uint8_t { None = 0, DayOfYear = 1, Linear = 2 };

// A series smoothed: the rows without a flag (flags as outlier_flags gives them) and the
// filled gaps, fitted with the span of the smallest AICc.
class Smooth {
 public:
  struct Value {
    double smooth = 0;
    double ci = 0;  // half the band's width
  };

  Smooth(const DaySeries& series, const std::vector<int>& flags);
  Smooth() = default;  // no fit
  // Several series of the same rows, each with its flags: those fitted on the same days
  // with the same weights (gcc and rcc of one statistic, as a rule) share one span
  // search, each still with its own span; the same smooths as one by one.
  static std::vector<Smooth> several(const std::vector<DaySeries>& series,
                                     const std::vector<std::vector<int>>& flags);

  // How each row was filled (None for a row with a value, an outlier, or a row before the
  // first value or after the last).
  const std::vector<Fill>& fills() const { return fills_; }
  // The span chosen, in hundredths; nothing when no span fits (fewer than four values).
  std::optional<int> span() const;
  // The fit and its band at a day from the first value's to the last's; nothing elsewhere.
  std::optional<Value> at(std::int64_t day) const;
  std::int64_t first_day() const { return first_; }
  std::int64_t last_day() const { return last_; }

 private:
  // The points of the fit, observed and filled, and their values.
  struct Prepared {
    LoessPoints points;
    std::vector<double> y;
  };
  Prepared prepare(const DaySeries& series, const std::vector<int>& flags);
  void fit(Prepared prepared, const std::optional<SpanChoice>& span);

  std::vector<Fill> fills_;
  std::optional<LoessFit> fit_;
  std::vector<std::pair<std::int64_t, std::int64_t>> long_gaps_;  // open intervals of days
  std::int64_t first_ = 0;
  std::int64_t last_ = -1;
};

// The rows of one region of a table (all rows when it has no region column), in order.
struct Region {
  std::string name;
  std::vector<std::size_t> rows;
  std::vector<std::int64_t> days;
  std::vector<bool> snow;
};

// The regions of a days table, each in the order its rows come. Throws SeriesError for a
// table without a date column, a date that is not YYYY-MM-DD, or a region whose dates do
// not rise from row to row, naming the row.
std::vector<Region> regions_of(const DayTable& table);
// A column of a region's rows; throws SeriesError for a cell that is not a number.
DaySeries series_of(const DayTable& table, const Region& region, std::size_t column);

// The table with the season's columns: outlierflag_gcc_{mean,50,75,90},
// smooth_gcc_{...}, smooth_rcc_{...}, smooth_ci_gcc_{...}, smooth_ci_rcc_{...} and
// int_flag after its own (any it had of these names are made anew). Throws SeriesError
// for a table that regions_of refuses, one with no gcc or rcc column, or
// --snow-outliers without a snow_flag column.
DayTable season(const DayTable& days, const SeasonOptions& options);

// A number as the tables write it: six decimals.
std::string decimal_text(double value);

}  // namespace chromvale::series
