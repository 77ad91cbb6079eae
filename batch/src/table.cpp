// SPDX-License-Identifier: MIT
#include "chromvale/batch/table.h"

#include <charconv>
#include <string_view>

#include "chromvale/batch/views_by_name.h"
#include "chromvale/colour.h"
#include "chromvale/views.h"

namespace chromvale::batch {
namespace {

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// 1234 as "12.34".
void append_hundredths(std::string& out, std::int64_t hundredths) {
  append_int(out, hundredths / 100);
  out += '.';
  out += static_cast<char>('0' + hundredths % 100 / 10);
  out += static_cast<char>('0' + hundredths % 10);
}

// RFC 4180: a field with a comma, quote or line break is quoted, quotes doubled.
void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_real(std::string& out, double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void append_csv_cell(std::string& out, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Real:
      append_real(out, cell.real);
      break;
    case Cell::Kind::Empty:
      break;
    case Cell::Kind::Integer:
      append_int(out, cell.number);
      break;
    case Cell::Kind::Hundredths:
      append_hundredths(out, cell.number);
      break;
    case Cell::Kind::Text:
      append_csv_field(out, cell.text);
      break;
  }
}

// An empty cell is JSON's null.
void append_json_value(std::string& out, const Cell& cell) {
  if (cell.kind == Cell::Kind::Empty) {
    out += "null";
  } else if (cell.kind == Cell::Kind::Text) {
    append_json_string(out, cell.text);
  } else {
    append_csv_cell(out, cell);
  }
}

Cell integer(std::int64_t v) {
  return {Cell::Kind::Integer, v, {}};
}
Cell text(std::string_view s) {
  return {Cell::Kind::Text, 0, std::string(s)};
}
Cell text_or_empty(std::string_view s) {
  return s.empty() ? Cell{} : text(s);
}

// The eleven classes in table order: the ten hue classes, then white.
constexpr int kClasses[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, colour::kWhiteClass};

// A share or percentage cell: empty for a region with no pixels on the picture, since
// a share of nothing is no number; a whole picture of no pixels keeps its 0.
bool no_share(const Row& r) {
  return r.tally != nullptr && r.pixels() == 0;
}

Cell field_cell(const regions::FieldValue& value) {
  using K = regions::FieldValue::Kind;
  switch (value.kind) {
    case K::Missing:
      return {};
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
  return {};
}

// A field whose every value is a whole number (or missing) is a column of integers.
ColumnKind field_kind(const regions::RegionSet& set, std::size_t f) {
  for (std::size_t i = 0; i < set.size(); ++i) {
    const regions::FieldValue& v = set.region(i).fields[f];
    if (v.kind != regions::FieldValue::Kind::Integer &&
        v.kind != regions::FieldValue::Kind::Missing)
      return ColumnKind::Text;
    if (field_cell(v).kind == Cell::Kind::Text) return ColumnKind::Text;
  }
  return ColumnKind::Integer;
}

// The region's id, and each carried field as a column of its own. A field named like a
// column of the table gets "field_" before its name, so that no two columns share one.
void add_region_columns(std::vector<Column>& c, const regions::RegionSet& set,
                        const std::vector<std::string>& taken_names) {
  using K = ColumnKind;
  c.push_back({"region", K::Text, "region", Shown::Always, true,
               [&set](const Row& r) { return text(set.region(r.region).id); }});
  const std::vector<std::string>& fields = set.field_names();
  for (std::size_t f = 0; f < fields.size(); ++f) {
    std::string name = fields[f];
    const auto clashes = [&](const std::string& n) {
      for (const std::string& t : taken_names) {
        if (t == n) return true;
      }
      for (const Column& column : c) {
        if (column.name == n) return true;
      }
      return false;
    };
    while (clashes(name)) name = "field_" + name;
    c.push_back({name, field_kind(set, f), "fields", Shown::Always, true,
                 [&set, f](const Row& r) { return field_cell(set.region(r.region).fields[f]); },
                 fields[f]});
  }
}

std::vector<Column> define_columns(const TableOptions& options) {
  using K = ColumnKind;
  std::vector<Column> c;
  c.push_back({"file", K::Text, "file", Shown::Always, true,
               [](const Row& r) { return text(r.picture.file); }});
  std::vector<Column> rest;
  rest.push_back({"width", K::Integer, "width", Shown::Measured, true,
                  [](const Row& r) { return integer(r.picture.width); }});
  rest.push_back({"height", K::Integer, "height", Shown::Measured, true,
                  [](const Row& r) { return integer(r.picture.height); }});
  rest.push_back({"pixels", K::Integer, "pixels", Shown::Measured, true,
                  [](const Row& r) { return integer(r.pixels()); }});
  if (options.regions != nullptr) {
    rest.push_back({"area", K::Real, "area", Shown::Measured, true, [](const Row& r) {
                      return r.tally ? Cell{Cell::Kind::Real, 0, {}, r.tally->area} : Cell{};
                    }});
  }
  for (const int k : kClasses) {
    const auto slot = static_cast<std::size_t>(k);
    const std::string column(class_view(k).column);
    const std::string json = "classes." + std::string(class_view(k).name) + ".";
    rest.push_back({column + "_count", K::Integer, json + "count", Shown::Measured, true,
                    [slot](const Row& r) { return integer(r.counts()[slot]); }});
    rest.push_back({column + "_percent", K::Integer, json + "percent", Shown::Measured, true,
                    [slot](const Row& r) {
                      if (no_share(r)) return Cell{};
                      return integer(views::occupancy_percent(r.counts()[slot], r.pixels()));
                    }});
    rest.push_back(
        {column + "_share", K::Hundredths, json + "share", Shown::Measured, true,
         [slot](const Row& r) {
           if (no_share(r)) return Cell{};
           return Cell{Cell::Kind::Hundredths, share_hundredths(r.counts()[slot], r.pixels()), {}};
         }});
  }
  rest.push_back({"none_count", K::Integer, "none.count", Shown::Measured, true,
                  [](const Row& r) { return integer(r.counts()[views::kNoClass]); }});
  rest.push_back(
      {"none_share", K::Hundredths, "none.share", Shown::Measured, true, [](const Row& r) {
         if (no_share(r)) return Cell{};
         return Cell{
             Cell::Kind::Hundredths, share_hundredths(r.counts()[views::kNoClass], r.pixels()), {}};
       }});
  rest.push_back({"format", K::Text, "format", Shown::Measured, true,
                  [](const Row& r) { return text(r.picture.format); }});
  rest.push_back({"colour_space", K::Text, "colour_space", Shown::Measured, true,
                  [](const Row& r) { return text(r.picture.colour_space); }});
  rest.push_back({"pages", K::Integer, "pages", Shown::Measured, true,
                  [](const Row& r) { return integer(r.picture.pages); }});
  rest.push_back({"taken", K::Text, "taken", Shown::Measured, true,
                  [](const Row& r) { return text_or_empty(r.picture.taken); }});
  if (options.transparent_count) {
    rest.push_back({"transparent_count", K::Integer, "transparent_count", Shown::Measured, true,
                    [](const Row& r) { return integer(r.transparent_count()); }});
  }
  if (options.histogram) {
    for (int h = 0; h < views::kHueBins; ++h) {
      const auto bin = static_cast<std::size_t>(h);
      rest.push_back({"hue_" + std::to_string(h), K::Integer, "hue_histogram[]", Shown::Measured,
                      true,
                      [bin](const Row& r) { return integer(r.hues() ? (*r.hues())[bin] : 0); }});
    }
  }
  if (options.regions != nullptr) {
    rest.push_back({"outside_pixels", K::Integer, "outside_pixels", Shown::Measured, true,
                    [](const Row& r) { return integer(r.tally ? r.tally->outside_pixels : 0); }});
  }
  rest.push_back({"error", K::Text, "error", Shown::Always, true,
                  [](const Row& r) { return text_or_empty(r.picture.error.english); }});
  rest.push_back({"error_ja", K::Text, "error_ja", Shown::Failed, false,
                  [](const Row& r) { return text(r.picture.error.japanese); }});
  if (options.regions != nullptr) {
    std::vector<std::string> names;
    for (const Column& column : rest) names.push_back(column.name);
    add_region_columns(c, *options.regions, names);
  }
  for (Column& column : rest) c.push_back(std::move(column));
  return c;
}

bool shows(const Column& column, const Row& row) {
  switch (column.shown) {
    case Shown::Always:
      return true;
    case Shown::Measured:
      return !row.picture.failed();
    case Shown::Failed:
      return row.picture.failed();
  }
  return false;
}

// Writes one JSON object from dotted paths, opening and closing the nested objects and
// arrays as consecutive columns move between them.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }

  // A path's last key is json_key when that is given, the path holding only the parents.
  void add(std::string_view path, std::string_view json_key, const Cell& cell) {
    std::vector<std::string_view> parents;
    for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
      parents.push_back(path.substr(0, dot));
      path.remove_prefix(dot + 1);
    }
    if (!json_key.empty()) {
      parents.push_back(path);
      path = json_key;
    }
    const bool item = json_key.empty() && path.ends_with("[]");
    const std::string_view key = item ? path.substr(0, path.size() - 2) : path;
    if (!(item && in_array_ && key == array_ && parents == open_)) {
      close_array();
      move_to(parents);
      comma();
      append_json_string(out_, key);
      out_ += ':';
      if (item) {
        out_ += '[';
        in_array_ = true;
        array_ = key;
        first_ = true;
      }
    }
    if (item) comma();
    append_json_value(out_, cell);
  }

