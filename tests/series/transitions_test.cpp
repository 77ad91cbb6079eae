// SPDX-License-Identifier: MIT
// Transition dates on seasons made with known midpoints: every year's rising and falling
// 50 % dates within two days of where the logistic curves put them (the 10 and 25 % ones
// within three), through
// noise, gaps, foggy days and a snow spell, for 3-day and 1-day periods; their intervals
// around them; the rules on a series made by hand; and the product's columns.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chromvale/series/dates.h"
#include "chromvale/series/day_table.h"
#include "chromvale/series/transitions.h"
#include "made_seasons.h"

namespace cs = chromvale::series;
namespace made = chromvale::series::made;

namespace {

struct Case {
  std::string name;
  made::Season season;
  cs::SeasonOptions options;
};

std::vector<Case> cases() {
  made::Season plain;
  plain.years = 4;
  plain.shift = {0, -7, 5, 11};
  made::Season disturbed = plain;
  disturbed.gaps = {{"2016-07-01", "2016-07-25"}, {"2017-03-02", "2017-03-08"}};
  disturbed.dips = {"2015-05-03", "2016-10-15", "2018-06-14"};
  disturbed.snow = {{"2017-02-03", "2017-02-14"}};
  disturbed.snow_column = true;
  made::Season daily = disturbed;
  daily.window = 1;
  daily.noise = 0.004;
  made::Season steep = plain;
  steep.rise_width = 2.5;
  steep.fall_width = 4;
  steep.network = true;
  return {{"noise alone", plain, {}},
          {"gaps, fog and snow", disturbed, {.snow_outliers = true}},
          {"1-day periods", daily, {.snow_outliers = true}},
          {"a steep season, the network's file", steep, {}}};
}

}  // namespace

TEST(Transitions, DatesAreWhereTheSeasonsPutThem) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const made::Season& s = c.season;
    const std::vector<cs::TransitionRow> rows =
        cs::transitions(cs::read_day_table(made::table(s)), c.options);
    // The fraction f of a logistic step is reached ln(f / (1 - f)) widths from its middle.
    const double offsets[3] = {std::log(0.1 / 0.9), std::log(0.25 / 0.75), 0.0};
    int rising = 0, falling = 0;
    for (const cs::TransitionRow& row : rows) {
      const cs::TransitionDates& d = row.dates;
      const int k = cs::year_of(d.date[2]) - s.first_year;
      const bool up = d.direction == cs::Direction::Rising;
      (up ? rising : falling) += row.gcc_value == "gcc_90" ? 1 : 0;
      for (int t = 0; t < 3; ++t) {
        const double want = up ? made::rise_day(s, k) + offsets[t] * s.rise_width
                               : made::fall_day(s, k) - offsets[t] * s.fall_width;
        // The midpoint within two days; the 10 and 25 % dates, where the loess rounds the
        // curve's knee, within a 3-day period.
        EXPECT_NEAR(static_cast<double>(d.date[t]), want, t == 2 ? 2.0 : 3.0)
            << row.gcc_value << " " << (up ? "rising " : "falling ") << cs::date_text(d.date[t])
            << " t" << t;
        // The interval holds the date, a day at least to either side, the lower bound
        // first in time for a rise and last for a fall.
        if (up) {
          EXPECT_LE(d.lower[t], d.date[t] - 1);
          EXPECT_GE(d.upper[t], d.date[t] + 1);
        } else {
          EXPECT_GE(d.lower[t], d.date[t] + 1);
          EXPECT_LE(d.upper[t], d.date[t] - 1);
        }
      }
      EXPECT_LT(d.threshold[0], d.threshold[1]);
      EXPECT_LT(d.threshold[1], d.threshold[2]);
      // made_seasons.h sets the lower statistics below gcc_90.
      const double below = row.gcc_value == "gcc_mean" ? 0.009
                           : row.gcc_value == "gcc_50" ? 0.008
                           : row.gcc_value == "gcc_75" ? 0.004
                                                       : 0;
      EXPECT_NEAR(d.low, s.base - below, 0.003);
      EXPECT_NEAR(d.high, s.base + s.amplitude - below, 0.006);
      EXPECT_NEAR(d.threshold[2], (d.low + d.high) / 2, 1e-9);
    }
    EXPECT_EQ(rising, s.years);
    EXPECT_EQ(falling, s.years);
  }
}

