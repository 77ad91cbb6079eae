// SPDX-License-Identifier: MIT
// The regions file: {"regions": [...]}, each item one kind (rect, polygon, grid, mask,
// labels) with an optional "id" and "fields". Keys at the top other than "regions" are
// left for notes and are not read. Every other key must be known, so that a misspelt
// "inset" or "cols" is reported instead of quietly ignored. Sizes are bounded (the file's
// bytes, its nesting, the number of regions it makes), so no file can make loading hang.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "chromvale/regions.h"
#include "geodata/geodata.h"
#include "grid.h"
#include "json_dom.h"
#include "raster.h"
#include "set_builder.h"
#include "texts.h"

namespace chromvale::regions {
namespace {

using detail::fail;
using detail::fail_about;
using detail::Fields;
using detail::Json;
using detail::MessageId;

// Enough for the plots of any field trial or quadrat survey (a grid of 256 x 256), and few
// enough that loading any file takes seconds at most, even under the sanitizers.
constexpr std::size_t kMaxRegions = std::size_t{1} << 16;
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

constexpr std::array<std::string_view, 5> kKinds = {"rect", "polygon", "grid", "mask", "labels"};
constexpr std::array<std::string_view, 5> kGridKeys = {"corners", "rows", "cols", "inset", "ids"};

template <std::size_t N>
bool one_of(std::string_view key, const std::array<std::string_view, N>& keys) {
  for (const std::string_view k : keys) {
    if (k == key) return true;
  }
  return false;
}

// An id as text: a string as it is, a whole number in decimal; nothing for other values.
std::optional<std::string> id_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  return std::nullopt;
}

std::filesystem::path path_of(const std::string& utf8_text) {
  return std::filesystem::path(std::u8string(utf8_text.begin(), utf8_text.end()));
}

// One coordinate, as a finite number within the fixed-point range.
double coordinate(const Json& value, const Message& name, MessageId shape_error) {
  if (!detail::is_number(value)) fail(shape_error, name);
  const std::optional<double> number = detail::number_value(value);
  if (!number || !detail::to_fixed(*number)) {
    fail(MessageId::BadCoordinate, name, detail::number_literal(value),
         std::to_string(std::int64_t{1} << detail::kLimitBits));
  }
  return *number;
}

Point point(const Json& value, const Message& name, MessageId shape_error) {
  if (!value.is_array() || value.size() != 2) fail(shape_error, name);
  return {coordinate(value[0], name, shape_error), coordinate(value[1], name, shape_error)};
}

FieldValue field_value(const Json& value, const std::string& key, const Message& name) {
  if (value.is_string()) return {FieldValue::Kind::Text, value.get<std::string>()};
  if (value.is_number_integer()) return {FieldValue::Kind::Integer, value.dump()};
  if (value.is_binary()) return {FieldValue::Kind::Number, detail::number_literal(value)};
  if (value.is_boolean()) return {FieldValue::Kind::Boolean, value.dump()};
  if (value.is_null()) return {};
  fail(MessageId::BadFieldValue, name, key);
}

Fields fields_of(const Json& item, const Message& name) {
  const auto found = item.find("fields");
  if (found == item.end()) return {};
  if (!found->is_object()) fail(MessageId::BadFields, name);
  Fields fields;
  for (const auto& entry : found->items()) {
    fields.emplace_back(entry.key(), field_value(entry.value(), entry.key(), name));
  }
  return fields;
}

// The item's one kind; every other key must be "id", "fields" or a mask's "inside".
std::string kind_of_item(const Json& item, const Message& name) {
  std::string kind;
  std::string unknown;
  for (const auto& entry : item.items()) {
    const std::string& key = entry.key();
    if (one_of(key, kKinds)) {
      if (!kind.empty()) fail(MessageId::TwoKinds, name, kind, key);
      kind = key;
    } else if (key != "id" && key != "fields" && key != "inside" && unknown.empty()) {
      unknown = key;
    }
  }
  if (kind.empty()) {
    if (!unknown.empty()) fail(MessageId::UnknownKind, name, unknown);
    fail(MessageId::NoKind, name);
  }
  if (!unknown.empty()) fail(MessageId::UnknownKey, name, unknown);
  if (kind != "mask" && item.contains("inside")) fail(MessageId::UnknownKey, name, "inside");
  return kind;
}

class FileReader {
 public:
  FileReader(const std::filesystem::path& base, const RasterReader& read_raster)
      : base_(base), read_raster_(read_raster), builder_(kMaxRegions) {}

