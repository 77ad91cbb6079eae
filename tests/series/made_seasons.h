// SPDX-License-Identifier: MIT
// Days tables of seasons made to order, for the tests and the benchmark: a logistic rise
// and fall of greenness each year at known days of the year, with noise, and where asked
// gaps without pictures, foggy days that dip, and snow spells (snow_flag 1) that sink the
// greenness; as our days tables write them, or as the network's files (a # header block,
// NA in empty cells).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "chromvale/series/dates.h"

namespace chromvale::series::made {

struct Season {
  int first_year = 2015;
  int years = 3;
  int window = 3;  // days a period: 1 or 3
  double base = 0.33;
  double amplitude = 0.1;
  double rise = 125;  // the rise's midpoint, day of the year, plus shift[year] below
  double rise_width = 5;
  double fall = 285;
  double fall_width = 7;
  std::vector<double> shift;  // days added to both midpoints, per year
  double noise = 0.002;
  unsigned seed = 1;
  std::vector<std::pair<std::string, std::string>> gaps;  // first and last date, inclusive
  std::vector<std::string> dips;                          // foggy days
  std::vector<std::pair<std::string, std::string>> snow;  // snow spells
  bool snow_column = false;
  bool network = false;  // a header block and NA cells
};

inline std::int64_t day(const std::string& date) {
  return *parse_date(date);
}

// The midpoints of year k (from 0) as days from 1970-01-01.
inline double rise_day(const Season& s, int k) {
  const double shift = k < static_cast<int>(s.shift.size()) ? s.shift[k] : 0;
  return static_cast<double>(day(std::to_string(s.first_year + k) + "-01-01")) - 1 + s.rise + shift;
}
inline double fall_day(const Season& s, int k) {
  const double shift = k < static_cast<int>(s.shift.size()) ? s.shift[k] : 0;
  return static_cast<double>(day(std::to_string(s.first_year + k) + "-01-01")) - 1 + s.fall + shift;
}

// The greenness without noise or disturbance on a day.
inline double truth(const Season& s, std::int64_t d) {
  const int k = year_of(d) - s.first_year;
  const double t = static_cast<double>(d);
  return s.base + s.amplitude * (1 / (1 + std::exp(-(t - rise_day(s, k)) / s.rise_width)) -
                                 1 / (1 + std::exp(-(t - fall_day(s, k)) / s.fall_width)));
}

// The days the periods are reported at: every day, or the middle of days 1-3, 4-6, ... of
// each year (the last period of a year shorter).
inline std::vector<std::int64_t> period_days(const Season& s) {
  std::vector<std::int64_t> out;
  const std::int64_t first = day(std::to_string(s.first_year) + "-01-01");
  const std::int64_t end = day(std::to_string(s.first_year + s.years) + "-01-01");
  for (std::int64_t d = first; d < end; ++d) {
    if (s.window == 1) {
      out.push_back(d);
    } else if ((day_of_year(d) - 1) % 3 == 0) {
      out.push_back(d + 1 < end && year_of(d + 1) == year_of(d) ? d + 1 : d);
    }
  }
  return out;
}

inline bool within(const std::vector<std::pair<std::string, std::string>>& spans, std::int64_t d) {
  for (const auto& [from, to] : spans) {
    if (d >= day(from) && d <= day(to)) return true;
  }
  return false;
}

inline std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

inline std::string table(const Season& s) {
  std::mt19937 random(s.seed);
  std::normal_distribution<double> noise(0, s.noise);
  std::string out;
  if (s.network) {
    out += "#\n# " + std::to_string(s.window) + "-day summary product time series for madeup\n#\n";
    out += "# Site: madeup\n# Veg Type: DB\n# ROI ID Number: 1000\n# Lat: 42.5\n# Lon: -72.2\n";
    out += "# Aggregation Period: " + std::to_string(s.window) + "\n#\n";
  }
  const std::string empty = s.network ? "NA" : "";
  out += "date,year,doy,image_count,gcc_mean,gcc_50,gcc_75,gcc_90,rcc_mean,rcc_50,rcc_75,rcc_90";
  out += s.snow_column ? ",snow_flag\n" : "\n";
  for (const std::int64_t d : period_days(s)) {
    out += date_text(d) + "," + std::to_string(year_of(d)) + "," + std::to_string(day_of_year(d));
    const bool snowy = within(s.snow, d);
    if (within(s.gaps, d)) {
      out += ",0";
      for (int k = 0; k < 8; ++k) out += "," + empty;
    } else {
      double g = truth(s, d);
      for (const std::string& dip : s.dips) {
        if (day(dip) == d) g -= 0.03;
      }
      if (snowy) g = s.base - 0.03;
      out += ",12";
      for (const double offset : {-0.009, -0.008, -0.004, 0.0})
        out += "," + number(g + offset + noise(random));
      for (const double offset : {0.0, 0.002, 0.006, 0.01}) {
        out += "," + number(0.45 - 0.5 * (g - s.base) + offset + noise(random));
      }
    }
    if (s.snow_column) out += snowy ? ",1" : ",0";
    out += "\n";
  }
  return out;
}

}  // namespace chromvale::series::made
