// SPDX-License-Identifier: MIT
// The rows of the stats table, as CSV with a header row or as JSON lines. One row per
// picture: its size, then for each class the count, the window's integer percentage and
// the share with two decimals, then the pixels in no class, then what the file is (format,
// colour space, pages), then (on request) the transparent pixels left out and the hue
// histogram, then the error that stopped the picture, if any.
//
// The columns are defined once, as a list of descriptors (name, type, place in JSON, how
// to read the cell from a result); the CSV writer, the JSON writer and the Python
// module's data frames all follow that list, so they cannot disagree on a column, and a
// new column is one more descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chromvale/class_counts.h"
#include "chromvale/message.h"

namespace chromvale::batch {

struct PictureResult {
  std::string file;
  int width = 0;  // as a viewer shows the picture, after its orientation
  int height = 0;
  std::string format;        // "bmp", "jpeg", "png", "tiff", "webp", "heif", "gif"
  std::string colour_space;  // what the pixels were before they became 8-bit sRGB
  int pages = 0;             // in the file; the first page is measured
  // Pixels left out because their alpha is 0 (only with MeasureOptions::skip_transparent).
  std::int64_t transparent_count = 0;
  views::ClassCounts counts{};
  std::optional<views::HueHistogram> hues;  // when the histogram was asked for
  Message error;                            // empty when the picture was measured

  [[nodiscard]] bool failed() const { return !error.english.empty() || !error.japanese.empty(); }
  // The pixels counted: all of them but the transparent ones left out.
  [[nodiscard]] std::int64_t pixels() const {
    return std::int64_t{width} * height - transparent_count;
  }
};

// Which columns a table has besides the ones every table has.
struct TableOptions {
  bool histogram = false;          // the 360 columns hue_0 .. hue_359
  bool transparent_count = false;  // the column transparent_count (stats --skip-transparent)
};

// One cell of a row: nothing (the numbers of a failed picture), a whole number, a share
// held as whole hundredths (1234 is 12.34), or text.
struct Cell {
  enum class Kind { Empty, Integer, Hundredths, Text };
  Kind kind = Kind::Empty;
  std::int64_t number = 0;
  std::string text;
};

// What a column holds, whatever a row's cell: its type in a data frame.
enum class ColumnKind { Integer, Hundredths, Text };

// The rows that carry a column's value.
enum class Shown {
  Always,    // every row (the file, the error)
  Measured,  // rows of measured pictures; a failed picture's cell is empty (CSV, data
             // frames) or left out (JSON)
  Failed,    // only rows of failed pictures (the Japanese error, in JSON)
};

// One column of the table. Its place in the JSON object is a dotted path: "width",
// "classes.red.count", and "hue_histogram[]" for the items of an array.
struct Column {
  std::string name;  // in the CSV header and the data frames
  ColumnKind kind;
  std::string json;
  Shown shown = Shown::Measured;
  bool in_table = true;  // false: in JSON only
  std::function<Cell(const PictureResult&)> read;
};

// count * 100 / pixels rounded half up to whole hundredths; 0 for a picture of no pixels.
std::int64_t share_hundredths(std::int64_t count, std::int64_t pixels);
// The same as text with two decimals ("12.34"); "0.00" for a picture of no pixels.
std::string share_text(std::int64_t count, std::int64_t pixels);

// The table's columns for the options, in order: the one definition that the CSV writer,
// the JSON writer and the Python module's data frames all follow.
class Table {
 public:
  explicit Table(const TableOptions& options);

  [[nodiscard]] const std::vector<Column>& columns() const { return columns_; }
  // The names of the CSV's columns (and the data frames'), in order.
  [[nodiscard]] std::vector<std::string> names() const;
  // One cell for each of names(): empty where the row does not show the column.
  [[nodiscard]] std::vector<Cell> cells(const PictureResult& result) const;

  [[nodiscard]] std::string csv_header() const;
  [[nodiscard]] std::string csv_row(const PictureResult& result) const;
  [[nodiscard]] std::string json_line(const PictureResult& result) const;

 private:
  std::vector<Column> columns_;
};

}  // namespace chromvale::batch
