// SPDX-License-Identifier: MIT
// The CSV row, the JSON line and the cells the data frames are built from must carry the
// same value for every column of one result: each is written by its sink, read back here
// on its own terms (the CSV split by RFC 4180, the JSON parsed) and compared cell by cell
// through the schema.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "chromvale/batch/sinks.h"
#include "chromvale/batch/table.h"
#include "chromvale/regions.h"

namespace {

using chromvale::batch::Cell;
using chromvale::batch::Column;
using chromvale::batch::PictureResult;
using chromvale::batch::RegionTally;
using chromvale::batch::Shown;
using chromvale::batch::Table;
using chromvale::batch::TableOptions;

// What a text sink writes for one result, through a stream in memory.
std::string sink_text(bool json, const Table& table, const PictureResult& result) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* const out = open_memstream(&buffer, &size);
  {
    const auto sink = json ? chromvale::batch::json_lines_sink(out, table, "memory")
                           : chromvale::batch::csv_sink(out, table, "memory");
    sink->add(result, 0);
    (void)sink->finish();
  }
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// Record k of a text with its line break: a JSON line, or a CSV record, whose quoted
// fields may hold line breaks of their own.
std::string record(const std::string& text, std::size_t k, bool csv) {
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (csv && text[i] == '"') quoted = !quoted;
    if (text[i] != '\n' || quoted) continue;
    if (k-- == 0) return text.substr(start, i + 1 - start);
    start = i + 1;
  }
  return {};
}

std::string csv_header(const Table& table, const PictureResult& result) {
  return record(sink_text(false, table, result), 0, true);
}
std::string csv_row(const Table& table, const PictureResult& result, std::size_t k = 0) {
  return record(sink_text(false, table, result), k + 1, true);
}
std::string json_line(const Table& table, const PictureResult& result, std::size_t k = 0) {
  return record(sink_text(true, table, result), k, false);
}

// The fields of one CSV line (RFC 4180 quoting), without its line break.
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else if (c != '\n') {
      out.back() += c;
    }
  }
  return out;
}

// The cells of the CSV's row k, by column name.
std::map<std::string, std::string> csv_cells(const Table& table, const PictureResult& result,
                                             std::size_t k) {
  const std::vector<std::string> names = table.names();
  const std::vector<std::string> fields = csv_fields(csv_row(table, result, k));
  EXPECT_EQ(fields.size(), names.size());
  std::map<std::string, std::string> cells;
  for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) cells[names[i]] = fields[i];
  return cells;
}

// A small JSON reader that flattens an object into dotted paths, as the schema names
// them ("classes.red.count"; array items as "hue_histogram[]" in order), each with its
// value as written ("12.34", "null") or, for a string, its decoded text.
class FlatJson {
 public:
  explicit FlatJson(const std::string& text) : s_(text) {
    value("");
    skip_space();
    EXPECT_EQ(at_, s_.size()) << "text after the object";
  }
  std::vector<std::pair<std::string, std::string>> items;

 private:
  void skip_space() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  bool take(char c) {
    skip_space();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  std::string string() {
    EXPECT_TRUE(take('"'));
    std::string out;
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      if (c == '\\') {
        const char e = s_[at_++];
        if (e == 'n') {
          c = '\n';
        } else if (e == 'r') {
          c = '\r';
        } else if (e == 't') {
          c = '\t';
        } else if (e == 'u') {
          c = static_cast<char>(std::stoi(s_.substr(at_, 4), nullptr, 16));
          at_ += 4;
        } else {
          c = e;
        }
      }
      out += c;
    }
    ++at_;
    return out;
  }
  void value(const std::string& path) {
    skip_space();
    if (take('{')) {
      if (take('}')) return;
      do {
        const std::string key = string();
        EXPECT_TRUE(take(':'));
        value(path.empty() ? key : path + "." + key);
      } while (take(','));
      EXPECT_TRUE(take('}'));
    } else if (take('[')) {
      if (take(']')) return;
      do {
        value(path + "[]");
      } while (take(','));
      EXPECT_TRUE(take(']'));
    } else if (s_[at_] == '"') {
      items.emplace_back(path, string());
    } else {
      const std::size_t end = s_.find_first_of(",}] ", at_);
      items.emplace_back(path, s_.substr(at_, end - at_));
      at_ = end;
    }
  }

