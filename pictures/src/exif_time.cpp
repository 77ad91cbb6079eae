// SPDX-License-Identifier: MIT
#include "exif_time.h"

#include <chrono>

namespace chromvale::pictures::detail {
namespace {

bool digits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int number(std::string_view s) {
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v;
}

// "YYYY:MM:DD HH:MM:SS" of a real day and time (no 30 February, no second 60: a time that
// never was is no time, as the times read from file names are none either); some cameras
// write '-' for ':' in the date, which is taken too.
bool well_formed_date(std::string_view s) {
  if (s.size() < 19) return false;
  const bool separators =
      (s[4] == ':' || s[4] == '-') && s[7] == s[4] && s[10] == ' ' && s[13] == ':' && s[16] == ':';
  if (!separators) return false;
  const std::string_view parts[] = {s.substr(0, 4),  s.substr(5, 2),  s.substr(8, 2),
                                    s.substr(11, 2), s.substr(14, 2), s.substr(17, 2)};
  for (const std::string_view part : parts) {
    if (!digits(part)) return false;
  }
  const std::chrono::year_month_day date{
      std::chrono::year{number(parts[0])},
      std::chrono::month{static_cast<unsigned>(number(parts[1]))},
      std::chrono::day{static_cast<unsigned>(number(parts[2]))}};
  return number(parts[0]) > 0 && date.ok() && number(parts[3]) <= 23 && number(parts[4]) <= 59 &&
         number(parts[5]) <= 59;
}

// "+HH:MM" or "-HH:MM".
bool well_formed_offset(std::string_view s) {
  return s.size() >= 6 && (s[0] == '+' || s[0] == '-') && digits(s.substr(1, 2)) && s[3] == ':' &&
         digits(s.substr(4, 2)) && number(s.substr(1, 2)) <= 14 && number(s.substr(4, 2)) <= 59;
}

}  // namespace

std::string iso_taken(std::string_view date_time, std::string_view offset) {
  if (!well_formed_date(date_time)) return {};
  std::string out(date_time.substr(0, 19));
  out[4] = '-';
  out[7] = '-';
  out[10] = 'T';
  if (well_formed_offset(offset)) out.append(offset.substr(0, 6));
  return out;
}

}  // namespace chromvale::pictures::detail
