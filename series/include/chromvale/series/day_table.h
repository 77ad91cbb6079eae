// SPDX-License-Identifier: MIT
// A days table as text: ours (chromvale-cli days, one row per region and period) or a
// PhenoCam network 1-day or 3-day product file, whose "# Key: value" header block stands
// above the column names and whose empty cells read NA. The cells are kept as they stand,
// so that a table written back keeps every column and value it was read with; numbers are
// read from them on demand.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chromvale::series {

// What is wrong with a table or an option: the message names the row (from 1, after the
// column names), the column or the option.
class SeriesError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct DayTable {
  // The lines of the header block, each as it stands without its line end ("# Site: x").
  std::vector<std::string> header_lines;
  std::vector<std::string> columns;
  // Every row as wide as columns; "" for an empty or NA cell.
  std::vector<std::vector<std::string>> rows;
  // The table writes NA in its empty cells, as the network's files do.
  bool na = false;

  std::optional<std::size_t> column(std::string_view name) const;
  // The value of "# KEY: value" in the header block, without surrounding blanks; "" when
  // the block has no such line.
  std::string header_value(std::string_view key) const;
  // Every "# KEY: value" line of the header block as (KEY, value), in order.
  std::vector<std::pair<std::string, std::string>> header_fields() const;
};

// Reads CSV by RFC 4180 (quoted cells may hold commas, quotes and line breaks), LF or CRLF
// line ends, a UTF-8 byte-order mark ignored, blank lines skipped; the lines that start
// with # before the column names are the header block. Throws SeriesError for a text with
// no column names or a row of another width than they, naming the row.
DayTable read_day_table(std::string_view text);

// The table as CSV: the header block, the column names, the rows, NA in empty cells when
// the table asks for it.
std::string write_day_table(const DayTable& table);

// One CSV line of cells (with its line end), each quoted where it holds a comma, quote or
// line break, and the first where it starts with #.
std::string csv_line(const std::vector<std::string>& cells);

// A cell's number: nothing for an empty cell or the network's no-data value -9999; throws
// SeriesError (naming the row, from 1, and the column) for a cell that is no finite
// decimal number.
std::optional<double> number_at(const DayTable& table, std::size_t row, std::size_t column);

// What a column holds, for a data frame's types: Integer for the columns the network
// writes as whole numbers (year, doy, image_count, snow_flag, int_flag, outlierflag_*),
// Text for date, region, midday_filename, midday_file and the transition tables' site,
// veg_type, roi_id, direction and gcc_value, and for any column with a cell
// that is not a number, Real otherwise.
enum class ColumnKind { Text, Integer, Real };
ColumnKind column_kind(const DayTable& table, std::size_t column);

}  // namespace chromvale::series