  const std::string& s_;
  std::size_t at_ = 0;
};

// The cell as the CSV writes it.
std::string as_text(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Empty:
      return "";
    case Cell::Kind::Integer:
      return std::to_string(cell.number);
    case Cell::Kind::Hundredths: {
      const std::string cents = std::to_string(cell.number % 100);
      return std::to_string(cell.number / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
    }
    case Cell::Kind::Text:
      return cell.text;
    case Cell::Kind::Real: {
      char text[32];
      const auto written = std::to_chars(text, text + sizeof text, cell.real);
      return std::string(text, written.ptr);
    }
    case Cell::Kind::Millionths: {
      const std::int64_t magnitude = cell.number < 0 ? -cell.number : cell.number;
      const std::string fraction = std::to_string(magnitude % 1000000);
      return (cell.number < 0 ? "-" : "") + std::to_string(magnitude / 1000000) + "." +
             std::string(6 - fraction.size(), '0') + fraction;
    }
  }
  return "";
}

// Field measures with every kind of cell: negative and small millionths, an empty
// correlation and chromatic coordinates of a picture that has them.
chromvale::views::IndexValues index_values(std::int64_t pixels) {
  chromvale::views::IndexValues v;
  v.pixels = pixels;
  for (std::size_t c = 0; c < 3; ++c) {
    v.channels[c].mean = 127'500'000 + static_cast<std::int64_t>(c);
    v.channels[c].deviation = 12;  // 0.000012
    v.channels[c].quantiles = {500, 1000, 2550, 12750, 20000, 25425, 25500};
  }
  v.correlations = {-999'999, std::nullopt, 1'000'000};
  v.gcc = 430'260;
  v.rcc = 1;
  v.excess_green_mean = -5;  // -0.000005
  v.otsu = {-12, 4};
  v.canopeo = 3;
  return v;
}

PictureResult measured_result() {
  PictureResult r;
  r.file = "plots/a, \"b\"\n.png";  // a name that needs quoting in both formats
  r.width = 7;
  r.height = 3;
  r.format = "png";
  r.colour_space = "cmyk→srgb";
  r.pages = 2;
  r.transparent_count = 4;
  // 17 pixels counted: 21 less the 4 transparent ones.
  r.counts = {2, 1, 0, 3, 0, 5, 0, 1, 0, 0, 1, 4};
  r.hues.emplace().fill(0);
  (*r.hues)[0] = 1;
  (*r.hues)[123] = 5;
  (*r.hues)[359] = 7;
  r.indices = index_values(17);
  return r;
}

PictureResult failed_result() {
  PictureResult r;
  r.file = "cut.bmp";
  r.error = {"ファイルが途中で切れています", "the file is cut short"};
  r.error_kind = chromvale::ErrorKind::Truncated;
  return r;
}

// Two regions with carried fields, one of them a dotted name, as the JSON nests them.
const chromvale::regions::RegionSet& two_regions() {
  static const chromvale::regions::RegionSet set = chromvale::regions::parse_regions(
      R"({"regions": [{"id": "p1", "rect": [0, 0, 2, 2], "fields": {"plot.no": 7, "name": "a"}},
                      {"rect": [1, 1, 3, 3], "fields": {"name": "b,\"c\""}}]})",
      ".", [](const std::filesystem::path&, chromvale::regions::RasterRows&) {});
  return set;
}

PictureResult with_regions(PictureResult r) {
  if (r.failed()) return r;
  RegionTally first;
  first.counts = {1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1};
  first.pixels = 4;
  first.hues.emplace().fill(0);
  first.indices = index_values(4);
  RegionTally empty;
  empty.outside_pixels = 9;
  empty.hues.emplace().fill(0);
  r.regions = {first, empty};
  return r;
}

struct Case {
  const char* name;
  PictureResult result;
  TableOptions options;
  std::size_t row = 0;
};

