// SPDX-License-Identifier: MIT
#include "chromvale/batch/index_options.h"

#include <array>
#include <stdexcept>
#include <string>

#include "usage.h"

namespace chromvale::batch {

std::optional<views::Fraction> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;
  int digits = 0;
  bool point = false;
  bool before_point = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9' || ++digits > 15) return std::nullopt;
    numerator = numerator * 10 + (c - '0');
    if (point) {
      denominator *= 10;
    } else {
      before_point = true;
    }
  }
  if (digits == 0 || (point && denominator == 1) || !before_point) return std::nullopt;
  return views::Fraction{negative ? -numerator : numerator, denominator};
}

views::CanopeoParameters parse_canopeo(std::string_view text) {
  std::array<views::Fraction, 3> values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t comma = text.find(',');
    if ((comma == std::string_view::npos) != (i + 1 == values.size())) {
      refuse("give three numbers, P1,P2,P3 (such as 0.95,0.95,20)");
    }
    const std::string_view part = text.substr(0, comma);
    const std::optional<views::Fraction> value = parse_decimal(part);
    if (!value) refuse("'" + std::string(part) + "' is not a decimal number");
    if (i < 2 && value->numerator < 0) {
      refuse("the ratios P1 and P2 cannot be negative");
    }
    values[i] = *value;
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return {values[0], values[1], values[2]};
}

}  // namespace chromvale::batch
