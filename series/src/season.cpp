// SPDX-License-Identifier: MIT
// The season's steps on plain arrays of days and values; the table is read into those and
// the results written back beside its own cells.
#include "chromvale/series/season.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "chromvale/series/dates.h"

namespace chromvale::series {
namespace {

// kMaxRounds caps the outlier refits; kFilledWeight is the weight of a filled day, against 1 for a
// measured one; a gap is long when more than kLongGap days lie between two usable ones; kBandCap
// is the largest band half width.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxRounds = 20;
constexpr double kFilledWeight = 0.001;
constexpr std::int64_t kLongGap = 14;  // days without a value
constexpr double kBandCap = 0.02;

// Type 7 quantile (linear between order statistics) of sorted values.
double quantile(const std::vector<double>& sorted, double p) {
  // Needs a non-empty vector. For {1, 2, 3, 4, 5} and p = 0.9, h = 3.6, below = 3, giving 4 + 0.6
  // * (5 - 4) = 4.6; p = 1 clamps above to the last index.
  const double h = (static_cast<double>(sorted.size()) - 1) * p;
  const auto below = static_cast<std::size_t>(std::floor(h));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (h - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

std::int64_t day_number(int year, unsigned month, unsigned day) {
  namespace ch = std::chrono;
  return ch::sys_days{ch::year{year} / ch::month{month} / ch::day{day}}.time_since_epoch().count();
}

LoessPoints unit_points(const std::vector<double>& x) {
  return {x, std::vector<double>(x.size(), 1.0)};
}

// The outliers of one year's periods (with their padding): the indices flagged.
std::vector<bool> year_outliers(const std::vector<double>& x, const std::vector<double>& y) {
  // First, each fall of more than a quarter of the 10th to 90th percentile spread is flagged. The
  // noise is then sqrt(2) times the mean absolute deviation of the differences between successive
  // unflagged values. A LOESS fit to the unflagged points decides each flag again, round by round,
  // until nothing changes, fewer than four points remain or kMaxRounds pass.
  const std::size_t n = y.size();
  std::vector<bool> flagged(n, false);
  std::vector<double> sorted = y;
  std::sort(sorted.begin(), sorted.end());
  const double amplitude = quantile(sorted, 0.9) - quantile(sorted, 0.1);
  // The first point is never flagged as a drop, having no predecessor.
  for (std::size_t k = 1; k < n; ++k) flagged[k] = y[k] - y[k - 1] < -amplitude / 4;
  std::vector<double> differences;
  double previous = kNaN;
  for (std::size_t k = 0; k < n; ++k) {
    if (flagged[k]) continue;
    if (!std::isnan(previous)) differences.push_back(y[k] - previous);
    previous = y[k];
  }
  // With one unflagged value or none, there is nothing to measure noise by.
  if (differences.empty()) return std::vector<bool>(n, false);
  double mean = 0;
  for (const double d : differences) mean += d;
  mean /= static_cast<double>(differences.size());
  double deviation = 0;
  for (const double d : differences) deviation += std::fabs(d - mean);
  const double noise = std::sqrt(2.0) * deviation / static_cast<double>(differences.size());
  // A series without noise has no outliers to tell from it.
  if (!(noise > 0)) return std::vector<bool>(n, false);
  // Quiet series take the wider multiplier. With noise 0.01 and sigma 2, a point is flagged when
  // its residual exceeds 0.04 or is at most -0.02, so dips are flagged more readily than spikes.
  const double sigma = noise <= 0.007 ? 4 : 2;
  bool fitted = false;  // the drops alone flag nothing: a fit must confirm them
  for (int round = 0; round < kMaxRounds; ++round) {
    std::vector<double> fx, fy;
    for (std::size_t k = 0; k < n; ++k) {
      if (!flagged[k]) {
        fx.push_back(x[k]);
        fy.push_back(y[k]);
      }
    }
    // Fewer than four points cannot support the span search; flags stay as the last round left
    // them.
    if (fx.size() < 4) break;
    LoessPoints points = unit_points(fx);
    const std::optional<SpanChoice> span = best_spans(points, {std::span<const double>(fy)})[0];
    if (!span) break;
    const LoessFit fit(std::move(points), std::move(fy), span->percent);
    if (!fit.ok()) break;
    fitted = true;
    std::vector<bool> next = flagged;
    for (std::size_t k = 0; k < n; ++k) {
      // A period beyond the fitted ones keeps what it was.
      const std::optional<LoessFit::Estimate> e = fit.at(x[k]);
      if (!e) continue;
      const double residual = y[k] - e->value;
      // Every point with an estimate is judged again, so a point flagged earlier is cleared if it
      // now lies near the fit.
      next[k] = residual > 2 * sigma * noise || residual <= -sigma * noise;
    }
    if (next == flagged) break;
    flagged = std::move(next);
  }
  // If no round produced a fit, the drop flags alone are discarded and nothing is flagged.
  if (!fitted) return std::vector<bool>(n, false);
  return flagged;
}

// A flag of -1 (no value) writes as an empty cell.
std::string flag_text(int flag) {
  return flag < 0 ? std::string() : std::to_string(flag);
}

// These are the columns season() itself adds; dropping them on input lets a rerun replace them
// rather than duplicate them.
bool is_season_column(const std::string& name) {
  return name.rfind("outlierflag_", 0) == 0 || name.rfind("smooth_", 0) == 0 || name == "int_flag";
}

}  // namespace

// Each flag starts at -1 for a missing value, 1 for snow when snow_outliers is set, and 0
// otherwise. Each year is then fitted with a padding of the neighbouring months, leaving out
// missing values and snow, and only that year's own rows take the result.
std::vector<int> outlier_flags(const DaySeries& series, const SeasonOptions& options) {
  const std::size_t n = series.days.size();
  std::vector<int> flags(n, -1);
  std::vector<bool> fixed(n, false);  // snow taken as outliers
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(series.values[i])) continue;
    fixed[i] = options.snow_outliers && !series.snow.empty() && series.snow[i];
    flags[i] = fixed[i] ? 1 : 0;
  }
  std::vector<int> years;
  for (std::size_t i = 0; i < n; ++i) {
    if (flags[i] == 0) years.push_back(year_of(series.days[i]));
  }
  // unique drops only adjacent repeats; the days come in increasing order (regions_of requires
  // it), so each year appears once.
  years.erase(std::unique(years.begin(), years.end()), years.end());
  for (const int year : years) {
    // For 2020, the window runs from 2019-12-01 to 2021-01-31.
    const std::int64_t from = day_number(year - 1, 12, 1);
    const std::int64_t to = day_number(year + 1, 1, 31);
    std::vector<std::size_t> rows;
    std::vector<double> x, y;
    for (std::size_t i = 0; i < n; ++i) {
      if (flags[i] < 0 || fixed[i] || series.days[i] < from || series.days[i] > to) continue;
      rows.push_back(i);
      x.push_back(static_cast<double>(series.days[i]));
      y.push_back(series.values[i]);
    }
    // A year with fewer than four usable values in its window keeps all its flags at 0.
    if (rows.size() < 4) continue;
    const std::vector<bool> flagged = year_outliers(x, y);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (year_of(series.days[rows[k]]) == year) flags[rows[k]] = flagged[k] ? 1 : 0;
    }
  }
  return flags;
}