class TableAgrees : public ::testing::TestWithParam<Case> {};

TEST_P(TableAgrees, CsvJsonAndCellsCarryTheSameValues) {
  const Case& c = GetParam();
  const Table table(c.options);
  ASSERT_LT(c.row, table.row_count(c.result));
  const chromvale::batch::Row at = table.row(c.result, c.row);
  const std::vector<std::string> header = csv_fields(csv_header(table, c.result));
  const std::vector<std::string> row = csv_fields(csv_row(table, c.result, c.row));
  const std::vector<Cell> cells = table.cells(at);
  ASSERT_EQ(header, table.names());
  ASSERT_EQ(row.size(), header.size());
  ASSERT_EQ(cells.size(), header.size());

  const FlatJson json(json_line(table, c.result, c.row));
  std::size_t next_json = 0;
  std::size_t cell = 0;
  for (const Column& column : table.columns()) {
    const bool shown =
        column.shown == Shown::Always || (column.shown == Shown::Measured) == !c.result.failed();
    if (column.in_table) {
      EXPECT_EQ(header[cell], column.name);
      EXPECT_EQ(row[cell], as_text(cells[cell])) << column.name;
      EXPECT_EQ(cells[cell].kind == Cell::Kind::Empty, !shown || row[cell].empty()) << column.name;
      ++cell;
    }
    if (!shown) continue;
    // The JSON holds the shown columns in the schema's order, empty cells as null.
    ASSERT_LT(next_json, json.items.size()) << column.name;
    const auto& [path, value] = json.items[next_json++];
    EXPECT_EQ(path, column.json_key.empty() ? column.json : column.json + "." + column.json_key)
        << column.name;
    const Cell expected = column.read(at);
    EXPECT_EQ(value, expected.kind == Cell::Kind::Empty ? "null" : as_text(expected))
        << column.name;
  }
  EXPECT_EQ(next_json, json.items.size()) << "JSON items the schema does not have";
}

