/*
 * Builds the stats table's text: a CSV header, one CSV row per picture, or one JSON line per
 * picture. Every form walks kClasses in the same order, giving each class's count, its integer
 * percentage from views::occupancy_percent and its two-decimal share from share_text, then the
 * pixels in no class, then the hue histogram when asked for. A failed picture gives its file and
 * error only: CSV leaves every number column empty so the row still matches the header, and JSON
 * omits the numbers and gives both error messages.
 */
#include "table.h"

#include <charconv>
#include <string_view>

#include "chromvale/colour.h"
#include "chromvale/views.h"
#include "views_by_name.h"

namespace chromvale::cli {
namespace {

void append_int(std::string& out, std::int64_t v) {
  // Twenty-four characters hold the longest int64 text, twenty with its minus sign.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// RFC 4180: a field with a comma, quote or line break is quoted, quotes doubled.
void append_csv_field(std::string& out, std::string_view field) {
  // A field with none of these characters goes out as it is, unquoted.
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

// Column order of every row: the ten hue classes, then white; the no-class count is written apart,
// after them.
constexpr int kClasses[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, colour::kWhiteClass};

}  // namespace

std::string share_text(std::int64_t count, std::int64_t pixels) {
  if (pixels <= 0) return "0.00";
  // Adding pixels before dividing by 2 * pixels rounds half up: count 1 of 3 pixels gives 20003 /
  // 6 = 3333, so "33.33"; count 2 gives 40003 / 6 = 6667, so "66.67".
  const std::int64_t hundredths = (count * 20000 + pixels) / (2 * pixels);
  std::string out;
  append_int(out, hundredths / 100);
  out += '.';
  // Tenths then hundredths digit: 3333 % 100 is 33, giving '3' and '3'.
  out += static_cast<char>('0' + hundredths % 100 / 10);
  out += static_cast<char>('0' + hundredths % 10);
  return out;
}

std::string csv_header(bool with_histogram) {
  std::string out = "file,width,height,pixels";
  for (const int k : kClasses) {
    const std::string_view c = class_view(k).column;
    for (const std::string_view suffix : {"_count", "_percent", "_share"}) {
      out += ',';
      out += c;
      out += suffix;
    }
  }
  out += ",none_count,none_share";
  if (with_histogram) {
    for (int h = 0; h < views::kHueBins; ++h) {
      out += ",hue_";
      append_int(out, h);
    }
  }
  out += ",error\n";
  return out;
}

std::string csv_row(const PictureResult& r, bool with_histogram) {
  std::string out;
  append_csv_field(out, r.file);
  if (r.failed()) {
    // Every number is left empty, so that no reader mistakes a failed picture for an
    // empty one.
    const int numbers = 3 + 3 * 11 + 2 + (with_histogram ? views::kHueBins : 0);
    out.append(static_cast<std::size_t>(numbers), ',');
    // This comma closes the last empty number column and opens the error column.
    out += ',';
    append_csv_field(out, r.error_english);
    out += '\n';
    return out;
  }
  const std::int64_t pixels = r.pixels();
  for (const std::int64_t v : {std::int64_t{r.width}, std::int64_t{r.height}, pixels}) {
    out += ',';
    append_int(out, v);
  }
  for (const int k : kClasses) {
    const std::int64_t count = r.counts[static_cast<std::size_t>(k)];
    out += ',';
    append_int(out, count);
    out += ',';
    append_int(out, views::occupancy_percent(count, pixels));
    out += ',';
    out += share_text(count, pixels);
  }
  const std::int64_t none = r.counts[views::kNoClass];
  out += ',';
  append_int(out, none);
  out += ',';
  out += share_text(none, pixels);
  if (with_histogram) {
    for (int h = 0; h < views::kHueBins; ++h) {
      out += ',';
      // A result without a histogram writes zero in every bin, so the row keeps the header's
      // width.
      append_int(out, r.hues ? (*r.hues)[static_cast<std::size_t>(h)] : 0);
    }
  }
  // The error column stays empty for a measured picture.
  out += ",\n";
  return out;
}

std::string json_line(const PictureResult& r, bool with_histogram) {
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
    // Each class but the first is preceded by a comma.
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
  out += '}';
  if (with_histogram) {
    out += ",\"hue_histogram\":[";
    for (int h = 0; h < views::kHueBins; ++h) {
      if (h) out += ',';
      append_int(out, r.hues ? (*r.hues)[static_cast<std::size_t>(h)] : 0);
    }
    out += ']';
  }
  // A measured picture carries an explicit null error, so every line has the key.
  out += ",\"error\":null}\n";
  return out;
}

}  // namespace chromvale::cli
