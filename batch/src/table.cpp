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

void append_csv_cell(std::string& out, const Cell& cell) {
  switch (cell.kind) {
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

std::vector<Column> define_columns(const TableOptions& options) {
  using K = ColumnKind;
  std::vector<Column> c;
  c.push_back({"file", K::Text, "file", Shown::Always, true,
               [](const PictureResult& r) { return text(r.file); }});
  c.push_back({"width", K::Integer, "width", Shown::Measured, true,
               [](const PictureResult& r) { return integer(r.width); }});
  c.push_back({"height", K::Integer, "height", Shown::Measured, true,
               [](const PictureResult& r) { return integer(r.height); }});
  c.push_back({"pixels", K::Integer, "pixels", Shown::Measured, true,
               [](const PictureResult& r) { return integer(r.pixels()); }});
  for (const int k : kClasses) {
    const auto slot = static_cast<std::size_t>(k);
    const std::string column(class_view(k).column);
    const std::string json = "classes." + std::string(class_view(k).name) + ".";
    c.push_back({column + "_count", K::Integer, json + "count", Shown::Measured, true,
                 [slot](const PictureResult& r) { return integer(r.counts[slot]); }});
    c.push_back({column + "_percent", K::Integer, json + "percent", Shown::Measured, true,
                 [slot](const PictureResult& r) {
                   return integer(views::occupancy_percent(r.counts[slot], r.pixels()));
                 }});
    c.push_back(
        {column + "_share", K::Hundredths, json + "share", Shown::Measured, true,
         [slot](const PictureResult& r) {
           return Cell{Cell::Kind::Hundredths, share_hundredths(r.counts[slot], r.pixels()), {}};
         }});
  }
  c.push_back({"none_count", K::Integer, "none.count", Shown::Measured, true,
               [](const PictureResult& r) { return integer(r.counts[views::kNoClass]); }});
  c.push_back({"none_share", K::Hundredths, "none.share", Shown::Measured, true,
               [](const PictureResult& r) {
                 return Cell{Cell::Kind::Hundredths,
                             share_hundredths(r.counts[views::kNoClass], r.pixels()),
                             {}};
               }});
  c.push_back({"format", K::Text, "format", Shown::Measured, true,
               [](const PictureResult& r) { return text(r.format); }});
  c.push_back({"colour_space", K::Text, "colour_space", Shown::Measured, true,
               [](const PictureResult& r) { return text(r.colour_space); }});
  c.push_back({"pages", K::Integer, "pages", Shown::Measured, true,
               [](const PictureResult& r) { return integer(r.pages); }});
  if (options.transparent_count) {
    c.push_back({"transparent_count", K::Integer, "transparent_count", Shown::Measured, true,
                 [](const PictureResult& r) { return integer(r.transparent_count); }});
  }
  if (options.histogram) {
    for (int h = 0; h < views::kHueBins; ++h) {
      const auto bin = static_cast<std::size_t>(h);
      c.push_back({"hue_" + std::to_string(h), K::Integer, "hue_histogram[]", Shown::Measured, true,
                   [bin](const PictureResult& r) { return integer(r.hues ? (*r.hues)[bin] : 0); }});
    }
  }
  c.push_back({"error", K::Text, "error", Shown::Always, true,
               [](const PictureResult& r) { return text_or_empty(r.error.english); }});
  c.push_back({"error_ja", K::Text, "error_ja", Shown::Failed, false,
               [](const PictureResult& r) { return text(r.error.japanese); }});
  return c;
}

bool shows(const Column& column, const PictureResult& r) {
  switch (column.shown) {
    case Shown::Always:
      return true;
    case Shown::Measured:
      return !r.failed();
    case Shown::Failed:
      return r.failed();
  }
  return false;
}

// Writes one JSON object from dotted paths, opening and closing the nested objects and
// arrays as consecutive columns move between them.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }

  void add(std::string_view path, const Cell& cell) {
    std::vector<std::string_view> parents;
    for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
      parents.push_back(path.substr(0, dot));
      path.remove_prefix(dot + 1);
    }
    const bool item = path.ends_with("[]");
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

Table::Table(const TableOptions& options) : columns_(define_columns(options)) {}

std::vector<std::string> Table::names() const {
  std::vector<std::string> out;
  for (const Column& column : columns_) {
    if (column.in_table) out.push_back(column.name);
  }
  return out;
}

std::vector<Cell> Table::cells(const PictureResult& result) const {
  std::vector<Cell> out;
  out.reserve(columns_.size());
  for (const Column& column : columns_) {
    if (!column.in_table) continue;
    out.push_back(shows(column, result) ? column.read(result) : Cell{});
  }
  return out;
}

std::string Table::csv_header() const {
  std::string out;
  for (const Column& column : columns_) {
    if (!column.in_table) continue;
    if (!out.empty()) out += ',';
    out += column.name;
  }
  out += '\n';
  return out;
}

std::string Table::csv_row(const PictureResult& result) const {
  std::string out;
  bool first = true;
  for (const Column& column : columns_) {
    if (!column.in_table) continue;
    if (!first) out += ',';
    first = false;
    if (shows(column, result)) append_csv_cell(out, column.read(result));
  }
  out += '\n';
  return out;
}

std::string Table::json_line(const PictureResult& result) const {
  std::string out;
  JsonObject object(out);
  for (const Column& column : columns_) {
    if (shows(column, result)) object.add(column.json, column.read(result));
  }
  object.finish();
  return out;
}

}  // namespace chromvale::batch
