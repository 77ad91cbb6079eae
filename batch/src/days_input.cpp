// SPDX-License-Identifier: MIT
// A stats table read back for the day summaries, as a stream: CSV by RFC 4180 (quoted
// fields may hold commas, quotes and line breaks), numbers taken exactly from their
// decimal text; or JSON lines through nlohmann, the field measures under "indices". Only
// the cells the summaries use are kept, a row at a time, so that a table far larger than
// memory is read in about the memory its numbers and names take. A byte-order mark before
// the first character (a spreadsheet's "CSV UTF-8") is no part of the table.
#include <algorithm>
#include <array>
#include <cmath>
#include <istream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "chromvale/batch/days.h"
#include "chromvale/batch/index_options.h"
#include "chromvale/index_formulas.h"
#include "usage.h"

namespace chromvale::batch {
namespace {

constexpr const char* kIndexColumns[] = {"r_mean", "g_mean", "b_mean", "gcc", "rcc"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The bytes of a stream, a buffer at a time.
class Bytes {
 public:
  explicit Bytes(std::istream& in) : in_(in) {}

  // The next byte, or -1 at the end; refuses a stream that fails.
  int next() {
    if (at_ == held_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[at_++]);
  }
  // The next byte without taking it.
  int peek() {
    if (at_ == held_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[at_]);
  }
  // Skips a byte-order mark and any blank space before the first character, which it
  // gives (or -1 for an empty stream).
  int first() {
    if (!fill()) return -1;
    if (std::string_view(buffer_.data(), held_).starts_with(kByteOrderMark)) {
      at_ = kByteOrderMark.size();
    }
    for (int c = peek(); c != -1; c = peek()) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return c;
      ++at_;
    }
    return -1;
  }

 private:
  bool fill() {
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    held_ = static_cast<std::size_t>(in_.gcount());
    at_ = 0;
    if (in_.bad()) refuse("the table cannot be read to its end");
    return held_ > 0;
  }

  std::istream& in_;
  std::array<char, 1 << 16> buffer_{};
  std::size_t held_ = 0;
  std::size_t at_ = 0;
};

// The next CSV record into fields; false at the end of the stream.
bool next_record(Bytes& in, std::vector<std::string>& fields) {
  fields.assign(1, {});
  bool quoted = false;
  bool any = false;
  for (int c = in.next(); c != -1; c = in.next()) {
    any = true;
    if (quoted) {
      if (c == '"' && in.peek() == '"') {
        fields.back() += '"';
        in.next();
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += static_cast<char>(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && in.peek() == '\n') in.next();
      return true;
    } else {
      fields.back() += static_cast<char>(c);
    }
  }
  return any;
}

// The next line, without its line break; false at the end of the stream.
bool next_line(Bytes& in, std::string& line) {
  line.clear();
  int c = in.next();
  if (c == -1) return false;
  for (; c != -1 && c != '\n'; c = in.next()) line += static_cast<char>(c);
  return true;
}

std::string row_name(std::size_t row) {
  return "row " + std::to_string(row);
}

std::optional<std::int64_t> millionths_of(const std::string& cell, std::size_t row,
                                          const char* column) {
  if (cell.empty()) return std::nullopt;
  const std::optional<views::Fraction> f = parse_decimal(cell);
  if (!f) {
    refuse(row_name(row) + ": " + column + " '" + cell + "' is not a number");
  }
  return views::rounded_ratio(f->numerator, f->denominator, 1'000'000);
}

DayPictures read_csv(Bytes& in) {
  std::vector<std::string> header;
  if (!next_record(in, header)) refuse("the table is empty: no header row");
  check_stats_columns(header);
  const auto place = [&](const char* name) -> std::optional<std::size_t> {
    const auto found = std::find(header.begin(), header.end(), name);
    if (found == header.end()) return std::nullopt;
    return static_cast<std::size_t>(found - header.begin());
  };
  const std::optional<std::size_t> file = place("file");
  const std::optional<std::size_t> region = place("region");
  const std::optional<std::size_t> taken = place("taken");
  const std::optional<std::size_t> error = place("error");
  std::array<std::size_t, std::size(kIndexColumns)> values{};
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = *place(kIndexColumns[k]);
  DayPictures out;
  out.regions = region.has_value();
  std::vector<std::string> fields;
  for (std::size_t r = 1; next_record(in, fields); ++r) {
    if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
    if (fields.size() != header.size()) {
      refuse(row_name(r) + ": " + std::to_string(fields.size()) + " fields where the header has " +
             std::to_string(header.size()));
    }
    DayPicture p;
    p.row = r;
    p.file = std::move(fields[*file]);
    if (region) p.region = std::move(fields[*region]);
    if (taken) p.taken = std::move(fields[*taken]);
    p.failed = error && !fields[*error].empty();
    std::optional<std::int64_t>* const targets[] = {&p.r_mean, &p.g_mean, &p.b_mean, &p.gcc,
                                                    &p.rcc};
    for (std::size_t k = 0; k < values.size(); ++k) {
      *targets[k] = millionths_of(fields[values[k]], r, kIndexColumns[k]);
    }
    out.rows.push_back(std::move(p));
  }
  return out;
}

std::string text_of(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (found->is_string()) return found->get<std::string>();
  return found->dump();  // a region id given as a number
}

DayPictures read_json_lines(Bytes& in) {
  DayPictures out;
  std::size_t row = 0;
  std::string line;
  while (next_line(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ++row;
    nlohmann::json object;
    try {
      object = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception&) {
      refuse(row_name(row) + ": not a JSON object");
    }
    if (!object.is_object()) refuse(row_name(row) + ": not a JSON object");
    DayPicture p;
    p.row = row;
    if (!object.contains("file")) {
      refuse(row_name(row) + ": no file: it is not a line of chromvale-cli stats");
    }
    p.file = text_of(object, "file");
    p.region = text_of(object, "region");
    out.regions = out.regions || object.contains("region");
    p.failed = !text_of(object, "error").empty();
    if (!p.failed) {
      if (!object.contains("taken")) {
        refuse(row_name(row) + ": no taken: it is not a line of chromvale-cli stats");
      }
      p.taken = text_of(object, "taken");
      const auto indices = object.find("indices");
      if (indices == object.end() || !indices->is_object()) {
        refuse(row_name(row) +
                   ": no indices: measure the pictures with the field's measures ({option})",
               {"indices", true});
      }
      std::optional<std::int64_t>* const targets[] = {&p.r_mean, &p.g_mean, &p.b_mean, &p.gcc,
                                                      &p.rcc};
      for (std::size_t k = 0; k < std::size(kIndexColumns); ++k) {
        const auto v = indices->find(kIndexColumns[k]);
        if (v == indices->end()) {
          refuse(row_name(row) + ": no indices." + kIndexColumns[k] +
                     ": measure the pictures with the field's measures ({option})",
                 {"indices", true});
        }
        if (v->is_null()) continue;
        if (!v->is_number()) {
          refuse(row_name(row) + ": " + kIndexColumns[k] + " is not a number");
        }
        *targets[k] = std::llround(v->get<double>() * 1e6);
      }
    }
    out.rows.push_back(std::move(p));
  }
  return out;
}

}  // namespace

void check_stats_columns(const std::vector<std::string>& names) {
  const auto has = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const char* name : {"file", "taken"}) {
    if (!has(name)) {
      refuse(std::string("the table has no ") + name +
             " column: it is not a table of chromvale-cli stats");
    }
  }
  for (const char* name : kIndexColumns) {
    if (!has(name)) {
      refuse(std::string("the table has no ") + name +
                 " column: measure the pictures with the field's measures ({option})",
             {"indices", true});
    }
  }
}

DayPictures read_stats_table(std::istream& in) {
  Bytes bytes(in);
  if (bytes.first() == '{') return read_json_lines(bytes);
  return read_csv(bytes);
}

DayPictures read_stats_table(std::string_view text) {
  std::istringstream in{std::string(text)};
  return read_stats_table(in);
}

}  // namespace chromvale::batch
