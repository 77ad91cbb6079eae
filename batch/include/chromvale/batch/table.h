// SPDX-License-Identifier: MIT
// The rows of the stats table. One row per picture, or with regions one per picture and
// region: the region's id and carried
// fields, the picture's size, then for each class the count, the window's integer
// percentage and the share with two decimals (of the region's pixels, with regions), then
// the pixels in no class (the pixels counted leave out those the file says hold no
// data, which nodata_pixels counts after pixels), then (on request) the field's measures of the
// same pixels (each channel's mean, spread and quantiles, the channels' correlations, the chromatic
// coordinates, excess green and Canopeo's cover), then what the file is (format, colour
// space, pages, when it was taken), then (on request) the transparent pixels left out and
// the hue histogram, then a region's pixels off the picture, then the error that stopped
// the picture, if any.
//
// The columns are defined once, as a list of descriptors (name, type, role, place in JSON,
// how to read the cell from a result); every output (the sinks: CSV, JSON lines, the
// report, the features written back, the Python module's data frames) follows that list,
// so they cannot disagree on a column, and a new column is one more descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chromvale/class_counts.h"
#include "chromvale/error.h"
#include "chromvale/indices.h"
#include "chromvale/message.h"
#include "chromvale/pixel_rows.h"
#include "chromvale/regions.h"

namespace chromvale::batch {

// What one region of a picture holds: the counts of its pixels on the picture.
struct RegionTally {
  views::ClassCounts counts{};
  std::optional<views::HueHistogram> hues;  // when the histogram was asked for
  // The field's measures of the counted pixels, when asked for and there are any.
  std::optional<views::IndexValues> indices;
  std::int64_t pixels = 0;             // on the picture, transparent and nodata ones included
  std::int64_t transparent_count = 0;  // left out with skip_transparent
  std::int64_t nodata_pixels = 0;      // left out: the file says they hold no data
  std::int64_t outside_pixels = 0;     // the region's pixels off the picture
  // The region's area in the units of the coordinates it was measured in: the picture's
  // CRS for map coordinates placed on a georeferenced picture, else pixels.
  double area = 0;

  [[nodiscard]] std::int64_t counted() const { return pixels - transparent_count - nodata_pixels; }
};

// Two small copies of a picture as a viewer shows it, made in the pass that counts it: the
// picture, and a view's rendering of it, each pixel the rounded average of a block of the
// picture's pixels, with the regions' outlines and ids drawn over both when there are
// regions.
struct Previews {
  Image24 picture;
  Image24 view;
};

struct PictureResult {
  std::string file;
  int width = 0;  // as a viewer shows the picture, after its orientation
  int height = 0;
  std::string format;        // "bmp", "jpeg", "png", "tiff", "webp", "heif", "gif"
  std::string colour_space;  // what the pixels were before they became 8-bit sRGB
  int pages = 0;             // in the file; the first page is measured
  std::string taken;         // EXIF DateTimeOriginal in ISO 8601, or empty
  // Pixels left out because their alpha is 0 (only with MeasureOptions::skip_transparent).
  std::int64_t transparent_count = 0;
  // Pixels left out because the file says they hold no data (a nodata value in every band,
  // NaN, the mask band), whatever the options: they are in no count and no measure.
  std::int64_t nodata_pixels = 0;
  // The picture has 8-bit levels to count classes of (pictures::Info::has_colour): false for
  // a many-band picture without bands named R, G and B, whose class cells are empty.
  bool has_colour = true;
  views::ClassCounts counts{};
  std::optional<views::HueHistogram> hues;  // when the histogram was asked for
  int hue_row_step = 1;  // hues are of every this many rows (see MeasureOptions::hue_rows)
  // The field's measures of the counted pixels, when asked for and there are any.
  std::optional<views::IndexValues> indices;
  // With regions: one for each region of the set, in its order (none for a failed picture).
  std::vector<RegionTally> regions;
  // On request (MeasureOptions::preview_side), for a measured picture; shared, so that
  // results stay cheap to copy.
  std::shared_ptr<const Previews> previews;
  Message error;                              // empty when the picture was measured
  ErrorKind error_kind = ErrorKind::Corrupt;  // what kind of failure error is

  [[nodiscard]] bool failed() const { return !error.english.empty() || !error.japanese.empty(); }
  // The pixels counted: all of them but the transparent and nodata ones left out.
  [[nodiscard]] std::int64_t pixels() const {
    return std::int64_t{width} * height - transparent_count - nodata_pixels;
  }
};

// Which columns a table has besides the ones every table has.
struct TableOptions {
  bool histogram = false;          // the 360 columns hue_0 .. hue_359
  bool transparent_count = false;  // the column transparent_count (stats --skip-transparent)
  // One row per region: the columns region, the carried fields and outside_pixels. The set
  // must outlive the table.
  const regions::RegionSet* regions = nullptr;
  bool indices = false;  // the field's measures, r_mean .. canopeo_share (stats --indices)
};

// One row of the table: a picture, or one region of it.
struct Row {
  const PictureResult& picture;
  const RegionTally* tally = nullptr;  // with regions, for a measured picture
  std::size_t region = 0;              // with regions: the region's place in the set

