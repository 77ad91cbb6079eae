// SPDX-License-Identifier: MIT
// The dates on index ranges of the daily series; the falling ones on the arrays reversed,
// their indices turned back at the end.
#include "chromvale/series/transitions.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "chromvale/series/changepoints.h"
#include "chromvale/series/dates.h"

namespace chromvale::series {
namespace {

// The penalty passed to the mean-changepoint search; a larger value there generally yields fewer
// breaks.
constexpr double kPenalty = 0.5;
// The shortest segment the changepoint search may produce; transition_dates also returns nothing
// for fewer than twice this many days (28).
constexpr std::size_t kMinSegment = 14;
// Fractions of a season's amplitude above its low that give the 10, 25 and 50 % thresholds.
constexpr std::array<double, 3> kLevels = {0.10, 0.25, 0.50};
constexpr std::int64_t kMostDays = 36525;  // a hundred years
constexpr double kLeastAmplitude = 0.2;    // of the normalised series

// Linear interpolation between sorted neighbours; values {1,2,3,4} with p = 0.5 give h = 1.5,
// below 1, above 2, so 2 + 0.5 × (3 − 2) = 2.5. The vector is taken by value so the sort leaves
// the caller's data alone, and it must not be empty.
double quantile_of(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const double h = (static_cast<double>(values.size()) - 1) * p;
  const auto below = static_cast<std::size_t>(std::floor(h));
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (h - static_cast<double>(below)) * (values[above] - values[below]);
}

// The 10, 25 and 50 % crossings of s in [start, end) by the three rules, where found.
struct Crossings {
  std::array<std::optional<std::size_t>, 3> at;
};

// The 50 % date is the first index at or above threshold[2]. The 25 % date is the last index at or
// below threshold[1] before it, and the 10 % date is the last index at or below threshold[0] up to
// and including the 25 % date. A missing later crossing leaves the earlier ones empty.
Crossings crossings(std::span<const double> s, std::size_t start, std::size_t end,
                    const std::array<double, 3>& threshold) {
  Crossings c;
  for (std::size_t i = start; i < end; ++i) {
    if (s[i] >= threshold[2]) {
      c.at[2] = i;
      break;
    }
  }
  if (!c.at[2]) return c;
  // The last day at or below a threshold in [start, before).
  const auto last_below = [&](double level, std::size_t before) -> std::optional<std::size_t> {
    // Walks back from before − 1 down to start, so the nearest qualifying day is found first.
    for (std::size_t i = before; i > start; --i) {
      if (s[i - 1] <= level) return i - 1;
    }
    return std::nullopt;
  };
  c.at[1] = last_below(threshold[1], *c.at[2]);
  if (c.at[1]) c.at[0] = last_below(threshold[0], *c.at[1] + 1);
  return c;
}

// The rising seasons of z (normalised), with the band's edges, as indices into z.
struct Season {
  // Index arrays follow kLevels; threshold, low and high are in the normalised units of z.
  std::array<std::size_t, 3> date, lower, upper;
  std::array<double, 3> threshold;
  double low, high;
};

std::vector<Season> rising(std::span<const double> z, std::span<const double> top,
                           std::span<const double> bottom) {
  // Segment k is [bounds[k], bounds[k+1]), so the outer bounds 0 and z.size() close the first and
  // last segments.
  const std::vector<std::size_t> breaks = mean_changepoints(z, kPenalty, kMinSegment);
  std::vector<std::size_t> bounds = {0};
  bounds.insert(bounds.end(), breaks.begin(), breaks.end());
  bounds.push_back(z.size());
  const std::size_t segments = bounds.size() - 1;
  std::vector<double> mean(segments, 0.0);
  for (std::size_t k = 0; k < segments; ++k) {
    for (std::size_t i = bounds[k]; i < bounds[k + 1]; ++i) mean[k] += z[i];
    mean[k] /= static_cast<double>(bounds[k + 1] - bounds[k]);
  }
  const auto values = [&](std::size_t k) {
    return std::vector<double>(z.begin() + static_cast<std::ptrdiff_t>(bounds[k]),
                               z.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]));
  };
  std::vector<Season> out;
  // A run of segments whose means rise strictly forms one candidate season; means 0.1, 0.4, 0.8,
  // 0.3 give first 0 and last 2. After a run, k stays at its last segment, so a rejected run
  // cannot be tried again.
  for (std::size_t k = 0; k + 1 < segments;) {
    // Written as a negation so that a NaN mean also counts as not rising.
    if (!(mean[k + 1] > mean[k])) {
      ++k;
      continue;
    }
    const std::size_t first = k;
    while (k + 1 < segments && mean[k + 1] > mean[k]) ++k;
    const std::size_t last = k;
    Season season{};
    // The low is the median of the first segment and the high the 90th percentile of the last,
    // which keeps single outlying days out of both.
    season.low = quantile_of(values(first), 0.5);
    season.high = quantile_of(values(last), 0.9);
    const double amplitude = season.high - season.low;
    // A rise of less than a fifth of the series' range is a winter's drift or the last weeks
    // of a record, not a season.
    if (!(amplitude >= kLeastAmplitude)) continue;
    // Low 0.1 and high 0.9 give amplitude 0.8 and thresholds 0.18, 0.30 and 0.50.
    for (std::size_t t = 0; t < 3; ++t) season.threshold[t] = season.low + amplitude * kLevels[t];
    // The dates are sought from the least value of the first segment to the greatest of
    // the last: a segment's edges may hold the neighbouring season's slope.
    const auto begin = z.begin();
    const auto start = static_cast<std::size_t>(
        std::min_element(begin + static_cast<std::ptrdiff_t>(bounds[first]),
                         begin + static_cast<std::ptrdiff_t>(bounds[first + 1])) -
        begin);
    const std::size_t end =
        static_cast<std::size_t>(
            std::max_element(begin + static_cast<std::ptrdiff_t>(bounds[last]),
                             begin + static_cast<std::ptrdiff_t>(bounds[last + 1])) -
            begin) +
        1;
    const Crossings middle = crossings(z, start, end, season.threshold);
    // A season is kept only if all three crossings are found in the smoothed curve itself.
    if (!middle.at[0] || !middle.at[1] || !middle.at[2]) continue;
    // The upper edge crosses first, the lower edge last; where an edge does not cross
    // within the run, the run's end stands in.
    const Crossings early = crossings(top, start, end, season.threshold);
    const Crossings late = crossings(bottom, start, end, season.threshold);
    for (std::size_t t = 0; t < 3; ++t) {
      const std::size_t date = *middle.at[t];
      season.date[t] = date;
      // Each edge is forced strictly before the date, except at index 0, and strictly after it,
      // clamped to the last index.
      season.lower[t] = date == 0 ? 0 : std::min(early.at[t].value_or(start), date - 1);
      season.upper[t] = std::min(std::max(late.at[t].value_or(end - 1), date + 1), z.size() - 1);
    }
    out.push_back(season);
  }
  return out;
}

}  // namespace

