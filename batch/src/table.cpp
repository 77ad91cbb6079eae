// SPDX-License-Identifier: MIT
#include "chromvale/batch/table.h"

#include <charconv>
#include <iterator>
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

constexpr int kClasses[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, colour::kWhiteClass};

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

std::vector<std::string> column_names(const TableOptions& options) {
  std::vector<std::string> out = {"file", "width", "height", "pixels"};
  for (const int k : kClasses) {
    const std::string c(class_view(k).column);
    for (const char* suffix : {"_count", "_percent", "_share"}) out.push_back(c + suffix);
  }
  out.emplace_back("none_count");
  out.emplace_back("none_share");
  for (const char* name : {"format", "colour_space", "pages"}) out.emplace_back(name);
  if (options.transparent_count) out.emplace_back("transparent_count");
  if (options.histogram) {
    for (int h = 0; h < views::kHueBins; ++h) out.push_back("hue_" + std::to_string(h));
  }
  out.emplace_back("error");
  return out;
}

std::vector<Cell> row_cells(const PictureResult& r, const TableOptions& options) {
  std::vector<Cell> out;
  out.reserve(column_names(options).size());
  out.push_back({Cell::Kind::Text, 0, r.file});
  const auto integer = [&](std::int64_t v) { out.push_back({Cell::Kind::Integer, v, {}}); };
  const auto share = [&](std::int64_t count) {
    out.push_back({Cell::Kind::Hundredths, share_hundredths(count, r.pixels()), {}});
  };
  if (r.failed()) {
    // Every number is left empty, so that no reader mistakes a failed picture for an
    // empty one.
    out.resize(column_names(options).size() - 1);
    out.push_back({Cell::Kind::Text, 0, r.error_english});
    return out;
  }
  const std::int64_t pixels = r.pixels();
  integer(r.width);
  integer(r.height);
  integer(pixels);
  for (const int k : kClasses) {
    const std::int64_t count = r.counts[static_cast<std::size_t>(k)];
    integer(count);
    integer(views::occupancy_percent(count, pixels));
    share(count);
  }
  integer(r.counts[views::kNoClass]);
  share(r.counts[views::kNoClass]);
  out.push_back({Cell::Kind::Text, 0, r.format});
  out.push_back({Cell::Kind::Text, 0, r.colour_space});
  integer(r.pages);
  if (options.transparent_count) integer(r.transparent_count);
  if (options.histogram) {
    for (int h = 0; h < views::kHueBins; ++h) {
      integer(r.hues ? (*r.hues)[static_cast<std::size_t>(h)] : 0);
    }
  }
  out.push_back({Cell::Kind::Text, 0, {}});
  return out;
}

std::string csv_header(const TableOptions& options) {
  std::string out;
  for (const std::string& name : column_names(options)) {
    if (!out.empty()) out += ',';
    out += name;
  }
  out += '\n';
  return out;
}

std::string csv_row(const PictureResult& r, const TableOptions& options) {
  std::string out;
  bool first = true;
  for (const Cell& cell : row_cells(r, options)) {
    if (!first) out += ',';
    first = false;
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
  out += '\n';
  return out;
}

std::string json_line(const PictureResult& r, const TableOptions& options) {
  std::string out = "{\"file\":";
  append_json_string(out, r.file);
  if (r.failed()) {
    out += ",\"error\":";
    append_json_string(out, r.error_english);
    out += ",\"error_ja\":";
    append_json_string(out, r.error_japanese);
    out += "}\n";
    return out;
  }
  const std::int64_t pixels = r.pixels();
  out += ",\"width\":";
  append_int(out, r.width);
  out += ",\"height\":";
  append_int(out, r.height);
  out += ",\"pixels\":";
  append_int(out, pixels);
  out += ",\"classes\":{";
  for (const int k : kClasses) {
    const std::int64_t count = r.counts[static_cast<std::size_t>(k)];
    if (k != kClasses[0]) out += ',';
    append_json_string(out, class_view(k).name);
    out += ":{\"count\":";
    append_int(out, count);
    out += ",\"percent\":";
    append_int(out, views::occupancy_percent(count, pixels));
    out += ",\"share\":";
    out += share_text(count, pixels);
    out += '}';
  }
  out += "},\"none\":{\"count\":";
  append_int(out, r.counts[views::kNoClass]);
  out += ",\"share\":";
  out += share_text(r.counts[views::kNoClass], pixels);
  out += "},\"format\":";
  append_json_string(out, r.format);
  out += ",\"colour_space\":";
  append_json_string(out, r.colour_space);
  out += ",\"pages\":";
  append_int(out, r.pages);
  if (options.transparent_count) {
    out += ",\"transparent_count\":";
    append_int(out, r.transparent_count);
  }
  if (options.histogram) {
    out += ",\"hue_histogram\":[";
    for (int h = 0; h < views::kHueBins; ++h) {
      if (h) out += ',';
      append_int(out, r.hues ? (*r.hues)[static_cast<std::size_t>(h)] : 0);
    }
    out += ']';
  }
  out += ",\"error\":null}\n";
  return out;
}

}  // namespace chromvale::batch