  [[nodiscard]] const views::ClassCounts& counts() const {
    return tally ? tally->counts : picture.counts;
  }
  // The pixels the counts are of.
  [[nodiscard]] std::int64_t pixels() const { return tally ? tally->counted() : picture.pixels(); }
  [[nodiscard]] const std::optional<views::HueHistogram>& hues() const {
    return tally ? tally->hues : picture.hues;
  }
  [[nodiscard]] std::int64_t transparent_count() const {
    return tally ? tally->transparent_count : picture.transparent_count;
  }
  [[nodiscard]] std::int64_t nodata_pixels() const {
    return tally ? tally->nodata_pixels : picture.nodata_pixels;
  }
  [[nodiscard]] const std::optional<views::IndexValues>& indices() const {
    return tally ? tally->indices : picture.indices;
  }
};

// One cell of a row: nothing (the numbers of a failed picture), a whole number, a share
// or quantile held as whole hundredths (1234 is 12.34), a mean or ratio held as whole
// millionths (-1234567 is -1.234567), text, or a real number (an area), written as the
// shortest text that reads back as the same double.
struct Cell {
  enum class Kind { Empty, Integer, Hundredths, Text, Real, Millionths };
  Kind kind = Kind::Empty;
  std::int64_t number = 0;
  std::string text;
  double real = 0;

  // A share as a double: correctly rounded, so it is the double that its text ("12.34")
  // reads as.
  [[nodiscard]] double share() const { return static_cast<double>(number) / 100.0; }
  // A millionths cell as a double, the same way.
  [[nodiscard]] double millionths() const { return static_cast<double>(number) / 1e6; }
};

// What a column holds, whatever a row's cell: its type in a data frame.
enum class ColumnKind { Integer, Hundredths, Text, Real, Millionths };

// What a column is for, so that an output picks its columns by what they mean rather than
// by their names or places.
enum class ColumnRole {
  File,         // the picture's file
  Id,           // the region's id
  Field,        // a field the region carries from its source
  Repair,       // made_valid: the regions reader's mark of repaired geometries
  Size,         // the picture's width and height
  Pixels,       // the pixels counted
  Nodata,       // the pixels left out as the file's nodata
  Area,         // the region's area
  Count,        // a class's pixels, or those in no class
  Percent,      // the window's integer percentage of a class
  Share,        // a class's share with two decimals
  About,        // what the file is: format, colour space, pages, when it was taken
  Transparent,  // the transparent pixels left out
  Histogram,    // one bin of the hue histogram
  Index,        // one of the field's measures (stats --indices)
  Outside,      // a region's pixels off the picture
  Error,        // why the picture could not be measured
};

// The role's name, as the Python module gives it: "file", "id", "field", ...
std::string_view role_name(ColumnRole role);

// The rows that carry a column's value.
enum class Shown {
  Always,    // every row (the file, the error)
  Measured,  // rows of measured pictures; a failed picture's cell is empty (CSV, data
             // frames) or left out (JSON)
  Failed,    // only rows of failed pictures (the Japanese error, in JSON)
};

// One column of the table. Its place in the JSON object is a dotted path: "width",
// "classes.red.count", and "hue_histogram[]" for the items of an array; json_key, when
// set, is the last key as it stands (a carried field's name may hold a dot).
struct Column {
  std::string name;  // in the CSV header and the data frames
  ColumnKind kind;
  ColumnRole role;
  std::string json;
  Shown shown = Shown::Measured;
  bool in_table = true;  // false: in JSON only
  std::function<Cell(const Row&)> read;
  std::string json_key{};
};

// count * 100 / pixels rounded half up to whole hundredths; 0 for a picture of no pixels.
std::int64_t share_hundredths(std::int64_t count, std::int64_t pixels);

// The name a carried field takes beside columns already named: "field_" before its name
// while it meets one of them, compared without regard to ASCII case, as OGR's formats and
// pandas' users compare them. The table names its carried fields so, and so do the
// features written back and the Python module's GeoDataFrames, so that all three agree.
std::string free_field_name(std::string name, const std::vector<std::string>& taken);

// The table's columns for the options, in order: the one definition that every output
// follows.
class Table {
 public:
  explicit Table(const TableOptions& options);

  [[nodiscard]] const std::vector<Column>& columns() const { return columns_; }
  // The names of the CSV's columns (and the data frames'), in order.
  [[nodiscard]] std::vector<std::string> names() const;

  // How many rows a result makes: one, or with regions one per region (a failed picture's
  // rows carry its error).
  [[nodiscard]] std::size_t row_count(const PictureResult& result) const;
  // Row k (0 <= k < row_count) of a result.
  [[nodiscard]] Row row(const PictureResult& result, std::size_t k = 0) const;

  // One cell for each of names(): empty where the row does not show the column.
  [[nodiscard]] std::vector<Cell> cells(const Row& row) const;
  // Whether the row shows the column (Column::shown), and the column's cell for the row:
  // empty where the row does not show it.
  [[nodiscard]] static bool shows(const Column& column, const Row& row);
  [[nodiscard]] static Cell cell(const Column& column, const Row& row);

 private:
  std::vector<Column> columns_;
  const regions::RegionSet* regions_ = nullptr;
};

}  // namespace chromvale::batch
