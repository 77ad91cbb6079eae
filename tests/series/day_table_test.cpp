// SPDX-License-Identifier: MIT
// Days tables read as they stand: the network's files with their # header block, NA cells
// and -9999, ours with empty and quoted cells, CRLF line ends and a byte-order mark; each
// written back cell for cell; bad tables refused naming the row or column.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "chromvale/series/day_table.h"

namespace cs = chromvale::series;

namespace {

// Eight # lines, including bare ones, then the column names and three days: one with NA in every
// measured cell and one with -9999 for gcc_90.
const std::string kNetwork =
    "#\n"
    "# 3-day summary product time series for harvard\n"
    "#\n"
    "# Site: harvard\n"
    "# Veg Type: DB\n"
    "# ROI ID Number: 1000\n"
    "# Final Processing Date:: 2020-08-06\n"
    "#\n"
    "date,year,doy,image_count,midday_filename,gcc_90,snow_flag\n"
    "2008-04-04,2008,95,34,harvard_2008_04_04_113141.jpg,0.35984,NA\n"
    "2008-04-07,2008,98,NA,NA,NA,NA\n"
    "2008-04-10,2008,101,65,harvard_2008_04_10_120137.jpg,-9999,0\n";

}  // namespace

TEST(DayTable, TheNetworksFileWithItsHeaderAndNA) {
  const cs::DayTable t = cs::read_day_table(kNetwork);
  // Every # line is kept, the bare ones too, so the block can be written back unchanged.
  EXPECT_EQ(t.header_lines.size(), 8u);
  EXPECT_EQ(t.header_value("Site"), "harvard");
  EXPECT_EQ(t.header_value("Veg Type"), "DB");
  EXPECT_EQ(t.header_value("ROI ID Number"), "1000");
  // The line has two colons after its key, yet the key is found by its name alone.
  EXPECT_EQ(t.header_value("Final Processing Date"), "2020-08-06");
  // A key missing from the header gives an empty string.
  EXPECT_EQ(t.header_value("Lat"), "");
  ASSERT_EQ(t.header_fields().size(), 4u);  // the description line has no value
  EXPECT_EQ(t.header_fields()[2], (std::pair<std::string, std::string>{"ROI ID Number", "1000"}));
  // The flag records that the file used NA, which is then written again in empty cells.
  EXPECT_TRUE(t.na);
  ASSERT_EQ(t.rows.size(), 3u);
  // An NA cell reads as an empty string.
  EXPECT_EQ(t.rows[1][*t.column("gcc_90")], "");
  EXPECT_EQ(cs::number_at(t, 0, *t.column("gcc_90")), 0.35984);
  EXPECT_FALSE(cs::number_at(t, 1, *t.column("gcc_90")));
  EXPECT_FALSE(cs::number_at(t, 2, *t.column("gcc_90")));  // the network's no-data value
  // Written back as it was read.
  EXPECT_EQ(cs::write_day_table(t), kNetwork);
  // -9999 written with decimals is also read as no data, in a table without a header or NA.
  const cs::DayTable other = cs::read_day_table("date,gcc_90\n2024-01-01,-9999.000\n");
  EXPECT_FALSE(cs::number_at(other, 0, 1));
}

TEST(DayTable, OursWithEmptyQuotedAndCrlfCells) {
  // A byte-order mark, a quoted comma, doubled quotes, a line break inside quotes, a blank CRLF
  // line and a trailing empty cell.
  const std::string text =
      "\xEF\xBB\xBF"
      "region,date,midday_file,gcc_90\r\n"
      "\"plot, north\",2024-06-27,\"a \"\"quoted\"\"\nname.jpg\",0.412\r\n"
      "\r\n"
      "plot 2,2024-06-28,,\r\n";
  const cs::DayTable t = cs::read_day_table(text);
  EXPECT_TRUE(t.header_lines.empty());
  EXPECT_FALSE(t.na);
  ASSERT_EQ(t.columns, (std::vector<std::string>{"region", "date", "midday_file", "gcc_90"}));
  // The blank line between the two days gives no row.
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][0], "plot, north");
  EXPECT_EQ(t.rows[0][2], "a \"quoted\"\nname.jpg");
  EXPECT_EQ(t.rows[1][3], "");
  // Only the cells are compared after writing and reading again.
  EXPECT_EQ(cs::read_day_table(cs::write_day_table(t)).rows, t.rows);
}

TEST(DayTable, BadTablesNameTheRowOrColumn) {
  // Each bad text comes with a fragment its error message must contain.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "no column names"},
      {"# Site: x\n#\n", "no column names"},
      {"date,gcc_90\n2024-01-01,0.3\n2024-01-02\n", "row 2: 1 cells where there are 2"},
  };
  for (const auto& c : cases) {
    try {
      (void)cs::read_day_table(c.text);
      // Reached only when reading did not throw.
      ADD_FAILURE() << c.text;
    } catch (const cs::SeriesError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The table reads, since cells are kept as text; only number_at refuses the malformed cell.
  const cs::DayTable t = cs::read_day_table("date,gcc_90\n2024-01-01,0.3\n2024-01-02,0.3x\n");
  // Rethrowing after checking the message lets EXPECT_THROW check the type too.
  EXPECT_THROW(
      {
        try {
          (void)cs::number_at(t, 1, 1);
        } catch (const cs::SeriesError& e) {
          // Rows are counted from 1 over the data rows, after the column names.
          EXPECT_STREQ(e.what(), "row 2: gcc_90 '0.3x' is not a number");
          throw;
        }
      },
      cs::SeriesError);
}

TEST(DayTable, ColumnKindsForDataFrames) {
  const cs::DayTable t = cs::read_day_table(
      "date,year,image_count,gcc_90,midday_filename,outlierflag_gcc_90,note,doy\n"
      "2024-01-01,2024,3,0.31,a.jpg,0,x,1\n"
      "2024-01-02,2024,,0.32,b.jpg,1,,2.5\n");
  // An empty cell does not change a column's kind. The doy value 2.5 makes that column Real, and
  // dates and file names stay Text.
  const cs::ColumnKind want[] = {
      cs::ColumnKind::Text, cs::ColumnKind::Integer, cs::ColumnKind::Integer, cs::ColumnKind::Real,
      cs::ColumnKind::Text, cs::ColumnKind::Integer, cs::ColumnKind::Text,    cs::ColumnKind::Real};
  for (std::size_t c = 0; c < t.columns.size(); ++c) {
    EXPECT_EQ(cs::column_kind(t, c), want[c]) << t.columns[c];
  }
}