INSTANTIATE_TEST_SUITE_P(
    Results, TableAgrees,
    ::testing::Values(
        Case{"measured_plain", measured_result(), {}},
        Case{"measured_every_column", measured_result(), {true, true, nullptr, true}},
        Case{"failed_every_column", failed_result(), {true, true, nullptr, true}},
        Case{"region", with_regions(measured_result()), {true, true, &two_regions(), true}},
        Case{"empty_region",
             with_regions(measured_result()),
             {true, false, &two_regions(), true},
             1},
        Case{"failed_region", failed_result(), {false, false, &two_regions(), true}, 1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Table, MeasuredRowHasTheWindowsPercentAndRoundedShares) {
  const Table table(TableOptions{.transparent_count = true});
  const std::vector<std::string> names = table.names();
  const std::vector<std::string> row = csv_fields(csv_row(table, measured_result()));
  std::map<std::string, std::string> by_name;
  for (std::size_t i = 0; i < names.size(); ++i) by_name[names[i]] = row[i];
  EXPECT_EQ(by_name["pixels"], "17");
  // 5 of 17: 29.41...%, truncated for the window's percent, rounded for the share.
  EXPECT_EQ(by_name["green_count"], "5");
  EXPECT_EQ(by_name["green_percent"], "29");
  EXPECT_EQ(by_name["green_share"], "29.41");
  EXPECT_EQ(by_name["none_share"], "11.76");
  EXPECT_EQ(by_name["transparent_count"], "4");
  EXPECT_EQ(by_name["error"], "");
}

// A picture whose every pixel is transparent, and left out, has no shares, as a region
// with no pixel on the picture has none: counts of 0 and empty percentages and shares.
TEST(Table, APictureOfNoPixelCountedHasNoSharesAsARegionOfNoneHasNone) {
  const Table table(TableOptions{.transparent_count = true});
  PictureResult clear = measured_result();
  clear.transparent_count = clear.width * clear.height;
  clear.counts = {};
  clear.indices.reset();
  std::map<std::string, std::string> row = csv_cells(table, clear, 0);
  EXPECT_EQ(row["pixels"], "0");
  EXPECT_EQ(row["transparent_count"], "21");
  for (const char* name : {"green", "white", "none"}) {
    EXPECT_EQ(row[std::string(name) + "_count"], "0") << name;
    EXPECT_EQ(row[std::string(name) + "_share"], "") << name;
  }
  EXPECT_EQ(row["red_percent"], "");
  EXPECT_EQ(json_line(table, clear).find("\"share\":0"), std::string::npos);
}

// Plots of one size, whose areas were computed from corners at other places, print alike:
// the area has twelve significant digits, written as the shortest text of that double.
TEST(Table, AreasOfEqualPlotsPrintAlike) {
  const Table table(TableOptions{.regions = &two_regions()});
  PictureResult result = with_regions(measured_result());
  const std::vector<std::pair<double, double>> areas = {
      {32737.379999999997, 32737.380000000026}, {0.1, 0.1 + 1e-16}, {12.0, 12.000000000004}};
  const std::vector<std::string> printed = {"32737.38", "0.1", "12"};
  for (std::size_t k = 0; k < areas.size(); ++k) {
    result.regions[0].area = areas[k].first;
    result.regions[1].area = areas[k].second;
    EXPECT_EQ(csv_cells(table, result, 0)["area"], printed[k]);
    EXPECT_EQ(csv_cells(table, result, 1)["area"], printed[k]);
  }
  result.regions[0].area = 1.2345678901234567e-9;  // square degrees of a small plot
  EXPECT_EQ(csv_cells(table, result, 0)["area"], "1.23456789012e-09");
}

TEST(Table, TheFieldMeasuresFollowTheClassColumnsWithFixedDecimals) {
  const Table table(TableOptions{.regions = &two_regions(), .indices = true});
  const std::vector<std::string> names = table.names();
  const auto at = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  ASSERT_LT(at("canopeo_share"), names.size());
  EXPECT_EQ(at("r_mean"), at("none_share") + 1);
  EXPECT_EQ(at("format"), at("canopeo_share") + 1);
  const std::vector<std::string> in_order = {
      "r_mean",       "r_std",    "r_5_qtl",  "r_10_qtl",      "r_25_qtl",   "r_50_qtl",
      "r_75_qtl",     "r_90_qtl", "r_95_qtl", "g_mean",        "g_std",      "g_5_qtl",
      "g_10_qtl",     "g_25_qtl", "g_50_qtl", "g_75_qtl",      "g_90_qtl",   "g_95_qtl",
      "b_mean",       "b_std",    "b_5_qtl",  "b_10_qtl",      "b_25_qtl",   "b_50_qtl",
      "b_75_qtl",     "b_90_qtl", "b_95_qtl", "r_g_correl",    "g_b_correl", "b_r_correl",
      "gcc",          "rcc",      "exg_mean", "exg_threshold", "exg_share",  "canopeo_count",
      "canopeo_share"};
  EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(at("r_mean")),
                                     names.begin() + static_cast<std::ptrdiff_t>(at("format"))),
            in_order);
  for (const Column& column : table.columns()) {
    const bool index = column.role == chromvale::batch::ColumnRole::Index;
    EXPECT_EQ(index, std::find(in_order.begin(), in_order.end(), column.name) != in_order.end())
        << column.name;
    if (index) {
      EXPECT_EQ(column.json, "indices." + column.name);
    }
  }
  const PictureResult result = with_regions(measured_result());
  std::map<std::string, std::string> first = csv_cells(table, result, 0);
  std::map<std::string, std::string> second = csv_cells(table, result, 1);
  EXPECT_EQ(first["r_mean"], "127.500000");
  EXPECT_EQ(first["b_std"], "0.000012");
  EXPECT_EQ(first["g_90_qtl"], "254.25");
  EXPECT_EQ(first["r_g_correl"], "-0.999999");
  EXPECT_EQ(first["g_b_correl"], "");
  EXPECT_EQ(first["b_r_correl"], "1.000000");
  EXPECT_EQ(first["gcc"], "0.430260");
  EXPECT_EQ(first["rcc"], "0.000001");
  EXPECT_EQ(first["exg_mean"], "-0.000005");
  EXPECT_EQ(first["exg_threshold"], "-12");
  EXPECT_EQ(first["exg_share"], "100.00");  // 4 of the region's 4 pixels
  EXPECT_EQ(first["canopeo_count"], "3");
  EXPECT_EQ(first["canopeo_share"], "75.00");
  // A region with no pixel on the picture has no measure at all.
  for (const std::string& name : in_order) EXPECT_EQ(second[name], "") << name;
}