TEST(Transitions, TheRulesOnASeriesMadeByHand) {
  // Flat at 0 for days 0-59, a ramp to 1 (day 59 + k holds k / 40), flat at 1 for days
  // 100-159, a ramp down (day 159 + k holds 1 - k / 20), flat at 0: the smooth series day
  // by day from day 1000, with a band of 0.07 to either side.
  std::vector<double> smooth;
  for (int d = 0; d < 60; ++d) smooth.push_back(0);
  for (int k = 1; k <= 40; ++k) smooth.push_back(k / 40.0);
  for (int d = 0; d < 60; ++d) smooth.push_back(1);
  for (int k = 1; k <= 20; ++k) smooth.push_back(1 - k / 20.0);
  for (int d = 0; d < 60; ++d) smooth.push_back(0);
  const std::vector<double> band(smooth.size(), 0.07);
  const std::vector<cs::TransitionDates> seasons = cs::transition_dates(1000, smooth, band);
  ASSERT_EQ(seasons.size(), 2u);
  const cs::TransitionDates& up = seasons[0];
  EXPECT_EQ(up.direction, cs::Direction::Rising);
  // The first day at or above 0.5 is k = 20, the last at or below 0.25 before it k = 10,
  // at or below 0.1 k = 4. The upper edge k / 40 + 0.07 meets them at k = 18, 7 and 1;
  // the lower edge at k = 23, 12 and 6.
  EXPECT_EQ(up.date, (std::array<std::int64_t, 3>{1063, 1069, 1079}));
  EXPECT_EQ(up.lower, (std::array<std::int64_t, 3>{1060, 1066, 1077}));
  EXPECT_EQ(up.upper, (std::array<std::int64_t, 3>{1065, 1071, 1082}));
  EXPECT_DOUBLE_EQ(up.low, 0);
  EXPECT_DOUBLE_EQ(up.high, 1);
  EXPECT_EQ(up.threshold, (std::array<double, 3>{0.1, 0.25, 0.5}));
  const cs::TransitionDates& down = seasons[1];
  EXPECT_EQ(down.direction, cs::Direction::Falling);
  // Backwards in time: the last day at or above 0.5 is k = 10, the first at or below 0.25
  // after it k = 15, at or below 0.1 k = 18. The upper edge meets them at k = 11, 17 and
  // 20 (the lower bounds, after the dates), the lower edge at k = 8, 14 and 17.
  EXPECT_EQ(down.date, (std::array<std::int64_t, 3>{1177, 1174, 1169}));
  EXPECT_EQ(down.lower, (std::array<std::int64_t, 3>{1179, 1176, 1170}));
  EXPECT_EQ(down.upper, (std::array<std::int64_t, 3>{1176, 1173, 1167}));
  // A series without a season has no dates.
  EXPECT_TRUE(cs::transition_dates(0, std::vector<double>(100, 0.4), std::vector<double>(100, 0.01))
                  .empty());
}

TEST(Transitions, TheProductsColumnsAndOrder) {
  made::Season s = cases()[3].season;
  const cs::DayTable days = cs::read_day_table(made::table(s));
  const std::vector<cs::TransitionRow> rows = cs::transitions(days, {});
  const std::string csv = cs::transitions_csv(rows);
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "site,veg_type,roi_id,direction,gcc_value,transition_10,transition_25,transition_50,"
            "transition_10_lower_ci,transition_25_lower_ci,transition_50_lower_ci,"
            "transition_10_upper_ci,transition_25_upper_ci,transition_50_upper_ci,threshold_10,"
            "threshold_25,threshold_50,min_gcc,max_gcc");
  ASSERT_EQ(rows.size(), 8u * static_cast<std::size_t>(s.years));
  const char* order[] = {"gcc_90", "gcc_75", "gcc_50", "gcc_mean"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t years = static_cast<std::size_t>(s.years);
    EXPECT_EQ(rows[i].dates.direction,
              i < rows.size() / 2 ? cs::Direction::Rising : cs::Direction::Falling);
    EXPECT_EQ(rows[i].gcc_value, order[(i / years) % 4]);
    EXPECT_EQ(rows[i].site, "madeup");
    EXPECT_EQ(rows[i].veg_type, "DB");
    EXPECT_EQ(rows[i].roi_id, "1000");
  }
  const cs::DayTable read = cs::read_day_table(csv);
  EXPECT_EQ(read.rows[0][3], "rising");
  EXPECT_EQ(read.rows[0][5], cs::date_text(rows[0].dates.date[0]));
}

TEST(Transitions, ARecordOfMoreThanAHundredYearsIsRefused) {
  EXPECT_THROW((void)cs::transitions(
                   cs::read_day_table("date,gcc_90\n1900-01-01,0.3\n2001-01-01,0.3\n"), {}),
               cs::SeriesError);
}
