// SPDX-License-Identifier: MIT
// The season product on seasons made with known disturbances (made_seasons.h): foggy
// days and snow spells flagged, gaps filled (long ones from the days of the year, at the
// band's cap), the smoothed series near the truth and rcc's smoothed without the periods
// gcc flags; the table keeps its own cells and header, regions stand alone, and bad tables
// and options are refused naming the row, column or option.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "chromvale/series/day_table.h"
#include "chromvale/series/season.h"
#include "made_seasons.h"

namespace cs = chromvale::series;
namespace made = chromvale::series::made;

namespace {

// Builds the three-year season the tests share. It has per-year shifts, five dip dates, one snowy
// day, a 20-day gap and a 6-day gap, and a snow column. The tests below take their expected dates
// from these same fields.
made::Season disturbed() {
  made::Season s;
  s.years = 3;
  s.shift = {0, -5, 6};
  s.dips = {"2015-06-14", "2015-08-02", "2016-07-10", "2017-05-30", "2017-09-01"};
  s.snow = {{"2016-02-06", "2016-02-06"}};  // a snowy day, as a 3-day period sees it
  s.gaps = {{"2015-09-01", "2015-09-20"}, {"2016-06-20", "2016-06-25"}};
  s.snow_column = true;
  return s;
}

// The season's table by date: each column's cell.
std::map<std::string, std::map<std::string, std::string>> by_date(const cs::DayTable& t) {
  // Rows are keyed by their date cell, so a later row with the same date overwrites an earlier
  // one's cells.
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto& row : t.rows) {
    for (std::size_t c = 0; c < t.columns.size(); ++c)
      out[row[*t.column("date")]][t.columns[c]] = row[c];
  }
  return out;
}

// std::stod throws on an empty cell, so callers check for emptiness first where a cell may be
// blank.
double number(const std::string& cell) {
  return std::stod(cell);
}

}  // namespace

TEST(Season, FogAndSnowAreFlaggedAndLittleElse) {
  const made::Season s = disturbed();
  const auto rows = by_date(cs::season(cs::read_day_table(made::table(s)), {}));
  int flagged_others = 0, others = 0;
  for (const auto& [date, cells] : rows) {
    // A row with no gcc_90 value has nothing to judge, so its flag cell must stay empty rather
    // than "0".
    if (cells.at("gcc_90").empty()) {
      EXPECT_EQ(cells.at("outlierflag_gcc_90"), "") << date;
      continue;
    }
    const std::int64_t d = made::day(date);
    bool disturbed_day = made::within(s.snow, d);
    // A day counts as disturbed when it lies in a snow period or equals one of the dip dates.
    for (const std::string& dip : s.dips) disturbed_day = disturbed_day || made::day(dip) == d;
    if (disturbed_day) {
      EXPECT_EQ(cells.at("outlierflag_gcc_90"), "1") << date;
    } else {
      ++others;
      flagged_others += cells.at("outlierflag_gcc_90") == "1" ? 1 : 0;
    }
  }
  // At most one undisturbed day in fifty may be flagged. With 300 such days, up to 6 flags pass.
  EXPECT_LE(flagged_others * 50, others) << flagged_others << " of " << others;
}

TEST(Season, ASnowSpellCountsAsOutliersWhenAsked) {
  // Twelve days of snow are four periods in a row: the loess may follow them, but with
  // --snow-outliers their snow_flag takes them out.
  made::Season s = disturbed();
  // The span 2016-02-03 to 2016-02-14 is twelve days, which the 3-day periods turn into the four
  // rows counted at the end.
  s.snow = {{"2016-02-03", "2016-02-14"}};
  const cs::DayTable days = cs::read_day_table(made::table(s));
  const auto rows = by_date(cs::season(days, {.snow_outliers = true}));
  int spell = 0;
  for (const auto& [date, cells] : rows) {
    if (!made::within(s.snow, made::day(date))) continue;
    ++spell;
    for (const char* flag : {"outlierflag_gcc_mean", "outlierflag_gcc_50", "outlierflag_gcc_90"}) {
      EXPECT_EQ(cells.at(flag), "1") << date;
    }
    // Even inside the spell the smoothed gcc_90 stays within 0.005 of the truth, because the
    // flagged periods are kept out of the fit.
    EXPECT_LT(std::fabs(number(cells.at("smooth_gcc_90")) - made::truth(s, made::day(date))), 0.005)
        << date;
  }
  EXPECT_EQ(spell, 4);
}