  void finish() {
    close_array();
    move_to({});
    out_ += "}\n";
  }

 private:
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void close_array() {
    if (!in_array_) return;
    out_ += ']';
    in_array_ = false;
    first_ = false;
  }
  // Closes the open objects that parents does not share and opens the rest of parents.
  void move_to(const std::vector<std::string_view>& parents) {
    std::size_t shared = 0;
    while (shared < open_.size() && shared < parents.size() && open_[shared] == parents[shared]) {
      ++shared;
    }
    for (; open_.size() > shared; open_.pop_back()) {
      out_ += '}';
      first_ = false;
    }
    for (std::size_t i = shared; i < parents.size(); ++i) {
      comma();
      append_json_string(out_, parents[i]);
      out_ += ":{";
      open_.push_back(parents[i]);
      first_ = true;
    }
  }

  std::string& out_;
  std::vector<std::string_view> open_;
  bool first_ = true;
  bool in_array_ = false;
  std::string_view array_;
};

}  // namespace

std::int64_t share_hundredths(std::int64_t count, std::int64_t pixels) {
  if (pixels <= 0) return 0;
  return (count * 20000 + pixels) / (2 * pixels);
}

std::string share_text(std::int64_t count, std::int64_t pixels) {
  std::string out;
  append_hundredths(out, share_hundredths(count, pixels));
  return out;
}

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
  return regions_ != nullptr ? regions_->size() : 1;
}

