// SPDX-License-Identifier: MIT
// Calendar days as whole numbers: days from 1970-01-01 (negative before), as a days
// table's date column gives them, with their year and day of the year.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chromvale::series {

// "YYYY-MM-DD" (years 0001 to 9999) as a day number, or nothing for any other text or a
// date that does not exist.
std::optional<std::int64_t> parse_date(std::string_view text);
// The day as "YYYY-MM-DD".
std::string date_text(std::int64_t day);
int year_of(std::int64_t day);
// 1 for January 1.
int day_of_year(std::int64_t day);

}  // namespace chromvale::series
