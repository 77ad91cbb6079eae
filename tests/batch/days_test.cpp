// SPDX-License-Identifier: MIT
// The day summaries' own rules, at their edges: three-day periods across the end of a
// common and of a leap year, the midday picture of two as near, a period of too few
// pictures, and a stats table read back from CSV (quoted names, CRLF) and JSON lines.
// The summaries' numbers are held to a reference of the rules by the Python tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chromvale/batch/days.h"

namespace {

using chromvale::batch::DayPicture;
using chromvale::batch::DayPictures;

using chromvale::batch::DaysOptions;
using chromvale::batch::DaysTable;

// Means are held as integers scaled by a million, so 80.5 reads back as 80'500'000 and a gcc of
// 0.46 as 460'000; g_mean and gcc grow with the row, which keeps each picture distinguishable.
DayPicture picture(std::size_t row, std::string taken, std::string file = "p.jpg") {
  DayPicture p;
  p.row = row;
  p.file = std::move(file);
  p.taken = std::move(taken);
  p.r_mean = 80'000'000;
  p.g_mean = 120'000'000 + static_cast<std::int64_t>(row);
  p.b_mean = 60'000'000;
  p.gcc = 460'000 + static_cast<std::int64_t>(row);
  p.rcc = 310'000;
  return p;
}

// Each row's date and image count.
std::vector<std::string> dates(const DaysTable& t) {
  std::vector<std::string> out;
  // Column 0 holds the period's reported date and column 3 its picture count.
  for (const auto& row : t.rows) out.push_back(row[0].text + " " + std::to_string(row[3].number));
  return out;
}

// Periods run in threes from day 1 of each year and are dated by their middle day. In 2023, days
// 361-363 are dated the 28th, and the short last period of days 364-365 is dated the 31st. In
// 2024, days 364-366 are dated the 30th. A period with no pictures, such as 1-3 January 2025,
// still appears with a count of 0.
TEST(Days, ThreeDayPeriodsEndEachYearShortAndStartAgainOnTheFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;
    std::vector<std::string> want;  // date and count of each period
  };
  const std::vector<Case> cases = {
      {"a common year: days 364-365, reported at 365",
       {"2023-12-29T12:00:00", "2023-12-31T12:00:00", "2024-01-01T12:00:00", "2024-01-03T09:00:00"},
       {"2023-12-28 1", "2023-12-31 1", "2024-01-02 2"}},
      {"a leap year: days 364-366, reported at 365",
       {"2024-12-29T12:00:00", "2024-12-31T23:59:59", "2025-01-04T00:00:00"},
       {"2024-12-30 2", "2025-01-02 0", "2025-01-05 1"}},
  };
  for (const Case& c : cases) {
    DayPictures pictures;
    for (std::size_t i = 0; i < c.taken.size(); ++i)
      pictures.rows.push_back(picture(i + 1, c.taken[i]));
    // A window of 3 is accepted; the options test shows that 2 is refused.
    const DaysTable t = chromvale::batch::days(pictures, DaysOptions{.window = 3});
    EXPECT_EQ(dates(t), c.want) << c.name;
  }
}

TEST(Days, TheMiddayPictureIsTheNearestToNoonAndTheEarlierOfTwo) {
  // The first two pictures are each 30 seconds from noon, so the earlier one, early.jpg, must win
  // even though it comes second in the list.
  DayPictures pictures;
  pictures.rows = {picture(1, "2024-06-01T12:00:30", "late.jpg"),
                   picture(2, "2024-06-01T11:59:30", "early.jpg"),
                   picture(3, "2024-06-01T08:00:00", "morning.jpg")};
  DaysTable t = chromvale::batch::days(pictures, {});
  ASSERT_EQ(t.rows.size(), 1U);
  EXPECT_EQ(t.rows[0][4].text, "early.jpg");
  // Column 5 takes its value from the chosen midday picture, and every helper picture has an
  // r_mean of 80'000'000.
  EXPECT_EQ(t.rows[0][5].number, 80'000'000);  // midday_r
  // Too few pictures: the count stays, nothing else.
  t = chromvale::batch::days(pictures, DaysOptions{.min_images = 4});
  EXPECT_EQ(t.rows[0][3].number, 3);
  for (std::size_t c = 4; c < t.rows[0].size(); ++c) {
    EXPECT_EQ(t.rows[0][c].kind, chromvale::batch::Cell::Kind::Empty) << t.columns[c].name;
  }
}

