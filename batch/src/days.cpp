// SPDX-License-Identifier: MIT
// The summaries, from the table's whole millionths: means and spreads of those integers
// rounded exactly (index_formulas.h), quantiles as exact hundredths of a millionth then
// rounded, so that the CLI's text and the Python module's frame carry the same values.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "chromvale/batch/days.h"
#include "chromvale/batch/index_options.h"
#include "chromvale/batch/solar.h"
#include "chromvale/index_formulas.h"
#include "table_text.h"
#include "usage.h"

namespace chromvale::batch {
namespace {

namespace ch = std::chrono;

// A local time is stored as day * kDay + seconds into that day.
constexpr int kDay = 86400;

// A picture's local time: the day (from 1970-01-01) and the seconds into it, as its
// taken text gives them, with the offset from UTC it names, if any.
struct LocalTime {
  std::int64_t day = 0;
  int seconds = 0;
  // Positive east of UTC: "+02:00" gives 7200, and local seconds minus the offset give UTC.
  std::optional<int> offset_seconds;
};

// Reads exactly n decimal digits starting at position at. It returns false when they run past the
// end or a character is not a digit; in that case value may hold a partly read number.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// YYYY-MM-DD, then T or a space, HH:MM with :SS and a fraction optional, then Z, +HH:MM,
// -HH:MM, +HHMM or nothing.
std::optional<LocalTime> parse_taken(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The year digits are read first, which checks for at least four characters. The size test of 16
  // then makes the fixed positions 4, 7, 10 and 13 valid to index.
  if (!digits(s, 0, 4, year) || s.size() < 16 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute)) {
    return std::nullopt;
  }
  std::size_t at = 16;
  // Seconds are optional, and a fraction's digits are consumed but dropped: "12:30:15.75" gives
  // 45015 seconds.
  if (at < s.size() && s[at] == ':') {
    if (!digits(s, at + 1, 2, second)) return std::nullopt;
    at += 3;
    if (at < s.size() && s[at] == '.') {
      ++at;
      const std::size_t start = at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      if (at == start) return std::nullopt;
    }
  }
  const ch::year_month_day date{ch::year{year}, ch::month{static_cast<unsigned>(month)},
                                ch::day{static_cast<unsigned>(day)}};
  // ok() refuses a day the month lacks, such as February 30.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // The day counts from 1970-01-01 and is negative before it.
  LocalTime t{ch::sys_days{date}.time_since_epoch().count(), hour * 3600 + minute * 60 + second,
              std::nullopt};
  const std::string_view zone = s.substr(at);
  if (zone.empty()) return t;
  if (zone == "Z") {
    t.offset_seconds = 0;
    return t;
  }
  int oh = 0, om = 0;
  // "+HH:MM" has six characters with the colon at position 3, so the minutes start at position 4;
  // "+HHMM" has five characters and its minutes start at position 3. For example, "-0530" gives
  // -(5 * 3600 + 30 * 60) = -19800.
  const bool colon = zone.size() == 6 && zone[3] == ':';
  if ((zone[0] != '+' && zone[0] != '-') || (zone.size() != 5 && !colon) ||
      !digits(zone, 1, 2, oh) || !digits(zone, colon ? 4 : 3, 2, om) || oh > 14 || om > 59) {
    return std::nullopt;
  }
  t.offset_seconds = (zone[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  return t;
}

ch::year_month_day date_of(std::int64_t day) {
  return ch::year_month_day{ch::sys_days{ch::days{day}}};
}

std::int64_t day_of(const ch::year_month_day& date) {
  return ch::sys_days{date}.time_since_epoch().count();
}

// Days from January 1 of its year, from 1.
int day_of_year(std::int64_t day) {
  const ch::year_month_day date = date_of(day);
  return static_cast<int>(day - day_of(date.year() / ch::January / 1)) + 1;
}

// A period: its first day and the day it is reported at.
struct Period {
  std::int64_t first = 0;
  std::int64_t middle = 0;
};

// Three-day periods restart each January 1: days of the year 1 .. 3, 4 .. 6 and so on. Day 8 gives
// (8 - 1) % 3 = 1, so the period's first day is day 7 and its middle is day 8. A year's last
// period, from day 364, ends at December 31, so it holds two days, or three in a leap year.
Period period_of(std::int64_t day, int window) {
  if (window == 1) return {day, day};
  const int doy = day_of_year(day);
  const std::int64_t first = day - (doy - 1) % 3;
  return {first, first + 1};
}

std::string date_text(std::int64_t day) {
  const ch::year_month_day d = date_of(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

std::string row_name(const DayPicture& p) {
  return "row " + std::to_string(p.row) + (p.file.empty() ? "" : " (" + p.file + ")");
}

// One picture that the filters may keep.
struct Kept {
  const DayPicture* picture;
  std::int64_t local;  // seconds from 1970-01-01 local time
  std::optional<double> elevation;
};

Cell millionths(std::int64_t v) {
  return {Cell::Kind::Millionths, v, {}};
}
Cell integer(std::int64_t v) {
  return {Cell::Kind::Integer, v, {}};
}
Cell text(std::string s) {
  return {Cell::Kind::Text, 0, std::move(s)};
}

// The mean and population spread of a series of millionths, and its three quantiles.
void add_series(std::vector<Cell>& cells, std::vector<std::int64_t> values, bool quantiles) {
  const auto n = static_cast<std::int64_t>(values.size());
  views::Int128 sum = 0;
  views::Int128 squares = 0;
  for (const std::int64_t v : values) {
    sum += v;
    squares += views::Int128{v} * v;
  }
  cells.push_back(millionths(views::rounded_ratio(sum, n, 1)));
  cells.push_back(millionths(views::rounded_deviation(n, sum, squares, 1)));
  if (!quantiles) return;
  std::sort(values.begin(), values.end());
  for (const int percent : {50, 75, 90}) {
    const std::int64_t q = views::quantile_hundredths(
        n, percent, [&](std::int64_t j) { return values[static_cast<std::size_t>(j)]; });
    cells.push_back(millionths(views::rounded_ratio(q, 100, 1)));
  }
}

// The cells after image_count of a period with pictures.
void add_period_cells(std::vector<Cell>& cells, const std::vector<Kept>& kept,
                      std::int64_t middle) {
  // The picture nearest 12:00 of the middle day; of two as near, the earlier, then the
  // first in the table.
  const std::int64_t noon = middle * kDay + kDay / 2;
  // Distance is measured in local seconds from middle * 86400 + 43200. Pictures at 11:30 and 12:30
  // are equally near, and 11:30 wins. Equal times keep the earlier one in the table, because the
  // comparison is strict.
  const Kept* midday = &kept.front();
  for (const Kept& k : kept) {
    const std::int64_t d = std::abs(k.local - noon);
    const std::int64_t best = std::abs(midday->local - noon);
    if (d < best || (d == best && k.local < midday->local)) midday = &k;
  }
  const DayPicture& m = *midday->picture;
  cells.push_back(text(m.file));
  // Every kept picture passed has_values, so each optional here holds a value.
  for (const auto* v : {&m.r_mean, &m.g_mean, &m.b_mean, &m.gcc, &m.rcc}) {
    cells.push_back(millionths(**v));
  }
  // member is a pointer to one of DayPicture's optional fields, so a single lambda builds the
  // series for any of them.
  const auto series = [&](auto member) {
    std::vector<std::int64_t> out;
    out.reserve(kept.size());
    for (const Kept& k : kept) out.push_back(*(k.picture->*member));
    return out;
  };
  add_series(cells, series(&DayPicture::r_mean), false);
  add_series(cells, series(&DayPicture::g_mean), false);
  add_series(cells, series(&DayPicture::b_mean), false);
  add_series(cells, series(&DayPicture::gcc), true);
  add_series(cells, series(&DayPicture::rcc), true);
  // The period's highest sun among its pictures. Without a site no elevation is computed, so the
  // cell stays empty. Degrees are stored as whole millionths.
  std::optional<double> highest;
  for (const Kept& k : kept) {
    if (k.elevation && (!highest || *k.elevation > *highest)) highest = k.elevation;
  }
  cells.push_back(highest ? millionths(std::llround(*highest * 1e6)) : Cell{});
}

// The order must match the cells that days and add_period_cells push. After image_count come
// midday_file and 22 millionth columns; add_period_cells pushes 1 + 5 + 2 + 2 + 2 + 5 + 5 + 1 = 23
// cells.
std::vector<DayColumn> columns(bool regions) {
  using K = ColumnKind;
  std::vector<DayColumn> c;
  if (regions) c.push_back({"region", K::Text});
  c.insert(c.end(), {{"date", K::Text},
                     {"year", K::Integer},
                     {"doy", K::Integer},
                     {"image_count", K::Integer},
                     {"midday_file", K::Text}});
  for (const char* name :
       {"midday_r", "midday_g", "midday_b", "midday_gcc",    "midday_rcc", "r_mean",
        "r_std",    "g_mean",   "g_std",    "b_mean",        "b_std",      "gcc_mean",
        "gcc_std",  "gcc_50",   "gcc_75",   "gcc_90",        "rcc_mean",   "rcc_std",
        "rcc_50",   "rcc_75",   "rcc_90",   "max_solar_elev"}) {
    c.push_back({name, K::Millionths});
  }
  return c;
}

bool has_values(const DayPicture& p) {
  return p.r_mean && p.g_mean && p.b_mean && p.gcc && p.rcc;
}

}  // namespace

// The bounds are written as !(inside), so a NaN fails them too. time_to must be below 86400, so
// 23:59:59 is the latest allowed.
void check(const DaysOptions& o) {
  if (o.window != 1 && o.window != 3)
    refuse("1 or 3 days, not " + std::to_string(o.window), {"window"});
  if (o.site) {
    if (!(o.site->latitude >= -90 && o.site->latitude <= 90)) {
      refuse("the latitude must lie within -90 .. 90", {"site"});
    }
    if (!(o.site->longitude >= -180 && o.site->longitude <= 180)) {
      refuse("the longitude must lie within -180 .. 180", {"site"});
    }
  }
  if (o.utc_offset && !(*o.utc_offset >= -14 && *o.utc_offset <= 14)) {
    refuse("hours east of UTC, within -14 .. 14", {"utc_offset"});
  }
  if (!(o.min_solar_elevation >= -90 && o.min_solar_elevation <= 90)) {
    refuse("degrees within -90 .. 90", {"min_solar_elevation"});
  }
  if (o.brightness_min < 0 || o.brightness_min > o.brightness_max) {
    refuse("MIN,MAX with 0 <= MIN <= MAX", {"brightness"});
  }
  if (o.time_from < 0 || o.time_to >= kDay || o.time_from > o.time_to) {
    refuse("FROM,TO within the day, FROM not after TO", {"time_window"});
  }
  if (o.min_images < 1) refuse("at least 1", {"min_images"});
}

std::optional<int> parse_clock(std::string_view s) {
  int h = 0, m = 0, sec = 0;
  // Exactly eight characters, "HH:MM:SS": "06:30:00" gives 23400 seconds.
  if (s.size() != 8 || s[2] != ':' || s[5] != ':' || !digits(s, 0, 2, h) || !digits(s, 3, 2, m) ||
      !digits(s, 6, 2, sec) || h > 23 || m > 59 || sec > 59) {
    return std::nullopt;
  }
  return h * 3600 + m * 60 + sec;
}

namespace {

// "A,B" as two parts.
std::pair<std::string_view, std::string_view> two_parts(std::string_view text,
                                                        const std::string& option,
                                                        const std::string& form) {
  const std::size_t comma = text.find(',');
  // Exactly one comma: "1,2,3" and "12" are both refused.
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) {
    refuse("give " + form, {option});
  }
  return {text.substr(0, comma), text.substr(comma + 1)};
}

double decimal_of(std::string_view text, const std::string& option) {
  const std::optional<views::Fraction> f = parse_decimal(text);
  if (!f) refuse("'" + std::string(text) + "' is not a decimal number", {option});
  return static_cast<double>(f->numerator) / static_cast<double>(f->denominator);
}

}  // namespace

Site parse_site(std::string_view text) {
  const auto [lat, lon] = two_parts(text, "site", "LAT,LON in degrees (north and east positive)");
  return {decimal_of(lat, "site"), decimal_of(lon, "site")};
}

// Each bound becomes whole millionths, the unit of r_mean + g_mean + b_mean: "0.3,2.1" gives
// 300000 and 2100000.
void parse_brightness(std::string_view text, DaysOptions& options) {
  const auto [low, high] = two_parts(text, "brightness", "MIN,MAX of r_mean + g_mean + b_mean");
  const auto millionths_of = [](std::string_view part) {
    const std::optional<views::Fraction> f = parse_decimal(part);
    if (!f) {
      refuse("'" + std::string(part) + "' is not a decimal number", {"brightness"});
    }
    return views::rounded_ratio(f->numerator, f->denominator, 1'000'000);
  };
  options.brightness_min = millionths_of(low);
  options.brightness_max = millionths_of(high);
}

void parse_time_window(std::string_view text, DaysOptions& options) {
  const auto [from, to] = two_parts(text, "time_window", "FROM,TO as HH:MM:SS,HH:MM:SS");
  const std::optional<int> a = parse_clock(from);
  const std::optional<int> b = parse_clock(to);
  if (!a || !b) refuse("FROM,TO as HH:MM:SS,HH:MM:SS", {"time_window"});
  options.time_from = *a;
  options.time_to = *b;
}

// Rows that failed are skipped. Each other row is parsed and widens the span of days, and it is
// kept when its values pass the filters. Then each region gets one row per period across the whole
// span.
DaysTable days(const DayPictures& pictures, const DaysOptions& options) {
  check(options);
  DaysTable out{columns(pictures.regions), {}};
  // The regions in the order they first come, each with its kept pictures by period.
  std::vector<std::string> regions;
  std::map<std::string, std::map<std::int64_t, std::vector<Kept>>> by_region;
  std::optional<std::int64_t> first_day;
  std::optional<std::int64_t> last_day;
  for (const DayPicture& p : pictures.rows) {
    if (p.failed) continue;
    // A region is registered before its rows are checked, so a region whose pictures are all
    // filtered out still gets its rows, with a count of 0.
    if (!by_region.contains(p.region)) {
      regions.push_back(p.region);
      by_region[p.region];
    }
    if (p.taken.empty()) {
      refuse(row_name(p) +
                 ": no taken time; measure with {option}, or pictures whose files give the "
                 "time they were taken",
             {"taken_from_name"});
    }
    const std::optional<LocalTime> t = parse_taken(p.taken);
    if (!t) {
      refuse(row_name(p) + ": taken '" + p.taken +
             "' is not a date and time (YYYY-MM-DDTHH:MM:SS)");
    }
    // The span includes rows that have no values or are filtered out, so the table covers every
    // day with a picture that did not fail.
    first_day = std::min(first_day.value_or(t->day), t->day);
    last_day = std::max(last_day.value_or(t->day), t->day);
    if (!has_values(p)) continue;  // a region with no pixel, or black pixels only
    const std::int64_t local = t->day * kDay + t->seconds;
    std::optional<double> elevation;
    if (options.site) {
      // The offset named in the taken text wins over the option. utc_offset is in hours, so 5.5
      // gives 19800 seconds, and local minus offset gives UTC seconds for the sun's place.
      std::optional<int> offset = t->offset_seconds;
      if (!offset && options.utc_offset) {
        offset = static_cast<int>(std::lround(*options.utc_offset * 3600));
      }
      if (!offset) {
        refuse(row_name(p) + ": taken '" + p.taken +
                   "' has no offset from UTC, which the sun's place needs: give {option}",
               {"utc_offset"});
      }
      elevation = solar_elevation(options.site->latitude, options.site->longitude, local - *offset);
    }
    const std::int64_t brightness = *p.r_mean + *p.g_mean + *p.b_mean;
    // The time window is inclusive at both ends and compares local seconds into the day.
    // Brightness is inclusive too. Elevation is tested only when a site was given.
    const bool kept = t->seconds >= options.time_from && t->seconds <= options.time_to &&
                      brightness >= options.brightness_min &&
                      brightness <= options.brightness_max &&
                      (!elevation || *elevation >= options.min_solar_elevation);
    if (kept) {
      by_region[p.region][period_of(t->day, options.window).first].push_back(
          {&p, local, elevation});
    }
  }
  // With no row that did not fail, the table has its columns but no rows.
  if (!first_day) return out;
  const Period last = period_of(*last_day, options.window);
  for (const std::string& region : regions) {
    const std::map<std::int64_t, std::vector<Kept>>& periods = by_region[region];
    for (Period p = period_of(*first_day, options.window); p.first <= last.first;
         p = period_of(p.first + options.window, options.window)) {
      std::vector<Cell> cells;
      if (pictures.regions) cells.push_back(text(region));
      const ch::year_month_day middle = date_of(p.middle);
      cells.push_back(text(date_text(p.middle)));
      cells.push_back(integer(static_cast<int>(middle.year())));
      cells.push_back(integer(day_of_year(p.middle)));
      const auto found = periods.find(p.first);
      const std::size_t count = found == periods.end() ? 0 : found->second.size();
      cells.push_back(integer(static_cast<std::int64_t>(count)));
      // A period with fewer kept pictures than min_images shows only its count. resize then fills
      // the remaining columns with default Cells.
      if (count > 0 && count >= static_cast<std::size_t>(options.min_images)) {
        add_period_cells(cells, found->second, p.middle);
      }
      cells.resize(out.columns.size());
      out.rows.push_back(std::move(cells));
    }
  }
  return out;
}

// A header line of the column names comes first, then one CSV line for each row.
std::string days_csv(const DaysTable& table) {
  std::vector<std::string> names;
  for (const DayColumn& c : table.columns) names.push_back(c.name);
  std::string out = sinks::csv_line(names);
  for (const std::vector<Cell>& row : table.rows) out += sinks::csv_line(row);
  return out;
}

}  // namespace chromvale::batch