// Rows flagged 0 enter with weight 1. Each day between two of them enters with kFilledWeight,
// unless it is an outlier. In a gap of more than kLongGap missing days, that value is the day of
// year's mean over all usable rows when one exists; otherwise it is the straight line between the
// two rows. Sets fills_, long_gaps_, first_ and last_, which at() later reads.
Smooth::Prepared Smooth::prepare(const DaySeries& series, const std::vector<int>& flags) {
  Prepared out;
  const std::size_t n = series.days.size();
  fills_.assign(n, Fill::None);
  std::vector<std::size_t> usable;
  for (std::size_t i = 0; i < n; ++i) {
    if (flags[i] == 0) usable.push_back(i);
  }
  // With fewer than four usable rows, y stays empty, so no fit is made and every fill stays None.
  if (usable.size() < 4) return out;
  // The mean of each day of the year over the years, for the long gaps.
  std::vector<double> sum(367, 0.0);
  std::vector<int> count(367, 0);
  for (const std::size_t i : usable) {
    const int doy = day_of_year(series.days[i]);
    sum[doy] += series.values[i];
    ++count[doy];
  }
  const auto add = [&](std::size_t i, double value, double weight) {
    out.points.x.push_back(static_cast<double>(series.days[i]));
    out.points.w.push_back(weight);
    out.y.push_back(value);
  };
  for (std::size_t k = 0; k < usable.size(); ++k) {
    const std::size_t a = usable[k];
    add(a, series.values[a], 1.0);
    if (k + 1 == usable.size()) break;
    const std::size_t b = usable[k + 1];
    const std::int64_t da = series.days[a];
    const std::int64_t db = series.days[b];
    const bool long_gap = db - da - 1 > kLongGap;
    if (long_gap) long_gaps_.emplace_back(da, db);
    for (std::size_t i = a + 1; i < b; ++i) {
      if (flags[i] == 1) continue;  // an outlier is left out, not filled
      // For a at day 100 (0.30) and b at day 104 (0.34), day 102 has t = 0.5 and gets 0.32; the
      // gap of 3 missing days is not long.
      const double t = static_cast<double>(series.days[i] - da) / static_cast<double>(db - da);
      const double line = series.values[a] + t * (series.values[b] - series.values[a]);
      const int doy = day_of_year(series.days[i]);
      if (long_gap && count[doy] > 0) {
        fills_[i] = Fill::DayOfYear;
        add(i, sum[doy] / count[doy], kFilledWeight);
      } else {
        fills_[i] = Fill::Linear;
        add(i, line, kFilledWeight);
      }
    }
  }
  // at() answers only between the first and last usable day; filled days all lie inside that
  // range.
  first_ = series.days[usable.front()];
  last_ = series.days[usable.back()];
  return out;
}

