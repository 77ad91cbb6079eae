// SPDX-License-Identifier: MIT
// The rows of the stats table, as CSV with a header row or as JSON lines. One row per
// picture: its size, then for each class the count, the window's integer percentage and
// the share with two decimals, then the pixels in no class, then what the file is (format,
// colour space, pages), then (on request) the transparent pixels left out and the hue
// histogram, then the error that stopped the picture, if any.
//
// The columns and the cells of a row are defined once, here, as values; the CSV writer
// and every other consumer of the table (the Python module's data frames) format those,
// so they cannot disagree on a column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chromvale/class_counts.h"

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
  std::string error_japanese;               // empty when the picture was measured
  std::string error_english;

  [[nodiscard]] bool failed() const { return !error_english.empty() || !error_japanese.empty(); }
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

// count * 100 / pixels rounded half up to whole hundredths; 0 for a picture of no pixels.
std::int64_t share_hundredths(std::int64_t count, std::int64_t pixels);
// The same as text with two decimals ("12.34"); "0.00" for a picture of no pixels.
std::string share_text(std::int64_t count, std::int64_t pixels);

std::vector<std::string> column_names(const TableOptions& options);
// One cell for each of column_names(options), in that order.
std::vector<Cell> row_cells(const PictureResult& result, const TableOptions& options);

std::string csv_header(const TableOptions& options);
std::string csv_row(const PictureResult& result, const TableOptions& options);
std::string json_line(const PictureResult& result, const TableOptions& options);

}  // namespace chromvale::batch