std::vector<TransitionDates> transition_dates(std::int64_t first_day,
                                              std::span<const double> smooth,
                                              std::span<const double> ci) {
  const std::size_t n = smooth.size();
  // Below 28 days the changepoint search could not form two segments, so no season is possible.
  if (n < 2 * kMinSegment) return {};
  const auto [least, greatest] = std::minmax_element(smooth.begin(), smooth.end());
  const double low = *least;
  const double range = *greatest - low;
  // A flat series would divide by zero below; the negated test also rejects NaN.
  if (!(range > 0)) return {};
  std::vector<double> z(n), top(n), bottom(n);
  for (std::size_t i = 0; i < n; ++i) {
    // z spans [0, 1]; top and bottom are the bounds shifted by ci and may fall outside it.
    z[i] = (smooth[i] - low) / range;
    top[i] = (smooth[i] + ci[i] - low) / range;
    bottom[i] = (smooth[i] - ci[i] - low) / range;
  }
  const auto units = [&](double v) { return low + v * range; };
  std::vector<TransitionDates> out;
  const auto keep = [&](const Season& s, Direction direction, bool reversed) {
    const auto day = [&](std::size_t i) {
      // On the reversed arrays, index i is day n − 1 − i; with n = 365, i = 0 becomes first_day +
      // 364. For falling seasons, lower therefore maps to a day after the date and upper to a day
      // before it.
      return first_day + static_cast<std::int64_t>(reversed ? n - 1 - i : i);
    };
    TransitionDates d;
    d.direction = direction;
    for (std::size_t t = 0; t < 3; ++t) {
      d.date[t] = day(s.date[t]);
      d.lower[t] = day(s.lower[t]);
      d.upper[t] = day(s.upper[t]);
      d.threshold[t] = units(s.threshold[t]);
    }
    d.low = units(s.low);
    d.high = units(s.high);
    out.push_back(d);
  };
  for (const Season& s : rising(z, top, bottom)) keep(s, Direction::Rising, false);
  // A fall in time is a rise in the reversed series, so the same search finds falling seasons.
  std::reverse(z.begin(), z.end());
  std::reverse(top.begin(), top.end());
  std::reverse(bottom.begin(), bottom.end());
  std::vector<Season> falling = rising(z, top, bottom);
  // Seasons found in reverse come out latest first.
  std::reverse(falling.begin(), falling.end());  // back in the order of time
  for (const Season& s : falling) keep(s, Direction::Falling, true);
  return out;
}