// Consumes the prepared points. fit_ stays empty when no span was found or the fit fails, and at()
// then gives nothing.
void Smooth::fit(Prepared prepared, const std::optional<SpanChoice>& span) {
  if (!span) return;
  LoessFit fit(std::move(prepared.points), std::move(prepared.y), span->percent);
  if (fit.ok()) fit_.emplace(std::move(fit));
}

Smooth::Smooth(const DaySeries& series, const std::vector<int>& flags) {
  Prepared prepared = prepare(series, flags);
  if (prepared.y.empty()) return;
  const std::optional<SpanChoice> span =
      best_spans(prepared.points, {std::span<const double>(prepared.y)})[0];
  fit(std::move(prepared), span);
}

// All series are prepared before any is fitted. Those with identical days and weights (usually a
// region's gcc and rcc, since rcc keeps gcc's flags) are grouped, so one best_spans call scores
// every span for the whole group. spans[g] follows the order of group.
std::vector<Smooth> Smooth::several(const std::vector<DaySeries>& series,
                                    const std::vector<std::vector<int>>& flags) {
  std::vector<Smooth> out(series.size());
  std::vector<Prepared> prepared;
  for (std::size_t s = 0; s < series.size(); ++s)
    prepared.push_back(out[s].prepare(series[s], flags[s]));
  std::vector<bool> done(series.size(), false);
  for (std::size_t s = 0; s < series.size(); ++s) {
    if (done[s] || prepared[s].y.empty()) continue;
    // The series fitted on the same days with the same weights share one span search.
    std::vector<std::size_t> group;
    std::vector<std::span<const double>> ys;
    for (std::size_t t = s; t < series.size(); ++t) {
      if (!done[t] && prepared[t].points.x == prepared[s].points.x &&
          prepared[t].points.w == prepared[s].points.w) {
        group.push_back(t);
        ys.emplace_back(prepared[t].y);
        done[t] = true;
      }
    }
    const std::vector<std::optional<SpanChoice>> spans = best_spans(prepared[s].points, ys);
    for (std::size_t g = 0; g < group.size(); ++g) {
      out[group[g]].fit(std::move(prepared[group[g]]), spans[g]);
    }
  }
  return out;
}

std::optional<int> Smooth::span() const {
  if (!fit_) return std::nullopt;
  return fit_->percent();
}