TEST(Days, TablesReadBackFromCsvAndJsonLines) {
  const std::string csv =
      "file,region,r_mean,g_mean,b_mean,gcc,rcc,taken,error\r\n"
      "\"a, \"\"b\"\"\n.jpg\",1-1,80.500000,120.000000,60.000000,0.460000,0.310000,"
      "2024-06-01T12:00:00+02:00,\r\n"
      "cut.jpg,1-1,,,,,,,the file is cut short\r\n";
  const DayPictures from_csv = chromvale::batch::read_stats_table(csv);
  ASSERT_EQ(from_csv.rows.size(), 2U);
  // The CSV has a region column, so regions is set; the JSON lines carry none, and it stays unset.
  EXPECT_TRUE(from_csv.regions);
  EXPECT_EQ(from_csv.rows[0].file, "a, \"b\"\n.jpg");
  EXPECT_EQ(from_csv.rows[0].r_mean, 80'500'000);
  // A row whose error field is filled reads as failed, even though its numbers are empty.
  EXPECT_TRUE(from_csv.rows[1].failed);
  const std::string json =
      "{\"file\":\"a.jpg\",\"indices\":{\"r_mean\":80.5,\"g_mean\":120.0,\"b_mean\":60.0,"
      "\"gcc\":0.46,\"rcc\":null},\"taken\":\"2024-06-01T12:00:00\",\"error\":null}\n"
      "{\"file\":\"cut.jpg\",\"error\":\"the file is cut short\"}\n";
  const DayPictures from_json = chromvale::batch::read_stats_table(json);
  ASSERT_EQ(from_json.rows.size(), 2U);
  EXPECT_FALSE(from_json.regions);
  EXPECT_EQ(from_json.rows[0].gcc, 460'000);
  // A JSON null index leaves the value unset rather than zero.
  EXPECT_FALSE(from_json.rows[0].rcc.has_value());
  EXPECT_TRUE(from_json.rows[1].failed);
  // A spreadsheet's "CSV UTF-8" starts with a byte-order mark, which is no part of the
  // first column's name; JSON lines may have one too.
  for (const std::string& text : {csv, json}) {
    const DayPictures marked = chromvale::batch::read_stats_table("\xEF\xBB\xBF" + text);
    ASSERT_EQ(marked.rows.size(), 2U);
    // Each format names its first file differently, so the expected name follows the text being
    // read.
    EXPECT_EQ(marked.rows[0].file, text == csv ? "a, \"b\"\n.jpg" : "a.jpg");
    EXPECT_EQ(marked.rows[0].r_mean, 80'500'000);
  }
  // A missing required column is named; row errors count data rows from 1, not counting the CSV
  // header, and quote the value that failed.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"file,taken\nx.jpg,2024-06-01T12:00:00\n", "no r_mean column"},
      {"file,r_mean,g_mean,b_mean,gcc,rcc\n", "no taken column"},
      {"name,r_mean,g_mean,b_mean,gcc,rcc,taken\n", "no file column"},
      {"{\"name\":\"x\",\"taken\":\"2024-06-01T12:00:00\"}\n", "row 1: no file"},
      {"file,r_mean,g_mean,b_mean,gcc,rcc,taken\nx,1,2,3,abc,5,2024-06-01T12:00:00\n",
       "row 1: gcc 'abc'"},
      {"{\"file\":\"x\",\"taken\":\"2024-06-01T12:00:00\"}\n", "row 1: no indices"},
  };
  for (const auto& [text, why] : bad) {
    try {
      (void)chromvale::batch::read_stats_table(text);
      ADD_FAILURE() << text;
    } catch (const chromvale::Error& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
}

TEST(Days, OptionsAndTimesOutOfRangeNameTheOptionOrTheRow) {
  // Each option is one step out of range: latitude 91, longitude -181, a 15-hour offset, a time
  // window that ends before it starts, and a minimum of zero images.
  const std::vector<std::pair<DaysOptions, std::string>> options = {
      {{.window = 2}, "--window"},
      {{.site = chromvale::batch::Site{91, 0}}, "--site"},
      {{.site = chromvale::batch::Site{0, -181}}, "--site"},
      {{.utc_offset = 15.0}, "--utc-offset"},
      {{.brightness_min = 700'000'000}, "--brightness"},
      {{.time_from = 50'000, .time_to = 40'000}, "--time-window"},
      {{.min_images = 0}, "--min-images"},
  };
  DayPictures one;
  one.rows = {picture(1, "2024-06-01T12:00:00")};
  for (const auto& [o, why] : options) {
    try {
      (void)chromvale::batch::days(one, o);
      ADD_FAILURE() << why;
    } catch (const chromvale::Error& e) {
      // Each face names the option as it spells it: --min-images, min_images.
      EXPECT_EQ(e.kind(), chromvale::ErrorKind::Usage);
      // The usage message must start with the flag as the command line spells it.
      EXPECT_EQ(std::string(e.what()).rfind(why, 0), 0U) << e.what();
      // Turns the flag into its keyword spelling, for example "--min-images" into "min_images".
      std::string keyword = why.substr(2);
      std::replace(keyword.begin(), keyword.end(), '-', '_');
      const std::string python = e.message(chromvale::OptionStyle::Keyword).english;
      // The keyword face must start with that name and a colon and must contain no "--".
      EXPECT_EQ(python.rfind(keyword + ": ", 0), 0U) << python;
      EXPECT_EQ(python.find("--"), std::string::npos) << python;
    }
  }
  // The refused times are an impossible date, hour 25, another date format, an offset without its
  // minutes, and an empty string.
  for (const char* taken :
       {"2024-02-30T12:00:00", "2024-06-01 25:00:00", "06/01/2024", "2024-06-01T12:00:00+2", ""}) {
    DayPictures bad;
    bad.rows = {picture(7, taken)};
    try {
      (void)chromvale::batch::days(bad, {});
      ADD_FAILURE() << taken;
    } catch (const chromvale::Error& e) {
      // The error names row 7, the picture's own row number, even though it is the only row and
      // sits at index 0.
      EXPECT_EQ(std::string(e.what()).rfind("row 7", 0), 0U) << e.what();
    }
  }
  // A site needs an offset from UTC for times without one.
  try {
    (void)chromvale::batch::days(one, {.site = chromvale::batch::Site{42.5, -72.2}});
    ADD_FAILURE();
  } catch (const chromvale::Error& e) {
    // The hint is given in both spellings: the flag for the command line and "utc_offset=" for the
    // keyword face.
    EXPECT_NE(std::string(e.what()).find("give --utc-offset"), std::string::npos) << e.what();
    const std::string python = e.message(chromvale::OptionStyle::Keyword).english;
    EXPECT_NE(python.find("give utc_offset="), std::string::npos) << python;
    EXPECT_EQ(python.find("--"), std::string::npos) << python;
  }
}

}  // namespace
