// SPDX-License-Identifier: MIT
// The record a table's file keeps beside it, and where a resumed run goes on. The record
// is JSON, written whole to a passing name and renamed over the old one, so that it is
// never seen cut. The file's rows are read back as the sinks write them: CSV records (a
// quoted field may hold a line break) or JSON lines, each picture's rows whole before the
// next picture's; a picture counts as done only when its rows are all there, its input is
// unchanged, and its first row names its file.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "chromvale/batch/sinks.h"
#include "chromvale/error.h"
#include "chromvale/pixel_rows.h"
#include "json_text.h"
#include "table_text.h"
#include "texts.h"
#include "worker/wire_forms.h"

namespace chromvale::batch {
namespace {

// What identifies an input's file for a later run: its path, size and time of change, read
// from the file system without opening the file.
nlohmann::json stamp_of(const Input& input) {
  struct stat info {};
  nlohmann::json stamp = {{"path", utf8(input.path)}};
  if (input.listing_error.empty() && ::stat(input.path.c_str(), &info) == 0) {
    stamp["size"] = static_cast<std::int64_t>(info.st_size);
    stamp["changed"] = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
  }
  return stamp;
}

std::string column_list(const Table& table) {
  std::string out;
  for (const std::string& name : table.names()) out += (out.empty() ? "" : ",") + name;
  return out;
}

std::string kind_name(OutKind kind) {
  return kind == OutKind::Csv ? "csv" : "jsonl";
}

// The first field of a CSV record, unquoted.
std::string first_csv_field(std::string_view record) {
  std::string field;
  if (record.empty() || record.front() != '"') {
    return std::string(record.substr(0, record.find_first_of(",\n")));
  }
  for (std::size_t i = 1; i < record.size(); ++i) {
    if (record[i] == '"') {
      if (i + 1 < record.size() && record[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        break;
      }
    } else {
      field += record[i];
    }
  }
  return field;
}

// The file a row names, as the table wrote it (JSON text with invalid UTF-8 replaced).
std::string row_file(std::string_view record, bool csv) {
  if (csv) return first_csv_field(record);
  const nlohmann::json row = nlohmann::json::parse(record, nullptr, false);
  return row.is_object() && row.contains("file") && row["file"].is_string()
             ? row["file"].get<std::string>()
             : std::string();
}

// The file name as the table's rows give it.
std::string written_name(const Input& input, bool csv) {
  if (csv) return utf8(input.path);
  return nlohmann::json::parse(sinks::dump(nlohmann::json(utf8(input.path)))).get<std::string>();
}

// Reads FILE as a stream (it may be far larger than memory) and finds where the whole
// rows of unchanged pictures end. A picture's first row must name its input's file.
ResumePoint scan_rows(const std::filesystem::path& out, const Table& table, bool csv,
                      const nlohmann::json& before, std::span<const Input> inputs) {
  std::ifstream file(out, std::ios::binary);
  const std::string header = csv ? sinks::csv_header(table) : std::string();
  std::string head(header.size(), '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (!file || head != header) {
    throw Error(ErrorKind::Unsupported, message(texts::kOtherRun, {utf8(out), "header"}));
  }
  const PictureResult none;
  const std::size_t rows = table.row_count(none);  // one, or one for each region
  const std::size_t pictures = std::min(inputs.size(), before.size());
  ResumePoint point{0, header.size()};
  std::size_t picture = 0;
  std::size_t row = 0;
  std::string first;  // the first row of the picture being read
  bool quoted = false;
  std::uint64_t at = header.size();
  std::string chunk(1 << 20, '\0');
  while (picture < pictures && file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    for (std::size_t i = 0; i < got && picture < pictures; ++i, ++at) {
      const char c = chunk[i];
      if (row == 0) first += c;
      if (csv && c == '"') quoted = !quoted;
      if (c != '\n' || quoted) continue;
      if (row == 0 && (before[picture] != stamp_of(inputs[picture]) ||
                       row_file(first, csv) != written_name(inputs[picture], csv))) {
        return point;
      }
      first.clear();
      if (++row == rows) {
        row = 0;
        point = {++picture, at + 1};
      }
    }
  }
  return point;
}

}  // namespace

std::filesystem::path record_path(const std::filesystem::path& out) {
  return out.string() + ".chromvale-run";
}

std::string run_identity(const MeasureOptions& measure) {
  // The options as the workers are told them, regions and all: another file, id field,
  // repair or option gives other bytes. FNV-1a keeps the record short.
  const std::string bytes = wire::bytes_of(measure);
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char text[48];
  std::snprintf(text, sizeof text, "%016llx:%zu", static_cast<unsigned long long>(hash),
                bytes.size());
  return text;
}

void write_record(const std::filesystem::path& out, OutKind kind, const Table& table,
                  const RunStamp& stamp, std::span<const Input> inputs) {
  nlohmann::json stamps = nlohmann::json::array();
  for (const Input& input : inputs) stamps.push_back(stamp_of(input));
  const nlohmann::json record = {{"program", "chromvale"},        {"version", stamp.version},
                                 {"identity", stamp.identity},    {"kind", kind_name(kind)},
                                 {"columns", column_list(table)}, {"inputs", stamps}};
  const std::filesystem::path path = record_path(out);
  const std::filesystem::path passing = path.string() + ".new";
  {
    std::ofstream file(passing, std::ios::binary | std::ios::trunc);
    file << sinks::dump(record) << '\n';
    file.close();
    if (!file) {
      throw Error(ErrorKind::Io, message(texts::kCannotOpenOut, {utf8(path), "write failed"}));
    }
  }
  std::error_code error;
  std::filesystem::rename(passing, path, error);
  if (error)
    throw Error(ErrorKind::Io, message(texts::kCannotOpenOut, {utf8(path), error.message()}));
}

ResumePoint resume_point(const std::filesystem::path& out, const Table& table,
                         const RunStamp& stamp, std::span<const Input> inputs) {
  const std::optional<OutKind> kind = out_kind(out);
  if (!kind || !holds_table(*kind)) {
    throw Error(ErrorKind::Unsupported, message(texts::kCannotResumeKind));
  }
  // No file yet, or one emptied as a run began: nothing to keep.
  std::error_code missing;
  if (!std::filesystem::exists(out, missing) || std::filesystem::file_size(out, missing) == 0) {
    return {};
  }
  std::ifstream record_file(record_path(out), std::ios::binary);
  if (!record_file) {
    throw Error(ErrorKind::Unsupported,
                message(texts::kNoRecord, {utf8(out), utf8(record_path(out))}));
  }
  const nlohmann::json record = nlohmann::json::parse(record_file, nullptr, false);
  if (!record.is_object()) {
    throw Error(ErrorKind::Unsupported,
                message(texts::kDamagedRecord, {utf8(out), utf8(record_path(out))}));
  }
  const auto differs = [&](const char* key, const std::string& now) {
    return !record.contains(key) || !record[key].is_string() ||
           record[key].get<std::string>() != now;
  };
  for (const auto& [key, now, words] : {std::tuple{"version", stamp.version, "version"},
                                        std::tuple{"identity", stamp.identity, "options"},
                                        std::tuple{"kind", kind_name(*kind), "kind"},
                                        std::tuple{"columns", column_list(table), "columns"}}) {
    if (differs(key, now)) {
      throw Error(ErrorKind::Unsupported, message(texts::kOtherRun, {utf8(out), words}));
    }
  }
  const bool csv = *kind == OutKind::Csv;
  const nlohmann::json& before = record.contains("inputs") && record["inputs"].is_array()
                                     ? record["inputs"]
                                     : nlohmann::json::array();
  return scan_rows(out, table, csv, before, inputs);
}

}  // namespace chromvale::batch
