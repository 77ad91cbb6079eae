// SPDX-License-Identifier: MIT
#include "chromvale/batch/table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "chromvale/batch/views_by_name.h"
#include "chromvale/colour.h"
#include "chromvale/views.h"

namespace chromvale::batch {
namespace {

// An integer cell keeps its value in the number slot and an empty text.
Cell integer(std::int64_t v) {
  return {Cell::Kind::Integer, v, {}};
}
Cell text(std::string_view s) {
  return {Cell::Kind::Text, 0, std::string(s)};
}
// An empty string becomes an empty cell, not a text cell that holds nothing.
Cell text_or_empty(std::string_view s) {
  return s.empty() ? Cell{} : text(s);
}

// The eleven classes in table order: the ten hue classes, then white.
constexpr int kClasses[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, colour::kWhiteClass};

// A share or percentage cell: empty for a row of no pixels counted (a region off the
// picture, a picture whose every pixel is transparent and left out, or holds no data),
// since a share of nothing is no number, and for a picture without 8-bit levels.
bool no_share(const Row& r) {
  return !r.picture.has_colour || r.pixels() == 0;
}

// The class counts of a picture without 8-bit levels are empty, not 0.
Cell count_cell(const Row& r, std::size_t slot) {
  if (!r.picture.has_colour) return Cell{};
  return integer(r.counts()[slot]);
}

Cell field_cell(const regions::FieldValue& value) {
  using K = regions::FieldValue::Kind;
  switch (value.kind) {
    case K::Missing:
      return {};
    // An integer field arrives as text and is parsed: the parse must consume the whole text, so
    // "12" becomes the integer 12, while "+5" or "12a" stay text cells.
    case K::Integer: {
      std::int64_t v = 0;
      const char* const end = value.text.data() + value.text.size();
      if (std::from_chars(value.text.data(), end, v).ptr == end) return integer(v);
      return text(value.text);
    }
    case K::Text:
    case K::Number:
    case K::Boolean:
      return text(value.text);
  }
  // Reached only if the kind matches no case above; the cell is then empty.
  return {};
}

// An area to twelve significant digits: the areas of plots of one size, computed from
// corners at other places, differ in their last bits (32737.379999999997 and
// 32737.380000000026), and print alike so; no plot is measured to a part in a trillion.
double significant_area(double area) {
  // Zero, infinities and NaN are returned as they are, without the text round trip.
  if (!std::isfinite(area) || area == 0) return area;
  // Forty characters hold any %.12g rendering of a double; printing to twelve significant digits
  // and reading back makes nearly equal areas the same double.
  char text[40];
  std::snprintf(text, sizeof text, "%.12g", area);
  return std::strtod(text, nullptr);
}

Cell fixed(Cell::Kind kind, std::int64_t number) {
  return {kind, number, {}};
}
Cell fixed_or_empty(Cell::Kind kind, const std::optional<std::int64_t>& number) {
  return number ? fixed(kind, *number) : Cell{};
}

// A column of the field's measures: empty where the row has no pixel (or no value).
template <class Read>
Column index_column(const std::string& name, ColumnKind kind, Read read) {
  // Every index column is read through the row's optional index values, so its reader never runs
  // on a row that has none; only the reader's lambda differs from column to column.
  return {name,
          kind,
          ColumnRole::Index,
          "indices." + name,
          Shown::Measured,
          true,
          [read](const Row& r) {
            const std::optional<views::IndexValues>& v = r.indices();
            return v ? read(*v) : Cell{};
          }};
}

// The field's measures, after the class columns: each channel's mean, spread and
// quantiles, the channels' correlations, the chromatic coordinates, excess green (its
// mean, Otsu's threshold and the share above) and Canopeo's count and share.
void add_index_columns(std::vector<Column>& c) {
  using K = ColumnKind;
  using V = views::IndexValues;
  constexpr std::array<const char*, 3> kChannels = {"r", "g", "b"};
  // Per channel the columns go mean, spread, then one per entry of views::kQuantilePercents, named
  // as channel, percent and "_qtl", all captured by position so each reader picks its own channel
  // and quantile.
  for (std::size_t ch = 0; ch < kChannels.size(); ++ch) {
    const std::string channel = kChannels[ch];
    c.push_back(index_column(channel + "_mean", K::Millionths, [ch](const V& v) {
      return fixed(Cell::Kind::Millionths, v.channels[ch].mean);
    }));
    c.push_back(index_column(channel + "_std", K::Millionths, [ch](const V& v) {
      return fixed(Cell::Kind::Millionths, v.channels[ch].deviation);
    }));
    for (std::size_t q = 0; q < views::kQuantilePercents.size(); ++q) {
      const std::string name = channel + "_" + std::to_string(views::kQuantilePercents[q]) + "_qtl";
      c.push_back(index_column(name, K::Hundredths, [ch, q](const V& v) {
        return fixed(Cell::Kind::Hundredths, v.channels[ch].quantiles[q]);
      }));
    }
  }
  // The pair at position k reads correlations[k], so this order must match the order in which the
  // index values store them; a correlation that has no value gives an empty cell.
  constexpr std::array<const char*, 3> kPairs = {"r_g_correl", "g_b_correl", "b_r_correl"};
  for (std::size_t k = 0; k < kPairs.size(); ++k) {
    c.push_back(index_column(kPairs[k], K::Millionths, [k](const V& v) {
      return fixed_or_empty(Cell::Kind::Millionths, v.correlations[k]);
    }));
  }
  c.push_back(index_column("gcc", K::Millionths, [](const V& v) {
    return fixed_or_empty(Cell::Kind::Millionths, v.gcc);
  }));
  c.push_back(index_column("rcc", K::Millionths, [](const V& v) {
    return fixed_or_empty(Cell::Kind::Millionths, v.rcc);
  }));
  c.push_back(index_column("exg_mean", K::Millionths, [](const V& v) {
    return fixed(Cell::Kind::Millionths, v.excess_green_mean);
  }));
  c.push_back(index_column("exg_threshold", K::Integer,
                           [](const V& v) { return integer(v.otsu.threshold); }));
  c.push_back(index_column("exg_share", K::Hundredths, [](const V& v) {
    return fixed(Cell::Kind::Hundredths, share_hundredths(v.otsu.above, v.pixels));
  }));
  c.push_back(
      index_column("canopeo_count", K::Integer, [](const V& v) { return integer(v.canopeo); }));
  c.push_back(index_column("canopeo_share", K::Hundredths, [](const V& v) {
    return fixed(Cell::Kind::Hundredths, share_hundredths(v.canopeo, v.pixels));
  }));
}

// A field whose every value is a whole number (or missing) is a column of integers.
ColumnKind field_kind(const regions::RegionSet& set, std::size_t f) {
  // A single region whose value is text, a number or a boolean, or whose integer text does not
  // parse, makes the whole column text; a set with no regions gives an integer column.
  for (std::size_t i = 0; i < set.size(); ++i) {
    const regions::FieldValue& v = set.region(i).fields[f];
    if (v.kind != regions::FieldValue::Kind::Integer &&
        v.kind != regions::FieldValue::Kind::Missing)
      return ColumnKind::Text;
    if (field_cell(v).kind == Cell::Kind::Text) return ColumnKind::Text;
  }
  return ColumnKind::Integer;
}

// The region's id, and each carried field as a column of its own, named so that no two
// columns share a name.
void add_region_columns(std::vector<Column>& c, const regions::RegionSet& set,
                        std::vector<std::string> taken) {
  using K = ColumnKind;
  // The region column is added to c, after the file column, so the region's id comes second in the
  // table.
  c.push_back({"region", K::Text, ColumnRole::Id, "region", Shown::Always, true,
               [&set](const Row& r) { return text(set.region(r.region).id); }});
  // The names of the columns already in c (file and region) join the names passed in from the
  // rest, so field names avoid both.
  for (const Column& column : c) taken.push_back(column.name);
  const std::vector<std::string>& fields = set.field_names();
  for (std::size_t f = 0; f < fields.size(); ++f) {
    std::string name = free_field_name(fields[f], taken);
    taken.push_back(name);
    // Only the last field takes the repair role, and only when the set marks repairs.
    const bool repair = set.marks_repairs() && f + 1 == fields.size();
    // The field's own name is kept as the last member, while the column may carry a prefixed name.
    c.push_back({std::move(name), field_kind(set, f),
                 repair ? ColumnRole::Repair : ColumnRole::Field, "fields", Shown::Always, true,
                 [&set, f](const Row& r) { return field_cell(set.region(r.region).fields[f]); },
                 fields[f]});
  }
}

// The file column and any region columns go into c, everything else into rest, which is appended
// at the end; rest is built first so that field names can be chosen to avoid every later column's
// name.
std::vector<Column> define_columns(const TableOptions& options) {
  using K = ColumnKind;
  std::vector<Column> c;
  c.push_back({"file", K::Text, ColumnRole::File, "file", Shown::Always, true,
               [](const Row& r) { return text(r.picture.file); }});
  std::vector<Column> rest;
  rest.push_back({"width", K::Integer, ColumnRole::Size, "width", Shown::Measured, true,
                  [](const Row& r) { return integer(r.picture.width); }});
  rest.push_back({"height", K::Integer, ColumnRole::Size, "height", Shown::Measured, true,
                  [](const Row& r) { return integer(r.picture.height); }});
  rest.push_back({"pixels", K::Integer, ColumnRole::Pixels, "pixels", Shown::Measured, true,
                  [](const Row& r) { return integer(r.pixels()); }});
  rest.push_back({"nodata_pixels", K::Integer, ColumnRole::Nodata, "nodata_pixels", Shown::Measured,
                  true, [](const Row& r) { return integer(r.nodata_pixels()); }});
  if (options.regions != nullptr) {
    rest.push_back(
        {"area", K::Real, ColumnRole::Area, "area", Shown::Measured, true, [](const Row& r) {
           // A row without a tally, where the picture has no tally for that region, gets an empty
           // area cell.
           return r.tally ? Cell{Cell::Kind::Real, 0, {}, significant_area(r.tally->area)} : Cell{};
         }});
  }
  // Each of the eleven classes gets three columns, count, percent and share, in that order; the
  // class number itself is the slot in the row's counts.
  for (const int k : kClasses) {
    const auto slot = static_cast<std::size_t>(k);
    const std::string column(class_view(k).column);
    const std::string json = "classes." + std::string(class_view(k).name) + ".";
    rest.push_back({column + "_count", K::Integer, ColumnRole::Count, json + "count",
                    Shown::Measured, true, [slot](const Row& r) { return count_cell(r, slot); }});
    rest.push_back({column + "_percent", K::Integer, ColumnRole::Percent, json + "percent",
                    Shown::Measured, true, [slot](const Row& r) {
                      if (no_share(r)) return Cell{};
                      return integer(views::occupancy_percent(r.counts()[slot], r.pixels()));
                    }});
    rest.push_back(
        {column + "_share", K::Hundredths, ColumnRole::Share, json + "share", Shown::Measured, true,
         [slot](const Row& r) {
           if (no_share(r)) return Cell{};
           return Cell{Cell::Kind::Hundredths, share_hundredths(r.counts()[slot], r.pixels()), {}};
         }});
  }
  // The unclassed pixels use the kNoClass slot and get a count and a share, with no percent
  // column.
  rest.push_back({"none_count", K::Integer, ColumnRole::Count, "none.count", Shown::Measured, true,
                  [](const Row& r) { return count_cell(r, views::kNoClass); }});
  rest.push_back({"none_share", K::Hundredths, ColumnRole::Share, "none.share", Shown::Measured,
                  true, [](const Row& r) {
                    if (no_share(r)) return Cell{};
                    return Cell{Cell::Kind::Hundredths,
                                share_hundredths(r.counts()[views::kNoClass], r.pixels()),
                                {}};
                  }});
  if (options.indices) add_index_columns(rest);
  rest.push_back({"format", K::Text, ColumnRole::About, "format", Shown::Measured, true,
                  [](const Row& r) { return text(r.picture.format); }});
  rest.push_back({"colour_space", K::Text, ColumnRole::About, "colour_space", Shown::Measured, true,
                  [](const Row& r) { return text(r.picture.colour_space); }});
  rest.push_back({"pages", K::Integer, ColumnRole::About, "pages", Shown::Measured, true,
                  [](const Row& r) { return integer(r.picture.pages); }});
  rest.push_back({"taken", K::Text, ColumnRole::About, "taken", Shown::Measured, true,
                  [](const Row& r) { return text_or_empty(r.picture.taken); }});
  if (options.transparent_count) {
    rest.push_back({"transparent_count", K::Integer, ColumnRole::Transparent, "transparent_count",
                    Shown::Measured, true,
                    [](const Row& r) { return integer(r.transparent_count()); }});
  }
  if (options.histogram) {
    for (int h = 0; h < views::kHueBins; ++h) {
      const auto bin = static_cast<std::size_t>(h);
      rest.push_back({"hue_" + std::to_string(h), K::Integer, ColumnRole::Histogram,
                      "hue_histogram[]", Shown::Measured, true,
                      [bin](const Row& r) { return integer(r.hues() ? (*r.hues())[bin] : 0); }});
    }
  }
  if (options.regions != nullptr) {
    rest.push_back({"outside_pixels", K::Integer, ColumnRole::Outside, "outside_pixels",
                    Shown::Measured, true,
                    [](const Row& r) { return integer(r.tally ? r.tally->outside_pixels : 0); }});
  }
  // The English error is shown on every row, empty when there is none; the kind and the Japanese
  // text appear only on failed rows, and error_ja is kept out of names() and cells() by its false
  // table flag.
  rest.push_back({"error", K::Text, ColumnRole::Error, "error", Shown::Always, true,
                  [](const Row& r) { return text_or_empty(r.picture.error.english); }});
  rest.push_back({"error_kind", K::Text, ColumnRole::Error, "error_kind", Shown::Failed, true,
                  [](const Row& r) { return text(kind_name(r.picture.error_kind)); }});
  rest.push_back({"error_ja", K::Text, ColumnRole::Error, "error_ja", Shown::Failed, false,
                  [](const Row& r) { return text(r.picture.error.japanese); }});
  if (options.regions != nullptr) {
    std::vector<std::string> names;
    for (const Column& column : rest) names.push_back(column.name);
    add_region_columns(c, *options.regions, names);
  }
  for (Column& column : rest) c.push_back(std::move(column));
  return c;
}

}  // namespace

// The share is count * 10000 / pixels hundredths of a percent, rounded half up by adding half the
// divisor: count 1 of 3 pixels gives (20000 + 3) / 6 = 3333, that is 33.33, and 2 of 3 gives 6667;
// zero or negative pixels give 0.
std::int64_t share_hundredths(std::int64_t count, std::int64_t pixels) {
  if (pixels <= 0) return 0;
  return (count * 20000 + pixels) / (2 * pixels);
}

// A name that matches a taken one, ignoring ASCII case, is prefixed with "field_" until it is
// free: "File" against "file" becomes "field_File", and if that too is taken, "field_field_File".
std::string free_field_name(std::string name, const std::vector<std::string>& taken) {
  const auto same = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      const auto lower = [](char c) {
        // Only the ASCII letters A to Z are folded; every other byte is compared as it is.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      };
      return lower(x) == lower(y);
    });
  };
  const auto clashes = [&](const std::string& n) {
    return std::any_of(taken.begin(), taken.end(),
                       [&](const std::string& t) { return same(t, n); });
  };
  while (clashes(name)) name = "field_" + name;
  return name;
}