  void item(const Json& item, std::size_t number) {
    const Message name = detail::item_numbered(number);
    if (!item.is_object()) fail(MessageId::ItemNotObject, name);
    const std::string kind = kind_of_item(item, name);
    if (kind == "grid") return grid(item, name);
    if (kind == "labels") return labels(item, name);
    const std::string id = single_id(item, name, number);
    const Message region = detail::region_named(id);
    const Fields fields = fields_of(item, region);
    if (kind == "rect") return rect(item.at("rect"), id, fields, region);
    if (kind == "polygon") return polygon(item.at("polygon"), id, fields, region);
    mask(item, id, fields, region);
  }

  RegionSet finish() { return builder_.finish(); }

 private:
  // The item's "id", or its place in the file (number, from 1), which is where a reader of
  // the file finds it whatever grids and label pictures come before it.
  static std::string single_id(const Json& item, const Message& name, std::size_t number) {
    const auto found = item.find("id");
    if (found == item.end()) return std::to_string(number);
    const std::optional<std::string> id = id_text(*found);
    if (!id) fail(MessageId::BadId, name);
    return *id;
  }

  void rect(const Json& value, const std::string& id, const Fields& fields, const Message& name) {
    if (!value.is_array() || value.size() != 4) fail(MessageId::BadRect, name);
    std::array<double, 4> c{};
    for (std::size_t i = 0; i < 4; ++i) c[i] = coordinate(value[i], name, MessageId::BadRect);
    // Corners the wrong way round are likely swapped; a rect of no width or height (a plot
    // of zero size from a spreadsheet) is an empty region, measured as one.
    if (!(c[0] <= c[2] && c[1] <= c[3])) fail(MessageId::BadRect, name);
    if (c[0] == c[2] || c[1] == c[3]) {
      builder_.add_polygon(id, {}, fields, name);
      return;
    }
    const Ring ring = {{c[0], c[1]}, {c[2], c[1]}, {c[2], c[3]}, {c[0], c[3]}};
    builder_.add_polygon(id, {ring}, fields, name);
  }

  void polygon(const Json& value, const std::string& id, const Fields& fields,
               const Message& name) {
    if (!value.is_array() || value.empty()) fail(MessageId::BadPolygon, name);
    std::vector<Ring> rings;
    rings.reserve(value.size());
    for (const Json& ring : value) {
      if (!ring.is_array()) fail(MessageId::BadPolygon, name);
      Ring& points = rings.emplace_back();
      points.reserve(ring.size());
      for (const Json& p : ring) points.push_back(point(p, name, MessageId::BadPolygon));
    }
    builder_.add_polygon(id, std::move(rings), fields, name);
  }

  void grid(const Json& item, const Message& name) {
    if (item.contains("id")) fail(MessageId::GridTakesIds, name);
    const Fields fields = fields_of(item, name);
    const Json& value = item.at("grid");
    if (!value.is_object()) fail(MessageId::BadGrid, name);
    for (const auto& entry : value.items()) {
      if (!one_of(entry.key(), kGridKeys)) fail(MessageId::UnknownKey, name, entry.key());
    }
    detail::GridLayout layout;
    layout.corners = corners(value, name);
    layout.rows = grid_count(value, "rows", name);
    layout.cols = grid_count(value, "cols", name);
    const std::size_t plots = std::size_t(layout.rows) * std::size_t(layout.cols);
    if (plots > builder_.room()) fail(MessageId::TooManyRegions, std::to_string(kMaxRegions));
    inset(value, layout, name);
    const std::vector<std::string> ids = plot_ids(value, layout, name);
    for (int row = 0; row < layout.rows; ++row) {
      for (int col = 0; col < layout.cols; ++col) {
        const std::string& id = ids[std::size_t(row) * std::size_t(layout.cols) + std::size_t(col)];
        builder_.add_polygon(id, {detail::plot_ring(layout, row, col)}, fields,
                             detail::region_named(id));
      }
    }
  }