TEST(Table, FailedRowKeepsOnlyTheFileAndTheReason) {
  const Table table(TableOptions{});
  EXPECT_EQ(json_line(table, failed_result()),
            "{\"file\":\"cut.bmp\",\"error\":\"the file is cut short\",\"error_kind\":"
            "\"truncated\",\"error_ja\":\"ファイルが途中で切れています\"}\n");
  const std::vector<std::string> row = csv_fields(csv_row(table, failed_result()));
  EXPECT_EQ(row.front(), "cut.bmp");
  EXPECT_EQ(row[row.size() - 2], "the file is cut short");
  EXPECT_EQ(row.back(), "truncated");
  for (std::size_t i = 1; i + 2 < row.size(); ++i) EXPECT_EQ(row[i], "") << i;
}

TEST(Table, RegionRowsCarryTheRegionAndItsFieldsAndTheirOwnShares) {
  const Table table(TableOptions{.regions = &two_regions()});
  const std::vector<std::string> names = table.names();
  ASSERT_GE(names.size(), 5U);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"file", "region", "plot.no", "name", "width"}));
  EXPECT_EQ(names[names.size() - 3], "outside_pixels");
  const PictureResult result = with_regions(measured_result());
  ASSERT_EQ(table.row_count(result), 2U);
  std::map<std::string, std::string> first = csv_cells(table, result, 0);
  std::map<std::string, std::string> second = csv_cells(table, result, 1);
  EXPECT_EQ(first["region"], "p1");
  EXPECT_EQ(first["plot.no"], "7");
  EXPECT_EQ(first["pixels"], "4");
  EXPECT_EQ(first["yellow_share"], "50.00");
  EXPECT_EQ(first["width"], "7");
  // The second region has no pixels on the picture: counts of 0, no shares.
  EXPECT_EQ(second["region"], "2");
  EXPECT_EQ(second["plot.no"], "");
  EXPECT_EQ(second["name"], "b,\"c\"");
  EXPECT_EQ(second["pixels"], "0");
  EXPECT_EQ(second["green_count"], "0");
  EXPECT_EQ(second["green_share"], "");
  EXPECT_EQ(second["green_percent"], "");
  EXPECT_EQ(second["outside_pixels"], "9");
  // The integer field is an integer column, the other text.
  for (const Column& column : table.columns()) {
    if (column.name == "plot.no") {
      EXPECT_EQ(column.kind, chromvale::batch::ColumnKind::Integer);
    }
    if (column.name == "name") {
      EXPECT_EQ(column.kind, chromvale::batch::ColumnKind::Text);
    }
  }
  // A failed picture still gives one row per region, each with the error.
  const std::string failed = record(sink_text(false, table, failed_result()), 1, true) +
                             record(sink_text(false, table, failed_result()), 2, true);
  const std::size_t line_end = failed.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  const std::vector<std::string> f1 = csv_fields(failed.substr(0, line_end + 1));
  const std::vector<std::string> f2 = csv_fields(failed.substr(line_end + 1));
  ASSERT_EQ(f1.size(), names.size());
  ASSERT_EQ(f2.size(), names.size());
  EXPECT_EQ(f1[1], "p1");
  EXPECT_EQ(f2[1], "2");
  EXPECT_EQ(f2[3], "b,\"c\"");  // carried fields are the region's, not the picture's
  EXPECT_EQ(f1[names.size() - 2], "the file is cut short");
  EXPECT_EQ(f2[names.size() - 2], "the file is cut short");
  EXPECT_EQ(f1[names.size() - 3], "");
}

}  // namespace
