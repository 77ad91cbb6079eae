// SPDX-License-Identifier: MIT
#include "table_text.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "json_text.h"

namespace chromvale::batch::sinks {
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

// -1234567 as "-1.234567".
void append_millionths(std::string& out, std::int64_t millionths) {
  if (millionths < 0) out += '-';
  const std::uint64_t magnitude = millionths < 0 ? 0 - static_cast<std::uint64_t>(millionths)
                                                 : static_cast<std::uint64_t>(millionths);
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude / 1'000'000);
  out.append(buf, end);
  out += '.';
  std::uint64_t rest = magnitude % 1'000'000;
  char digits[6];
  for (int i = 5; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
  out.append(digits, sizeof digits);
}

// The shortest text that reads back as the same double.
void append_real(std::string& out, double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// RFC 4180: a field with a comma, quote or line break is quoted, quotes doubled. The
// field's bytes stay as they are, whatever their encoding.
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

// A number's text, the same in CSV and JSON.
void append_number(std::string& out, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Integer:
      append_int(out, cell.number);
      break;
    case Cell::Kind::Hundredths:
      append_hundredths(out, cell.number);
      break;
    case Cell::Kind::Real:
      append_real(out, cell.real);
      break;
    case Cell::Kind::Millionths:
      append_millionths(out, cell.number);
      break;
    case Cell::Kind::Empty:
    case Cell::Kind::Text:
      break;
  }
}

void append_csv_cell(std::string& out, const Cell& cell) {
  if (cell.kind == Cell::Kind::Text) {
    append_csv_field(out, cell.text);
  } else {
    append_number(out, cell);
  }
}

// An empty cell is JSON's null.
void append_json_value(std::string& out, const Cell& cell) {
  if (cell.kind == Cell::Kind::Empty) {
    out += "null";
  } else if (cell.kind == Cell::Kind::Text) {
    append_json_string(out, cell.text);
  } else {
    append_number(out, cell);
  }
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

void append_csv_row(std::string& out, const Table& table, const Row& row) {
  bool first = true;
  for (const Column& column : table.columns()) {
    if (!column.in_table) continue;
    if (!first) out += ',';
    first = false;
    append_csv_cell(out, Table::cell(column, row));
  }
  out += '\n';
}

// A row's JSON object holds the columns the row shows; JSON-only columns (the Japanese
// error) included.
void append_json_line(std::string& out, const Table& table, const Row& row) {
  JsonObject object(out);
  for (const Column& column : table.columns()) {
    if (Table::shows(column, row)) object.add(column.json, column.json_key, column.read(row));
  }
  object.finish();
}

}  // namespace

std::string csv_header(const Table& table) {
  return csv_line(table.names());
}

std::string csv_rows(const Table& table, const PictureResult& result) {
  std::string out;
  for (std::size_t k = 0; k < table.row_count(result); ++k) {
    append_csv_row(out, table, table.row(result, k));
  }
  return out;
}

std::string csv_line(const std::vector<Cell>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    append_csv_cell(out, cells[i]);
  }
  out += '\n';
  return out;
}

std::string csv_line(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    append_csv_field(out, names[i]);
  }
  out += '\n';
  return out;
}

std::string json_lines(const Table& table, const PictureResult& result) {
  std::string out;
  for (std::size_t k = 0; k < table.row_count(result); ++k) {
    append_json_line(out, table, table.row(result, k));
  }
  return out;
}

}  // namespace chromvale::batch::sinks