// Each role maps to one lowercase word; the error role, and any value outside the listed ones,
// falls through to "error".
std::string_view role_name(ColumnRole role) {
  switch (role) {
    case ColumnRole::File:
      return "file";
    case ColumnRole::Id:
      return "id";
    case ColumnRole::Field:
      return "field";
    case ColumnRole::Repair:
      return "repair";
    case ColumnRole::Size:
      return "size";
    case ColumnRole::Pixels:
      return "pixels";
    case ColumnRole::Nodata:
      return "nodata";
    case ColumnRole::Area:
      return "area";
    case ColumnRole::Count:
      return "count";
    case ColumnRole::Percent:
      return "percent";
    case ColumnRole::Share:
      return "share";
    case ColumnRole::About:
      return "about";
    case ColumnRole::Transparent:
      return "transparent";
    case ColumnRole::Histogram:
      return "histogram";
    case ColumnRole::Index:
      return "index";
    case ColumnRole::Outside:
      return "outside";
    case ColumnRole::Error:
      break;
  }
  return "error";
}

// The region set is held by pointer and the field readers capture it by reference, so it must
// outlive the table.
Table::Table(const TableOptions& options)
    : columns_(define_columns(options)), regions_(options.regions) {}

std::vector<std::string> Table::names() const {
  std::vector<std::string> out;
  for (const Column& column : columns_) {
    if (column.in_table) out.push_back(column.name);
  }
  return out;
}

