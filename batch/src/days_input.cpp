// SPDX-License-Identifier: MIT
// A stats table read back for the day summaries: CSV by RFC 4180 (quoted fields may hold
// commas, quotes and line breaks), numbers taken exactly from their decimal text; or JSON
// lines through nlohmann, the field measures under "indices".
#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chromvale/batch/days.h"
#include "chromvale/batch/index_options.h"
#include "chromvale/index_formulas.h"

namespace chromvale::batch {
namespace {

constexpr const char* kIndexColumns[] = {"r_mean", "g_mean", "b_mean", "gcc", "rcc"};

// The records of a CSV text, each a list of fields.
std::vector<std::vector<std::string>> csv_records(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields(1);
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    any = true;
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      records.push_back(std::move(fields));
      fields.assign(1, {});
      any = false;
    } else {
      fields.back() += c;
    }
  }
  if (any) records.push_back(std::move(fields));
  return records;
}

std::string row_name(std::size_t row) {
  return "row " + std::to_string(row);
}

std::optional<std::int64_t> millionths_of(const std::string& cell, std::size_t row,
                                          const char* column) {
  if (cell.empty()) return std::nullopt;
  const std::optional<views::Fraction> f = parse_decimal(cell);
  if (!f) {
    throw DaysError(row_name(row) + ": " + column + " '" + cell + "' is not a number");
  }
  return views::rounded_ratio(f->numerator, f->denominator, 1'000'000);
}

DayPictures read_csv(std::string_view text) {
  const std::vector<std::vector<std::string>> records = csv_records(text);
  if (records.empty()) throw DaysError("the table is empty: no header row");
  check_stats_columns(records[0]);
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < records[0].size(); ++i) at.emplace(records[0][i], i);
  DayPictures out;
  out.regions = at.contains("region");
  for (std::size_t r = 1; r < records.size(); ++r) {
    const std::vector<std::string>& fields = records[r];
    if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
    if (fields.size() != records[0].size()) {
      throw DaysError(row_name(r) + ": " + std::to_string(fields.size()) +
                      " fields where the "
                      "header has " +
                      std::to_string(records[0].size()));
    }
    const auto cell = [&](const char* name) -> const std::string& {
      static const std::string kNone;
      const auto found = at.find(name);
      return found == at.end() ? kNone : fields[found->second];
    };
    DayPicture p;
    p.row = r;
    p.file = cell("file");
    p.region = cell("region");
    p.taken = cell("taken");
    p.failed = !cell("error").empty();
    p.r_mean = millionths_of(cell("r_mean"), r, "r_mean");
    p.g_mean = millionths_of(cell("g_mean"), r, "g_mean");
    p.b_mean = millionths_of(cell("b_mean"), r, "b_mean");
    p.gcc = millionths_of(cell("gcc"), r, "gcc");
    p.rcc = millionths_of(cell("rcc"), r, "rcc");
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

DayPictures read_json_lines(std::string_view text) {
  DayPictures out;
  std::size_t row = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    ++row;
    nlohmann::json object;
    try {
      object = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception&) {
      throw DaysError(row_name(row) + ": not a JSON object");
    }
    if (!object.is_object()) throw DaysError(row_name(row) + ": not a JSON object");
    DayPicture p;
    p.row = row;
    p.file = text_of(object, "file");
    p.region = text_of(object, "region");
    out.regions = out.regions || object.contains("region");
    p.failed = !text_of(object, "error").empty();
    if (!p.failed) {
      if (!object.contains("taken")) {
        throw DaysError(row_name(row) + ": no taken: it is not a line of chromvale-cli stats");
      }
      p.taken = text_of(object, "taken");
      const auto indices = object.find("indices");
      if (indices == object.end() || !indices->is_object()) {
        throw DaysError(row_name(row) +
                        ": no indices: measure the pictures with stats --indices --json");
      }
      std::optional<std::int64_t>* const targets[] = {&p.r_mean, &p.g_mean, &p.b_mean, &p.gcc,
                                                      &p.rcc};
      for (std::size_t k = 0; k < std::size(kIndexColumns); ++k) {
        const auto v = indices->find(kIndexColumns[k]);
        if (v == indices->end()) {
          throw DaysError(row_name(row) + ": no indices." + kIndexColumns[k] +
                          ": measure the pictures with stats --indices --json");
        }
        if (v->is_null()) continue;
        if (!v->is_number()) {
          throw DaysError(row_name(row) + ": " + kIndexColumns[k] + " is not a number");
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
  if (!has("taken")) {
    throw DaysError("the table has no taken column: it is not a table of chromvale-cli stats");
  }
  for (const char* name : kIndexColumns) {
    if (!has(name)) {
      throw DaysError(std::string("the table has no ") + name +
                      " column: measure the pictures with stats --indices");
    }
  }
}

DayPictures read_stats_table(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') return read_json_lines(text);
  return read_csv(text);
}

}  // namespace chromvale::batch
