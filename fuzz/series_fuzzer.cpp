// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the days table reader, then makes the season and the
// transition dates of what it read. A crash, hang, leak or undefined behaviour is a
// finding; so is a refusal that says nothing, a table that does not read back as it was
// written, a season of another number of rows or with a band outside 0 .. 0.02, or a
// season's dates out of their order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chromvale/series/day_table.h"
#include "chromvale/series/season.h"
#include "chromvale/series/transitions.h"

namespace {

namespace cs = chromvale::series;

void check_season(const cs::DayTable& days, const cs::SeasonOptions& options) {
  const cs::DayTable out = cs::season(days, options);
  if (out.rows.size() != days.rows.size()) std::abort();
  for (const char* statistic : {"mean", "50", "75", "90"}) {
    const std::size_t flag = *out.column(std::string("outlierflag_gcc_") + statistic);
    const std::size_t band = *out.column(std::string("smooth_ci_gcc_") + statistic);
    for (const auto& row : out.rows) {
      if (!row[flag].empty() && row[flag] != "0" && row[flag] != "1") std::abort();
      if (row[band].empty()) continue;
      const double ci = std::stod(row[band]);
      if (!(ci >= 0 && ci <= 0.02)) std::abort();
    }
  }
}

void check_transitions(const cs::DayTable& days, const cs::SeasonOptions& options) {
  for (const cs::TransitionRow& row : cs::transitions(days, options)) {
    const cs::TransitionDates& d = row.dates;
    const bool rising = d.direction == cs::Direction::Rising;
    // The 10 % date comes first in a rise and last in a fall.
    if (rising ? !(d.date[0] <= d.date[1] && d.date[1] <= d.date[2])
               : !(d.date[0] >= d.date[1] && d.date[1] >= d.date[2])) {
      std::abort();
    }
    if (!(d.low < d.high)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const cs::DayTable days = cs::read_day_table(text);
    const cs::DayTable again = cs::read_day_table(cs::write_day_table(days));
    if (again.columns != days.columns || again.rows != days.rows ||
        again.header_lines != days.header_lines) {
      std::abort();
    }
    const cs::SeasonOptions options{.snow_outliers = size % 2 == 1 && days.column("snow_flag")};
    try {
      check_season(days, options);
    } catch (const cs::SeriesError& e) {
      if (e.what()[0] == '\0') std::abort();
    }
    check_transitions(days, options);
  } catch (const cs::SeriesError& e) {
    if (e.what()[0] == '\0') std::abort();
  }
  return 0;
}