// The band is 1.96 standard errors capped at kBandCap: se 0.004 gives 0.00784, and se 0.02 gives
// 0.0392, cut to 0.02. Any day strictly inside a long gap takes the cap whatever its error.
std::optional<Smooth::Value> Smooth::at(std::int64_t day) const {
  if (!fit_ || day < first_ || day > last_) return std::nullopt;
  const std::optional<LoessFit::Estimate> e = fit_->at(static_cast<double>(day));
  if (!e) return std::nullopt;
  Value v{e->value, std::min(1.96 * e->se, kBandCap)};
  for (const auto& [from, to] : long_gaps_) {
    if (day > from && day < to) v.ci = kBandCap;
  }
  return v;
}

// Rows are grouped by their region cell, in order of each region's first row; without a region
// column, all rows form one region named "". Within a region, dates must strictly increase. A row
// is snowy only when snow_flag reads exactly 1; empty cells and -9999 are not snowy.
std::vector<Region> regions_of(const DayTable& table) {
  const std::optional<std::size_t> date = table.column("date");
  if (!date) throw SeriesError("the table has no date column: it is not a days table");
  const std::optional<std::size_t> region = table.column("region");
  const std::optional<std::size_t> snow = table.column("snow_flag");
  std::vector<Region> out;
  std::map<std::string, std::size_t> index;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const std::vector<std::string>& cells = table.rows[r];
    const std::optional<std::int64_t> day = parse_date(cells[*date]);
    if (!day) {
      throw SeriesError("row " + std::to_string(r + 1) + ": date '" + cells[*date] +
                        "' is not a date (YYYY-MM-DD)");
    }
    const std::string name = region ? cells[*region] : std::string();
    auto [found, added] = index.emplace(name, out.size());
    if (added) out.push_back({name, {}, {}, {}});
    Region& into = out[found->second];
    if (!into.days.empty() && *day <= into.days.back()) {
      throw SeriesError("row " + std::to_string(r + 1) + ": date " + cells[*date] +
                        " is not after " + date_text(into.days.back()) +
                        (name.empty() ? "" : " of region " + name) +
                        ": the periods must come in order, each once");
    }
    into.rows.push_back(r);
    into.days.push_back(*day);
    bool snowy = false;
    if (snow) {
      const std::optional<double> flag = number_at(table, r, *snow);
      snowy = flag && *flag == 1;
    }
    into.snow.push_back(snowy);
  }
  return out;
}

// Missing and no-data cells become NaN, which outlier_flags and season() treat as no value.
DaySeries series_of(const DayTable& table, const Region& region, std::size_t column) {
  DaySeries s{region.days, {}, region.snow};
  s.values.reserve(region.rows.size());
  for (const std::size_t r : region.rows) {
    s.values.push_back(number_at(table, r, column).value_or(kNaN));
  }
  return s;
}

// Six fixed decimals. A small negative value that rounds to zero, such as -0.0000001, is written
// as 0.000000, not -0.000000.
std::string decimal_text(double value) {
  // Room for the largest double's 309 digits before the point.
  char text[400];
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  std::string out(text, end.ptr);
  if (out == "-0.000000") out = "0.000000";
  return out;
}

