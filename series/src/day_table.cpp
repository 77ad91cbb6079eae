// SPDX-License-Identifier: MIT
// The table's text read in one pass over its characters; numbers by std::from_chars, so
// that a cell reads as the same double whatever the locale.
#include "chromvale/series/day_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace chromvale::series {
namespace {

// read_day_table passes the record index, where record 0 holds the column names, and number_at
// passes row + 1, so both count data rows from 1.
std::string row_name(std::size_t row) {
  return "row " + std::to_string(row);
}

// The records of a CSV text, each a list of fields; a blank line is no record.
std::vector<std::vector<std::string>> csv_records(std::string_view text) {
  // A quote opens quoting even in the middle of a field; inside quotes, a doubled quote gives one
  // quote, and commas and line breaks are kept as text. A lone CR, a lone LF and a CRLF each end a
  // record.
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields(1);
  bool quoted = false;
  bool any = false;  // the current record has a character
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      // A line with no characters leaves any false and yields no record; a line of commas alone
      // still counts as one.
      if (any) records.push_back(std::move(fields));
      fields.assign(1, {});
      any = false;
      continue;
    }
    any = true;
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  // The last record may lack a final line break.
  if (any) records.push_back(std::move(fields));
  return records;
}

// Only spaces and tabs are trimmed; a cell of blanks alone becomes empty.
std::string_view trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A cell holding a comma, quote or line break is quoted; so is a line's first cell that
// starts with #, which would otherwise read back as a line of the header block.
bool needs_quotes(const std::string& cell, bool first) {
  return cell.find_first_of(",\"\r\n") != std::string::npos ||
         (first && !cell.empty() && cell[0] == '#');
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Names must match exactly; with duplicate names, the first one wins.
std::optional<std::size_t> DayTable::column(std::string_view name) const {
  const auto found = std::find(columns.begin(), columns.end(), name);
  if (found == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(found - columns.begin());
}

// Each stored line begins with '#', which substr(1) drops. Lines with no colon, or a colon first,
// give no field. Thus "# Site: abc" gives ("Site", "abc"), and "# Key:: v" gives ("Key", "v").
std::vector<std::pair<std::string, std::string>> DayTable::header_fields() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : header_lines) {
    const std::string_view rest = trimmed(std::string_view(line).substr(1));
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    // "Key:: value" in some of the network's files.
    const std::size_t value = rest.find_first_not_of(':', colon);
    out.emplace_back(
        std::string(trimmed(rest.substr(0, colon))),
        value == std::string_view::npos ? std::string() : std::string(trimmed(rest.substr(value))));
  }
  return out;
}

// The first field with this key wins; an absent key and an empty value both give "".
std::string DayTable::header_value(std::string_view key) const {
  for (auto& [name, value] : header_fields()) {
    if (name == key) return value;
  }
  return {};
}

DayTable read_day_table(std::string_view text) {
  // A UTF-8 byte-order mark is dropped before the header block is read.
  if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  DayTable table;
  // The header block: whole lines that start with #, before anything else.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines before the column names are skipped and not kept. A '#' counts only as the very
    // first character, so "  # x" ends the block.
    if (!trimmed(line).empty() && line[0] != '#') break;
    if (!line.empty() && line[0] == '#') table.header_lines.emplace_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  std::vector<std::vector<std::string>> records = csv_records(text);
  // Empty text, or text with nothing after the header block, has no column names.
  if (records.empty()) throw SeriesError("the table has no column names");
  table.columns = std::move(records[0]);
  for (std::string& name : table.columns) name = std::string(trimmed(name));
  table.rows.reserve(records.size() - 1);
  for (std::size_t r = 1; r < records.size(); ++r) {
    std::vector<std::string>& cells = records[r];
    // A line of blanks alone becomes one blank cell and is dropped; a row of empty cells in the
    // right number is kept.
    if (cells.size() == 1 && trimmed(cells[0]).empty()) continue;  // a line of blanks
    if (cells.size() != table.columns.size()) {
      throw SeriesError(row_name(r) + ": " + std::to_string(cells.size()) +
                        " cells where there are " + std::to_string(table.columns.size()) +
                        " column names");
    }
    for (std::string& cell : cells) {
      // NA cells are stored empty and table.na is set. On writing, every empty cell of such a
      // table becomes NA, including cells that were empty when read.
      if (cell == "NA") {
        table.na = true;
        cell.clear();
      }
    }
    table.rows.push_back(std::move(cells));
  }
  return table;
}

// Quoted cells have each quote doubled, e.g. a"b becomes "a""b"; every line ends with a bare LF.
std::string csv_line(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& cell = cells[i];
    if (!needs_quotes(cell, i == 0)) {
      out += cell;
      continue;
    }
    out += '"';
    for (const char c : cell) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

std::string write_day_table(const DayTable& table) {
  std::string out;
  // Header lines were stored without their line ends, so each gets an LF here.
  for (const std::string& line : table.header_lines) out += line + '\n';
  out += csv_line(table.columns);
  std::vector<std::string> cells;
  for (const std::vector<std::string>& row : table.rows) {
    cells = row;
    if (table.na) {
      for (std::string& cell : cells) {
        if (cell.empty()) cell = "NA";
      }
    }
    out += csv_line(cells);
  }
  return out;
}

// The cell is trimmed of spaces and tabs. from_chars must then use every remaining character, so
// "1.5x" and "+1" are not numbers. "inf" and "nan" parse but are rejected as not finite. Exactly
// -9999 reads as no value.
std::optional<double> number_at(const DayTable& table, std::size_t row, std::size_t column) {
  const std::string_view cell = trimmed(table.rows[row][column]);
  if (cell.empty()) return std::nullopt;
  double value = 0;
  const char* const end = cell.data() + cell.size();
  const auto [stop, error] = std::from_chars(cell.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value)) {
    throw SeriesError(row_name(row + 1) + ": " + table.columns[column] + " '" +
                      table.rows[row][column] + "' is not a number");
  }
  if (value == -9999) return std::nullopt;  // the network's no-data value
  return value;
}

// Known text names are Text whatever their cells hold. Any other column is Text once a non-empty
// cell fails to parse. Only the listed whole-number names and outlierflag_ columns can be Integer,
// and only when every value is whole and below 9e15. So gcc_90 is always Real, while doy holding
// 1..365 is Integer. Empty cells never decide the kind.
ColumnKind column_kind(const DayTable& table, std::size_t column) {
  const std::string& name = table.columns[column];
  constexpr std::string_view kWhole[] = {"year", "doy", "image_count", "snow_flag", "int_flag"};
  constexpr std::string_view kText[] = {"date",        "region",    "midday_filename",
                                        "midday_file", "site",      "veg_type",
                                        "roi_id",      "direction", "gcc_value"};
  if (std::find(std::begin(kText), std::end(kText), name) != std::end(kText)) {
    return ColumnKind::Text;
  }
  bool whole = std::find(std::begin(kWhole), std::end(kWhole), name) != std::end(kWhole) ||
               starts_with(name, "outlierflag_");
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    try {
      const std::optional<double> value = number_at(table, r, column);
      // Whole numbers a data frame's 64-bit integers hold exactly.
      whole = whole && (!value || (std::floor(*value) == *value && std::fabs(*value) < 9.0e15));
    } catch (const SeriesError&) {
      return ColumnKind::Text;
    }
  }
  return whole ? ColumnKind::Integer : ColumnKind::Real;
}

}  // namespace chromvale::series