  static std::array<Point, 4> corners(const Json& grid, const Message& name) {
    const auto found = grid.find("corners");
    if (found == grid.end() || !found->is_array() || found->size() != 4) {
      fail(MessageId::BadCorners, name);
    }
    std::array<Point, 4> points;
    for (std::size_t i = 0; i < 4; ++i) points[i] = point((*found)[i], name, MessageId::BadCorners);
    return points;
  }

  // A grid's "rows" or "cols": a whole number from 1 to kMaxRegions. The parser gives
  // non-negative literals as unsigned, negative ones as signed.
  static int grid_count(const Json& grid, const char* key, const Message& name) {
    const auto found = grid.find(key);
    const bool fits = found != grid.end() && found->is_number_unsigned() &&
                      found->get<std::uint64_t>() >= 1 &&
                      found->get<std::uint64_t>() <= kMaxRegions;
    if (!fits) fail(MessageId::BadGridCount, name, std::to_string(kMaxRegions));
    return static_cast<int>(found->get<std::uint64_t>());
  }

  static void inset(const Json& grid, detail::GridLayout& layout, const Message& name) {
    const auto found = grid.find("inset");
    if (found == grid.end()) return;
    if (!found->is_array() || found->size() != 2) fail(MessageId::BadInset, name);
    std::array<double, 2> f{};
    for (std::size_t i = 0; i < 2; ++i) {
      const Json& v = (*found)[i];
      const std::optional<double> n = detail::is_number(v) ? detail::number_value(v) : std::nullopt;
      if (!n || !(*n >= 0 && *n < 0.5)) fail(MessageId::BadInset, name);
      f[i] = *n;
    }
    layout.inset_x = f[0];
    layout.inset_y = f[1];
  }

  // The plots' ids, row by row: from "ids", or "ROW-COL" counted from "1-1" at the top left.
  static std::vector<std::string> plot_ids(const Json& grid, const detail::GridLayout& layout,
                                           const Message& name) {
    const std::size_t plots = std::size_t(layout.rows) * std::size_t(layout.cols);
    std::vector<std::string> ids;
    ids.reserve(plots);
    const auto found = grid.find("ids");
    if (found == grid.end()) {
      for (int row = 1; row <= layout.rows; ++row) {
        for (int col = 1; col <= layout.cols; ++col) {
          ids.push_back(std::to_string(row) + "-" + std::to_string(col));
        }
      }
      return ids;
    }
    if (!found->is_array()) fail(MessageId::IdCount, name, std::to_string(plots), "0");
    if (found->size() != plots) {
      fail(MessageId::IdCount, name, std::to_string(plots), std::to_string(found->size()));
    }
    for (const Json& value : *found) {
      std::optional<std::string> id = id_text(value);
      if (!id) fail(MessageId::BadId, name);
      ids.push_back(std::move(*id));
    }
    return ids;
  }

  std::filesystem::path raster_path(const Json& value, const Message& name) const {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
      fail(MessageId::BadPath, name);
    }
    return base_ / path_of(value.get<std::string>());
  }

  void mask(const Json& item, const std::string& id, const Fields& fields, const Message& name) {
    const std::filesystem::path path = raster_path(item.at("mask"), name);
    MaskInside inside = MaskInside::Nonzero;
    if (const auto found = item.find("inside"); found != item.end()) {
      if (*found == "zero") {
        inside = MaskInside::Zero;
      } else if (*found != "nonzero") {
        fail(MessageId::BadInside, name);
      }
    }
    detail::RasterRead read = detail::read_mask(path, inside, read_raster_);
    builder_.note_raster(read.source);
    builder_.add_raster(id, std::move(read.regions.front()), fields);
  }

