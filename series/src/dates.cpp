// SPDX-License-Identifier: MIT
// Dates through std::chrono's civil calendar, which checks each day exists.
#include "chromvale/series/dates.h"

#include <chrono>
#include <cstdio>

namespace chromvale::series {
namespace {

namespace ch = std::chrono;

// Reads n decimal digits starting at position at into value; the caller must ensure at + n is
// within s, which parse_date does by checking the length of 10 before any call, since || stops at
// the first failure.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Turns a count of days since 1970-01-01 into a civil year, month and day; negative counts give
// dates before 1970.
ch::year_month_day civil(std::int64_t day) {
  return ch::year_month_day{ch::sys_days{ch::days{day}}};
}

}  // namespace

// Only the exact form YYYY-MM-DD is accepted, and year 0000 is refused; "2021-02-29" fails ok(),
// while "2020-02-29" gives 18262 + 31 + 28 = 18321.
std::optional<std::int64_t> parse_date(std::string_view s) {
  int year = 0, month = 0, day = 0;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, year) ||
      !digits(s, 5, 2, month) || !digits(s, 8, 2, day) || year < 1) {
    return std::nullopt;
  }
  const ch::year_month_day date{ch::year{year}, ch::month{static_cast<unsigned>(month)},
                                ch::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return ch::sys_days{date}.time_since_epoch().count();
}

std::string date_text(std::int64_t day) {
  const ch::year_month_day d = civil(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

int year_of(std::int64_t day) {
  return static_cast<int>(civil(day).year());
}

// The day's distance from 1 January of its own year, plus one: 18321 (2020-02-29) less 18262 gives
// 59, so day 60.
int day_of_year(std::int64_t day) {
  const ch::year_month_day d = civil(day);
  const ch::sys_days first{d.year() / ch::January / 1};
  return static_cast<int>(day - first.time_since_epoch().count()) + 1;
}

}  // namespace chromvale::series