// Per region and statistic, gcc is flagged first and its flags also exclude periods from the rcc
// smoothing. Without a gcc column, flags stays empty and rcc excludes only its own missing values.
// The new cells are then appended after the input's columns, less any columns from an earlier run.
DayTable season(const DayTable& days, const SeasonOptions& options) {
  const std::vector<Region> regions = regions_of(days);
  bool any = false;
  for (const std::string_view s : kStatistics) {
    any = any || days.column("gcc_" + std::string(s)) || days.column("rcc_" + std::string(s));
  }
  if (!any) {
    throw SeriesError(
        "the table has no gcc or rcc column (gcc_mean, gcc_50, gcc_75, gcc_90, ...): it is "
        "not a days table");
  }
  if (options.snow_outliers && !days.column("snow_flag")) {
    throw SeriesError("--snow-outliers: the table has no snow_flag column");
  }
  // The new columns' cells, by row: 4 flags, 8 smooth, 8 bands, int_flag.
  constexpr std::size_t kNew = 4 + 8 + 8 + 1;
  std::vector<std::vector<std::string>> cells(days.rows.size(), std::vector<std::string>(kNew));
  for (const Region& region : regions) {
    std::vector<Fill> fill(region.rows.size(), Fill::None);
    for (std::size_t s = 0; s < kStatistics.size(); ++s) {
      const std::string statistic(kStatistics[s]);
      // gcc's flags, and rcc smoothed without the periods they flag.
      std::vector<DaySeries> both;
      std::vector<std::vector<int>> kept;
      std::vector<int> channels;
      std::vector<int> flags;
      for (const int channel : {0, 1}) {
        const std::optional<std::size_t> column =
            days.column((channel == 0 ? "gcc_" : "rcc_") + statistic);
        if (!column) continue;
        DaySeries series = series_of(days, region, *column);
        if (channel == 0) {
          flags = outlier_flags(series, options);
          for (std::size_t k = 0; k < region.rows.size(); ++k) {
            // A statistic's flag goes at index s; its smooth goes at 4 + channel * 4 + s and its
            // band at 12 + channel * 4 + s. For example, rcc (channel 1) at statistic index 2 puts
            // its smooth at 10 and its band at 18.
            cells[region.rows[k]][s] = flag_text(flags[k]);
          }
        }
        std::vector<int> own(series.values.size());
        for (std::size_t k = 0; k < own.size(); ++k) {
          const bool outlier = !flags.empty() && flags[k] == 1;
          // -1 for a missing value, 1 for a period gcc flagged, and 0 for one to fit.
          own[k] = std::isnan(series.values[k]) ? -1 : outlier ? 1 : 0;
        }
        both.push_back(std::move(series));
        kept.push_back(std::move(own));
        channels.push_back(channel);
      }
      const std::vector<Smooth> smooths = Smooth::several(both, kept);
      for (std::size_t c = 0; c < smooths.size(); ++c) {
        const int channel = channels[c];
        for (std::size_t k = 0; k < region.rows.size(); ++k) {
          // A day outside the fitted range, or with no estimate, leaves both of its cells empty.
          const std::optional<Smooth::Value> v = smooths[c].at(region.days[k]);
          if (v) {
            std::vector<std::string>& row = cells[region.rows[k]];
            row[4 + channel * 4 + s] = decimal_text(v->smooth);
            row[12 + channel * 4 + s] = decimal_text(v->ci);
          }
          // A row any series filled from the days of the year says so before a linear one.
          const Fill f = smooths[c].fills()[k];
          if (f == Fill::DayOfYear || (f == Fill::Linear && fill[k] == Fill::None)) fill[k] = f;
        }
      }
    }
    for (std::size_t k = 0; k < region.rows.size(); ++k) {
      if (fill[k] != Fill::None) {
        // int_flag holds the integer value of the Fill kind; rows no series filled keep the cell
        // empty.
        cells[region.rows[k]][kNew - 1] = std::to_string(static_cast<int>(fill[k]));
      }
    }
  }
  DayTable out;
  out.header_lines = days.header_lines;
  out.na = days.na;
  std::vector<std::size_t> kept;
  for (std::size_t c = 0; c < days.columns.size(); ++c) {
    if (!is_season_column(days.columns[c])) {
      kept.push_back(c);
      out.columns.push_back(days.columns[c]);
    }
  }
  // The new columns come in this prefix order, each once per statistic, with int_flag last,
  // matching the index layout of cells.
  for (const char* prefix :
       {"outlierflag_gcc_", "smooth_gcc_", "smooth_rcc_", "smooth_ci_gcc_", "smooth_ci_rcc_"}) {
    for (const std::string_view s : kStatistics) out.columns.push_back(prefix + std::string(s));
  }
  out.columns.emplace_back("int_flag");
  out.rows.reserve(days.rows.size());
  for (std::size_t r = 0; r < days.rows.size(); ++r) {
    std::vector<std::string> row;
    row.reserve(out.columns.size());
    for (const std::size_t c : kept) row.push_back(days.rows[r][c]);
    // New cells that stayed empty are written as NA when the input had NA cells.
    for (std::string& cell : cells[r]) row.push_back(std::move(cell));
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace chromvale::series