// Rows are grouped by region, with each region's rising rows ahead of its falling rows, and each
// group in the order of the statistics.
std::vector<TransitionRow> transitions(const DayTable& days, const SeasonOptions& options) {
  const std::vector<Region> regions = regions_of(days);
  if (options.snow_outliers && !days.column("snow_flag")) {
    throw SeriesError("--snow-outliers: the table has no snow_flag column");
  }
  bool any = false;
  // At least one of the gcc_ statistic columns must be present.
  for (const std::string_view s : kStatistics) any = any || days.column("gcc_" + std::string(s));
  if (!any) {
    throw SeriesError(
        "the table has no gcc column (gcc_mean, gcc_50, gcc_75, gcc_90): it is not a days "
        "table");
  }
  const std::string site = days.header_value("Site");
  const std::string veg_type = days.header_value("Veg Type");
  const bool by_region = days.column("region").has_value();
  std::vector<TransitionRow> rising_rows, falling_rows, out;
  for (const Region& region : regions) {
    // The span is measured from the region's first day to its last.
    if (!region.days.empty() && region.days.back() - region.days.front() > kMostDays) {
      throw SeriesError("the dates" + (region.name.empty() ? "" : " of region " + region.name) +
                        " span more than a hundred years: " + date_text(region.days.front()) +
                        " to " + date_text(region.days.back()));
    }
    // A region column supplies the ROI per region; otherwise the single header value applies to
    // all rows.
    const std::string roi = by_region ? region.name : days.header_value("ROI ID Number");
    rising_rows.clear();
    falling_rows.clear();
    // The network's order: the 90th percentile first.
    for (auto s = kStatistics.rbegin(); s != kStatistics.rend(); ++s) {
      const std::string name = "gcc_" + std::string(*s);
      const std::optional<std::size_t> column = days.column(name);
      if (!column) continue;
      const DaySeries series = series_of(days, region, *column);
      const Smooth smooth(series, outlier_flags(series, options));
      // A smooth without a span yields no days to walk, so the statistic is skipped.
      if (!smooth.span()) continue;
      std::vector<double> value, ci;
      // One entry per day keeps index i equal to day first_day + i, which transition_dates relies
      // on.
      for (std::int64_t day = smooth.first_day(); day <= smooth.last_day(); ++day) {
        const std::optional<Smooth::Value> v = smooth.at(day);
        // A day whose neighbourhood is degenerate takes the day before's value.
        if (v) {
          value.push_back(v->smooth);
          ci.push_back(v->ci);
        } else if (!value.empty()) {
          value.push_back(value.back());
          ci.push_back(ci.back());
        } else {
          // Before any valid day, the first raw value stands in with a fixed ci of 0.02.
          value.push_back(series.values.front());
          ci.push_back(0.02);
        }
      }
      for (const TransitionDates& d : transition_dates(smooth.first_day(), value, ci)) {
        TransitionRow row{site, veg_type, roi, name, d};
        (d.direction == Direction::Rising ? rising_rows : falling_rows).push_back(std::move(row));
      }
    }
    out.insert(out.end(), rising_rows.begin(), rising_rows.end());
    out.insert(out.end(), falling_rows.begin(), falling_rows.end());
  }
  return out;
}

std::string transitions_csv(const std::vector<TransitionRow>& rows) {
  // The header lists 5 identity columns, 9 date columns (each date followed by its lower and upper
  // edge at 10, 25 and 50 %), 3 thresholds, min and max: 19 in all. The cells below are built in
  // the same order.
  std::vector<std::string> names = {"site", "veg_type", "roi_id", "direction", "gcc_value"};
  for (const char* part : {"", "_lower_ci", "_upper_ci"}) {
    for (const char* level : {"10", "25", "50"}) {
      names.push_back(std::string("transition_") + level + part);
    }
  }
  for (const char* name : {"threshold_10", "threshold_25", "threshold_50", "min_gcc", "max_gcc"}) {
    names.emplace_back(name);
  }
  std::string out = csv_line(names);
  for (const TransitionRow& row : rows) {
    const TransitionDates& d = row.dates;
    std::vector<std::string> cells = {row.site, row.veg_type, row.roi_id,
                                      d.direction == Direction::Rising ? "rising" : "falling",
                                      row.gcc_value};
    for (const auto* dates : {&d.date, &d.lower, &d.upper}) {
      for (const std::int64_t day : *dates) cells.push_back(date_text(day));
    }
    for (const double t : d.threshold) cells.push_back(decimal_text(t));
    // min_gcc and max_gcc are the season's low and high, converted back to the series' units.
    cells.push_back(decimal_text(d.low));
    cells.push_back(decimal_text(d.high));
    out += csv_line(cells);
  }
  return out;
}

}  // namespace chromvale::series