  void labels(const Json& item, const Message& name) {
    if (item.contains("id")) fail(MessageId::LabelsTakeValues, name);
    const Fields fields = fields_of(item, name);
    const std::filesystem::path path = raster_path(item.at("labels"), name);
    detail::RasterRead read = detail::read_labels(path, read_raster_);
    builder_.note_raster(read.source);
    for (std::size_t i = 0; i < read.regions.size(); ++i) {
      builder_.add_raster(std::to_string(read.values[i]), std::move(read.regions[i]), fields);
    }
  }

  std::filesystem::path base_;
  const RasterReader& read_raster_;
  detail::SetBuilder builder_;
};

// The file's bytes; throws Error for a file that cannot be opened or read, or is too large.
std::string file_bytes(const std::filesystem::path& path) {
  const std::string name = utf8(path);
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) fail(MessageId::CannotOpenFile, name, std::generic_category().message(errno));
  std::string bytes;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    bytes.append(buffer, got);
    if (bytes.size() > kMaxFileBytes) fail(MessageId::FileTooLarge, std::to_string(kMaxFileBytes));
  }
  if (std::ferror(file.get())) {
    fail(MessageId::CannotReadFile, name, std::generic_category().message(errno));
  }
  return bytes;
}

RegionSet regions_of(const Json& root, const std::filesystem::path& base,
                     const RasterReader& read_raster) {
  const auto found = root.is_object() ? root.find("regions") : root.end();
  if (found == root.end() || !found->is_array()) fail(MessageId::NoRegionsArray);
  FileReader reader(base, read_raster);
  std::size_t number = 0;
  for (const Json& item : *found) reader.item(item, ++number);
  return reader.finish();
}

// Whether the file's first character (past a byte order mark and white space) opens a
// JSON object or array, or the file is empty: a file for the JSON parser to judge.
// Nothing when the file cannot be opened, for file_bytes to word.
std::optional<bool> starts_as_json(const std::filesystem::path& path) {
  std::FILE* const file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  char head[256];
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  std::string_view text(head, got);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos || text[first] == '{' || text[first] == '[';
}

// A GeoJSON object names its "type"; a regions file of our own has "regions".
bool is_geojson(const Json& root) {
  return root.is_object() && !root.contains("regions") && root.contains("type");
}

RegionSet geodata_file(const std::filesystem::path& path, const GeodataOptions& options) {
  return detail::read_geodata(path, utf8(path), options);
}

}  // namespace

RegionSet parse_regions(std::string_view json, const std::filesystem::path& base,
                        const RasterReader& read_raster) {
  if (json.size() > kMaxFileBytes) fail(MessageId::FileTooLarge, std::to_string(kMaxFileBytes));
  return regions_of(detail::parse_json(json), base, read_raster);
}

RegionSet read_regions(const std::filesystem::path& path, const RasterReader& read_raster) {
  return read_regions(path, read_raster, {});
}

RegionSet read_regions(const std::filesystem::path& path, const RasterReader& read_raster,
                       const GeodataOptions& options) {
  const std::optional<bool> json = starts_as_json(path);
  if (json && !*json) return geodata_file(path, options);
  std::error_code size_error;
  // A GeoJSON larger than our own files may be is OGR's to read.
  if (json && std::filesystem::file_size(path, size_error) > kMaxFileBytes && !size_error) {
    return geodata_file(path, options);
  }
  const Json root = detail::parse_json(file_bytes(path));
  if (is_geojson(root)) return geodata_file(path, options);
  // --pixel-coordinates says nothing new of a file whose coordinates are pixels already.
  if (!options.id_field.empty() || options.make_valid) {
    fail_about(options.id_field.empty() ? Option{"make_valid", true} : Option{"id_field"},
               MessageId::OptionsForGeodata, utf8(path));
  }
  return regions_of(root, path.parent_path(), read_raster);
}

}  // namespace chromvale::regions
