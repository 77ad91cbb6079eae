// SPDX-License-Identifier: MIT
// Day summaries of a stats table measured with the field's measures, in the manner of the
// PhenoCam network's one-day and three-day products: for each region (or the whole
// pictures) and each period from the first picture's to the last's, the pictures that
// pass the filters, the one nearest midday, and the means, spreads and quantiles of their
// colour means and chromatic coordinates.
//
// Periods are local days, as the pictures' taken times give them: one day each, or three
// at fixed days of the year (days 1-3, 4-6, ... of each year, its last period shorter),
// reported at the period's middle day. A picture counts when its time of day lies in the
// time window, the sum of its r_mean, g_mean and b_mean in the brightness bounds (both
// inclusive), and, given a site, the sun stands at least min_solar_elevation degrees high
// there at that time (solar.h). A period of fewer pictures than min_images keeps its
// count with every other cell empty.
//
// One implementation serves both faces: chromvale-cli days reads the table as the stats
// command wrote it (read_stats_table), the Python module hands its data frame's cells in
// the same form, and both get the same cells back. What is wrong with a table or an
// option is a chromvale::Error of kind Usage that names the row (from 1, after the header)
// in its text, or the option as its option, which each face spells its own way; the
// texts are English in both languages' places.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/batch/table.h"
#include "chromvale/error.h"

namespace chromvale::batch {

// One row of a stats table, as far as the summaries read it.
struct DayPicture {
  std::size_t row = 0;  // from 1, for messages
  std::string file;
  std::string region;  // empty when the table has no regions
  std::string taken;   // as the table gives it; empty for a failed picture
  bool failed = false;
  // The means and coordinates in millionths; empty for a row with no pixel.
  std::optional<std::int64_t> r_mean, g_mean, b_mean, gcc, rcc;
};

// A stats table's rows, with whether it has regions.
struct DayPictures {
  std::vector<DayPicture> rows;
  bool regions = false;
};

// Reads a table that stats --indices wrote: CSV with its header, or JSON lines (the
// first character tells), as a stream, keeping only the cells the summaries read; a
// byte-order mark before it is skipped. Throws chromvale::Error (Usage) for a table
// without file, taken or the field measures' columns, with a cell that is not a number
// where one belongs, or that cannot be read to its end.
DayPictures read_stats_table(std::istream& in);
DayPictures read_stats_table(std::string_view text);
// Throws chromvale::Error (Usage), as read_stats_table does, unless the columns of these
// names hold file, taken and the field measures the summaries read.
void check_stats_columns(const std::vector<std::string>& names);

struct Site {
  double latitude = 0;   // -90 .. 90, north positive
  double longitude = 0;  // -180 .. 180, east positive
};

struct DaysOptions {
  int window = 1;  // days a period: 1 or 3
  std::optional<Site> site{};
  // Hours east of UTC of the times that carry no offset of their own (needed with a site).
  std::optional<double> utc_offset{};
  double min_solar_elevation = 10;
  std::int64_t brightness_min = 100'000'000;  // millionths, of r_mean + g_mean + b_mean
  std::int64_t brightness_max = 665'000'000;
  int time_from = 0;  // seconds into the local day, both ends included
  int time_to = 86399;
  int min_images = 1;
};

// Throws chromvale::Error (Usage) naming the option that is out of range.
void check(const DaysOptions& options);

// The options as typed: "LAT,LON", "MIN,MAX" (decimal numbers) and "HH:MM:SS,HH:MM:SS";
// each throws chromvale::Error (Usage) naming the option (site, brightness, time_window).
Site parse_site(std::string_view text);
void parse_brightness(std::string_view text, DaysOptions& options);
void parse_time_window(std::string_view text, DaysOptions& options);
// "HH:MM:SS" as seconds into the day, or nothing.
std::optional<int> parse_clock(std::string_view text);

// The summaries' columns, in order: region (with regions), date, year, doy, image_count,
// midday_file, midday_r .. midday_rcc, r_mean, r_std, g_mean, g_std, b_mean, b_std,
// gcc_mean, gcc_std, gcc_50, gcc_75, gcc_90, rcc_mean .. rcc_90, max_solar_elev.
struct DayColumn {
  std::string name;
  ColumnKind kind;
};
struct DaysTable {
  std::vector<DayColumn> columns;
  std::vector<std::vector<Cell>> rows;
};

// The summaries; throws chromvale::Error (Usage) for a bad option, or a row whose taken is
// no date and time (naming the row), or that has no offset when a site needs one and none
// is given.
DaysTable days(const DayPictures& pictures, const DaysOptions& options);

// The table as CSV with its header, as every table of the program is written.
std::string days_csv(const DaysTable& table);

}  // namespace chromvale::batch
