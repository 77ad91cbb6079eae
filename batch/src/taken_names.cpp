// SPDX-License-Identifier: MIT
#include "chromvale/batch/taken_names.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "usage.h"

namespace chromvale::batch {
namespace {

// The position of each letter here is the index of its value in the array match_at fills.
constexpr std::string_view kFields = "YmdHMS";

int digits_of(char field) {
  // The year takes exactly four digits, every other field exactly two; shorter or longer runs do
  // not match.
  return field == 'Y' ? 4 : 2;
}

bool leap(int year) {
  // Gregorian rule: 1900 is not a leap year, 2000 is.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in(int year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must lie in 1 to 12; match_at checks it before calling, since the check on day comes
  // after the month test in the same expression.
  return month == 2 && leap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

// A literal token holds field 0 and its character; a field token holds its letter and literal 0;
// "%%" becomes a literal '%'; every refusal goes through refuse.
TakenPattern::TakenPattern(std::string_view pattern) : text_(pattern) {
  std::string seen;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      tokens_.push_back({0, pattern[i]});
      continue;
    }
    if (i + 1 == pattern.size()) refuse("it ends with a lone %");
    const char c = pattern[++i];
    if (c == '%') {
      tokens_.push_back({0, '%'});
      continue;
    }
    if (kFields.find(c) == std::string_view::npos) {
      refuse(std::string("%") + c + " is not one of %Y %m %d %H %M %S %%");
    }
    if (seen.find(c) != std::string::npos) {
      refuse(std::string("%") + c + " is given twice");
    }
    seen += c;
    tokens_.push_back({c, 0});
  }
  // Year, month and day must all appear; hour, minute and second may be left out.
  for (const char c : std::string_view("Ymd")) {
    if (seen.find(c) == std::string::npos) {
      refuse(std::string("it has no %") + c + ": a time needs a date");
    }
  }
}

std::optional<std::string> TakenPattern::match_at(std::string_view name) const {
  // Fields the pattern leaves out keep these values, so missing hour, minute and second read as 0.
  std::array<int, 6> values = {0, 1, 1, 0, 0, 0};  // in the order of kFields
  std::size_t at = 0;
  for (const Token& token : tokens_) {
    if (token.field == 0) {
      // A literal must match the name's character exactly, with no case folding.
      if (at >= name.size() || name[at] != token.literal) return std::nullopt;
      ++at;
      continue;
    }
    int value = 0;
    for (int k = 0; k < digits_of(token.field); ++k, ++at) {
      if (at >= name.size() || name[at] < '0' || name[at] > '9') return std::nullopt;
      value = value * 10 + (name[at] - '0');
    }
    values[kFields.find(token.field)] = value;
  }
  const auto [year, month, day, hour, minute, second] = values;
  // The day is checked against the month's length in its year, so day 30 of month 2 is refused, as
  // is 29 in a non-leap year.
  if (month < 1 || month > 12 || day < 1 || day > days_in(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return std::string(text);
}

std::optional<std::string> TakenPattern::taken(std::string_view name) const {
  // Every start position is tried from the left and the first match wins, so the pattern may sit
  // anywhere in the name.
  for (std::size_t start = 0; start < name.size(); ++start) {
    if (std::optional<std::string> found = match_at(name.substr(start))) return found;
  }
  return std::nullopt;
}

}  // namespace chromvale::batch