TEST(Season, GapsAreFilledAndTheBandCapped) {
  const made::Season s = disturbed();
  const auto rows = by_date(cs::season(cs::read_day_table(made::table(s)), {}));
  for (const auto& [date, cells] : rows) {
    const std::int64_t d = made::day(date);
    const bool long_gap = d >= made::day("2015-09-01") && d <= made::day("2015-09-20");
    const bool short_gap = d >= made::day("2016-06-20") && d <= made::day("2016-06-25");
    // The 20-day gap must get int_flag "1", the 6-day gap "2", and every other date an empty cell.
    EXPECT_EQ(cells.at("int_flag"), long_gap ? "1" : short_gap ? "2" : "") << date;
    for (const char* band : {"smooth_ci_gcc_90", "smooth_ci_rcc_mean"}) {
      // This is ASSERT rather than EXPECT because number() would throw on an empty band cell.
      ASSERT_FALSE(cells.at(band).empty()) << date;
      EXPECT_LE(number(cells.at(band)), 0.02) << date;
      EXPECT_GT(number(cells.at(band)), 0) << date;
      if (long_gap) {
        // Inside the long gap the band must sit exactly at its 0.02 cap, written with six
        // decimals.
        EXPECT_EQ(cells.at(band), "0.020000") << date;
      }
    }
  }
}

TEST(Season, TheSmoothedSeriesFollowsTheTruth) {
  made::Season s = disturbed();
  const auto rows = by_date(cs::season(cs::read_day_table(made::table(s)), {}));
  double total = 0;
  int count = 0;
  for (const auto& [date, cells] : rows) {
    const std::int64_t d = made::day(date);
    const double truth = made::truth(s, d);
    const double error = std::fabs(number(cells.at("smooth_gcc_90")) - truth);
    // Each day's error must stay below 0.01, while the mean over all rows, checked after the loop,
    // must stay below 0.0015.
    EXPECT_LT(error, 0.01) << date;
    total += error;
    ++count;
    // rcc rises where gcc dips; the periods gcc flags are left out of rcc's fit too.
    if (cells.at("outlierflag_gcc_mean") == "1") {
      // The rcc truth mirrors gcc at half the size around 0.45. A gcc 0.1 above the base gives an
      // expected rcc of 0.40.
      EXPECT_LT(std::fabs(number(cells.at("smooth_rcc_mean")) - (0.45 - 0.5 * (truth - s.base))),
                0.006)
          << date;
    }
  }
  EXPECT_LT(total / count, 0.0015);
}

TEST(Season, SeriesSmoothedTogetherAreSmoothedAsAlone) {
  made::Season s = disturbed();
  // The extra 3-day gap gives the series a hole in a third year.
  s.gaps.push_back({"2017-04-01", "2017-04-03"});
  const cs::DayTable days = cs::read_day_table(made::table(s));
  const cs::Region region = cs::regions_of(days)[0];
  std::vector<cs::DaySeries> series;
  std::vector<std::vector<int>> flags;
  for (const char* name : {"gcc_90", "rcc_90", "gcc_mean"}) {
    series.push_back(cs::series_of(days, region, *days.column(name)));
    flags.push_back(cs::outlier_flags(series.back(), {}));
  }
  // Because rcc_90 now carries the same flags as gcc_90, the joint smoothing may share one span
  // search between them. The results must still equal the separate fits bit for bit.
  flags[1] = flags[0];  // the same days and weights as gcc_90: one span search for both
  const std::vector<cs::Smooth> together = cs::Smooth::several(series, flags);
  for (std::size_t k = 0; k < series.size(); ++k) {
    const cs::Smooth alone(series[k], flags[k]);
    // A span must have been found, or the comparisons below would only compare empty fits.
    ASSERT_TRUE(alone.span());
    EXPECT_EQ(together[k].span(), alone.span());
    for (const std::int64_t d : region.days) {
      const auto a = alone.at(d), b = together[k].at(d);
      ASSERT_EQ(a.has_value(), b.has_value());
      if (a) {
        EXPECT_EQ(a->smooth, b->smooth);
        EXPECT_EQ(a->ci, b->ci);
      }
    }
  }
}

TEST(Season, TheTableKeepsItsCellsAndHeader) {
  made::Season s = disturbed();
  s.network = true;
  const cs::DayTable days = cs::read_day_table(made::table(s));
  const cs::DayTable out = cs::season(days, {});
  // The network file's header lines and its NA style for empty cells carry through to the output.
  EXPECT_EQ(out.header_lines, days.header_lines);
  EXPECT_TRUE(out.na);
  ASSERT_GE(out.columns.size(), days.columns.size());
  for (std::size_t c = 0; c < days.columns.size(); ++c) EXPECT_EQ(out.columns[c], days.columns[c]);
  const std::vector<std::string> added(out.columns.begin() + static_cast<long>(days.columns.size()),
                                       out.columns.end());
  // These positions fix the order of the added column blocks, and int_flag comes last.
  EXPECT_EQ(added.front(), "outlierflag_gcc_mean");
  EXPECT_EQ(added[4], "smooth_gcc_mean");
  EXPECT_EQ(added[8], "smooth_rcc_mean");
  EXPECT_EQ(added[12], "smooth_ci_gcc_mean");
  EXPECT_EQ(added[19], "smooth_ci_rcc_90");
  EXPECT_EQ(added.back(), "int_flag");
  for (std::size_t r = 0; r < days.rows.size(); ++r) {
    for (std::size_t c = 0; c < days.columns.size(); ++c)
      EXPECT_EQ(out.rows[r][c], days.rows[r][c]);
  }
  // A table that has the season's columns gets them anew, in their places.
  const cs::DayTable again = cs::season(out, {});
  EXPECT_EQ(again.columns, out.columns);
  EXPECT_EQ(again.rows, out.rows);
  // Empty cells are written as NA because the input table uses NA.
  EXPECT_NE(cs::write_day_table(out).find(",NA,"), std::string::npos);
}