Row Table::row(const PictureResult& result, std::size_t k) const {
  if (regions_ == nullptr) return {result};
  const RegionTally* tally = k < result.regions.size() ? &result.regions[k] : nullptr;
  return {result, tally, k};
}

std::vector<Cell> Table::cells(const Row& row) const {
  std::vector<Cell> out;
  out.reserve(columns_.size());
  for (const Column& column : columns_) {
    if (!column.in_table) continue;
    out.push_back(shows(column, row) ? column.read(row) : Cell{});
  }
  return out;
}

std::string Table::csv_header() const {
  std::string out;
  for (const Column& column : columns_) {
    if (!column.in_table) continue;
    if (!out.empty()) out += ',';
    append_csv_field(out, column.name);
  }
  out += '\n';
  return out;
}

std::string Table::csv_row(const Row& row) const {
  std::string out;
  bool first = true;
  for (const Column& column : columns_) {
    if (!column.in_table) continue;
    if (!first) out += ',';
    first = false;
    if (shows(column, row)) append_csv_cell(out, column.read(row));
  }
  out += '\n';
  return out;
}

std::string Table::json_line(const Row& row) const {
  std::string out;
  JsonObject object(out);
  for (const Column& column : columns_) {
    if (shows(column, row)) object.add(column.json, column.json_key, column.read(row));
  }
  object.finish();
  return out;
}

std::string Table::csv_rows(const PictureResult& result) const {
  std::string out;
  for (std::size_t k = 0; k < row_count(result); ++k) out += csv_row(row(result, k));
  return out;
}

std::string Table::json_lines(const PictureResult& result) const {
  std::string out;
  for (std::size_t k = 0; k < row_count(result); ++k) out += json_line(row(result, k));
  return out;
}

}  // namespace chromvale::batch