std::size_t Table::row_count(const PictureResult& result) const {
  (void)result;
  // A table with regions has one row per region for each picture, whatever the picture's result;
  // without regions there is one row.
  return regions_ != nullptr ? regions_->size() : 1;
}

Row Table::row(const PictureResult& result, std::size_t k) const {
  // Without regions the row carries only the result, with no tally.
  if (regions_ == nullptr) return {result};
  // If the result holds fewer tallies than the set has regions, as for a picture that failed, the
  // row's tally is null and its area reads empty and its outside count 0.
  const RegionTally* tally = k < result.regions.size() ? &result.regions[k] : nullptr;
  return {result, tally, k};
}

std::vector<Cell> Table::cells(const Row& row) const {
  std::vector<Cell> out;
  out.reserve(columns_.size());
  for (const Column& column : columns_) {
    if (column.in_table) out.push_back(cell(column, row));
  }
  return out;
}

// Measured columns are shown only on pictures that did not fail, and failed columns only on those
// that did.
bool Table::shows(const Column& column, const Row& row) {
  switch (column.shown) {
    case Shown::Always:
      return true;
    case Shown::Measured:
      return !row.picture.failed();
    case Shown::Failed:
      return row.picture.failed();
  }
  // Reached only for a value outside the three cases; the column is then hidden.
  return false;
}

Cell Table::cell(const Column& column, const Row& row) {
  // A hidden column gives an empty cell without calling its reader, so readers of measured columns
  // never see a failed picture.
  return shows(column, row) ? column.read(row) : Cell{};
}

}  // namespace chromvale::batch