TEST(Season, EachRegionIsItsOwnSeries) {
  made::Season a = disturbed();
  made::Season b = disturbed();
  // The second region differs in its rise and its seed, so its smoothing cannot match the first
  // region's by accident.
  b.rise = 140;
  b.seed = 9;
  const std::string ta = made::table(a), tb = made::table(b);
  // Two regions' tables, one after the other as chromvale-cli days writes them.
  std::string both;
  for (const auto& [name, text] : {std::pair{"east", ta}, std::pair{"west", tb}}) {
    // at starts just past the header line.
    std::size_t at = text.find('\n') + 1;
    // The header is taken only from the first table, prefixed with the region column.
    if (both.empty()) both = "region," + text.substr(0, at);
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      // Each data line keeps its newline (end - at + 1). A final line with no newline would find
      // no end and be dropped.
      both += std::string(name) + "," + text.substr(at, end - at + 1);
    }
  }
  const cs::DayTable joined = cs::season(cs::read_day_table(both), {});
  const cs::DayTable alone = cs::season(cs::read_day_table(tb), {});
  // The west rows come last, so they start at the difference in row counts.
  const std::size_t offset = joined.rows.size() - alone.rows.size();
  for (std::size_t r = 0; r < alone.rows.size(); ++r) {
    // The region cell is dropped so the rest of each row can be compared with the west table run
    // alone.
    const std::vector<std::string> tail(joined.rows[offset + r].begin() + 1,
                                        joined.rows[offset + r].end());
    EXPECT_EQ(tail, alone.rows[r]);
  }
}

TEST(Season, BadTablesAndOptionsAreRefused) {
  const struct {
    std::string text;
    cs::SeasonOptions options;
    std::string message;
  } cases[] = {
      {"day,gcc_90\n2024-01-01,0.3\n", {}, "no date column"},
      {"date,gcc_90\n2024-01-01,0.3\n2024-13-01,0.3\n",
       {},
       "row 2: date '2024-13-01' is not a date"},
      {"date,gcc_90\n2024-01-02,0.3\n2024-01-01,0.3\n",
       {},
       "row 2: date 2024-01-01 is not after 2024-01-02"},
      {"date,gcc_90\n2024-01-02,0.3\n2024-01-02,0.3\n", {}, "is not after"},
      {"date,gcc_90\n2024-01-01,0.3\n",
       {.snow_outliers = true},
       "--snow-outliers: the table has no snow_flag"},
      {"date,r_mean\n2024-01-01,30\n", {}, "no gcc or rcc column"},
      {"date,gcc_90\n2024-01-01,green\n", {}, "row 1: gcc_90 'green' is not a number"},
  };
  for (const auto& c : cases) {
    try {
      (void)cs::season(cs::read_day_table(c.text), c.options);
      // Returning without a throw fails the case. An exception of another type would escape and
      // fail the whole test.
      ADD_FAILURE() << c.text;
    } catch (const cs::SeriesError& e) {
      // Only a substring is required, so the message must contain the row, column or option it
      // names.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Season, ASeriesTooShortToFitHasFlagsButNoSmooth) {
  const cs::DayTable out = cs::season(
      cs::read_day_table("date,gcc_90\n2024-01-01,0.3\n2024-01-04,0.31\n2024-01-07,\n"), {});
  const auto rows = by_date(out);
  // An observed value still gets a "0" flag when the series is too short to fit, while an empty
  // value gets no flag.
  EXPECT_EQ(rows.at("2024-01-01").at("outlierflag_gcc_90"), "0");
  EXPECT_EQ(rows.at("2024-01-07").at("outlierflag_gcc_90"), "");
  EXPECT_EQ(rows.at("2024-01-01").at("smooth_gcc_90"), "");
  // smooth_gcc_mean exists and is empty even though the input has no gcc_mean column.
  EXPECT_EQ(rows.at("2024-01-01").at("smooth_gcc_mean"), "");
}

TEST(Season, NumbersAreWrittenWithSixDecimals) {
  EXPECT_EQ(cs::decimal_text(0.41), "0.410000");
  // A value that rounds to zero is written without a minus sign.
  EXPECT_EQ(cs::decimal_text(-0.0000001), "0.000000");
  EXPECT_EQ(cs::decimal_text(1e20), "100000000000000000000.000000");
  // The most negative double is written as a sign, 309 integer digits, a point and six decimals:
  // 317 characters.
  EXPECT_EQ(cs::decimal_text(-1.7976931348623157e308).size(), 1 + 309 + 7u);
}
