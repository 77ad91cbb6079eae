// SPDX-License-Identifier: MIT
// The record a table's file keeps beside it, the lock a run holds on it, and what a
// resumed run keeps of it. The record is JSON, written whole to a passing name and renamed
// over the old one, so that it is never seen cut (a failed write leaves no passing file
// behind). The file's rows are read back as the sinks write them: CSV records (a quoted
// field may hold a line break) or JSON lines, each picture's rows whole before the next
// picture's, the file's picture j being the record's input j; a picture's rows stand when
// they are all there, its first row names its file, and that file is unchanged.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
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

std::int64_t nanoseconds(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// What identifies an input's file for a later run: its path, size and the times its
// content and its inode last changed (a rewrite that sets the old time of change back,
// touch -r, still changes the inode's), read from the file system without opening the
// file. Only a regular file has them: a pipe, a device or a folder that could not be
// listed is measured again by every run.
nlohmann::json stamp_of(const Input& input) {
  struct stat info {};
  nlohmann::json stamp = {{"path", utf8(input.path)}};
  if (input.listing_error.empty() && ::stat(input.path.c_str(), &info) == 0 &&
      S_ISREG(info.st_mode)) {
    stamp["size"] = static_cast<std::int64_t>(info.st_size);
    stamp["changed"] = nanoseconds(info.st_mtim);
    stamp["inode_changed"] = nanoseconds(info.st_ctim);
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

// The fields of one CSV record, unquoted.
std::vector<std::string> csv_fields(std::string_view record) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (quoted && c == '"' && i + 1 < record.size() && record[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else if ((c == '\n' || c == '\r') && !quoted) {
      break;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The file name as the table's rows give it (JSON text with invalid UTF-8 replaced).
std::string written_name(const std::string& path, bool csv) {
  if (csv) return path;
  return nlohmann::json::parse(sinks::dump(nlohmann::json(path))).get<std::string>();
}

// A picture's rows as FILE holds them: the file its first row names, where the rows lie,
// and the kind of error they carry, if any.
struct Written {
  std::string name;
  ResumePlan::Rows rows;
  std::string kind;
};

// The kinds of failure that were no fault of the picture's own, but of the run's (a worker
// ended from outside, a timeout, a memory limit, a read that failed part way): a resume
// measures those pictures again, and a decoder's crash comes again as it was.
bool measured_again(std::string_view kind) {
  return kind == "crashed" || kind == "timeout" || kind == "too_large" || kind == "memory" ||
         kind == "io";
}

// The whole pictures FILE holds, reading it as a stream (it may be far larger than
// memory); a torn last line, and a picture whose rows are not all there, are no picture.
std::vector<Written> written_pictures(const std::filesystem::path& out, const Table& table,
                                      bool csv, std::uint64_t& header_bytes) {
  std::ifstream file(out, std::ios::binary);
  const std::string header = csv ? sinks::csv_header(table) : std::string();
  std::string head(header.size(), '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (!file || head != header) {
    throw Error(ErrorKind::Unsupported, message(texts::kOtherRun, {utf8(out), "header"}));
  }
  header_bytes = header.size();
  const std::vector<std::string> names = table.names();
  const auto kind_at =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), "error_kind") - names.begin());
  const PictureResult none;
  const std::size_t rows = table.row_count(none);  // one, or one for each region
  std::vector<Written> pictures;
  std::size_t row = 0;
  std::string first;  // the first row of the picture being read
  std::uint64_t begin = header.size();
  bool quoted = false;
  std::uint64_t at = header.size();
  std::string chunk(1 << 20, '\0');
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    for (std::size_t i = 0; i < got; ++i, ++at) {
      const char c = chunk[i];
      if (row == 0) first += c;
      if (csv && c == '"') quoted = !quoted;
      if (c != '\n' || quoted) continue;
      if (++row < rows) continue;
      Written w;
      w.rows = {begin, at + 1, false};
      if (csv) {
        const std::vector<std::string> fields = csv_fields(first);
        w.name = fields.front();
        if (kind_at < fields.size()) w.kind = fields[kind_at];
      } else {
        const nlohmann::json object = nlohmann::json::parse(first, nullptr, false);
        if (object.is_object() && object.contains("file") && object["file"].is_string()) {
          w.name = object["file"].get<std::string>();
        }
        if (object.is_object() && object.contains("error_kind") &&
            object["error_kind"].is_string()) {
          w.kind = object["error_kind"].get<std::string>();
        }
      }
      w.rows.failed = !w.kind.empty();
      pictures.push_back(std::move(w));
      first.clear();
      row = 0;
      begin = at + 1;
    }
  }
  return pictures;
}

// A file as the file system knows it, whatever the path to it: its device and inode when
// it exists, else its path made absolute and plain (a file not yet made).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::filesystem::path path;

  explicit FileIdentity(const std::filesystem::path& p) {
    struct stat info {};
    if (::stat(p.c_str(), &info) == 0) {
      device = info.st_dev;
      inode = info.st_ino;
      return;
    }
    std::error_code error;
    path = std::filesystem::weakly_canonical(p, error);
    if (error) path = std::filesystem::absolute(p, error).lexically_normal();
  }
  bool operator==(const FileIdentity&) const = default;
};

// The files a run keeps beside its FILE.
std::filesystem::path beside(const std::filesystem::path& out, std::string_view suffix) {
  return out.string() + std::string(suffix);
}

}  // namespace

std::filesystem::path record_path(const std::filesystem::path& out) {
  return beside(out, ".chromvale-run");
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

OutLock::OutLock(const std::filesystem::path& out) : path_(beside(out, ".chromvale-lock")) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    throw Error(ErrorKind::Io, message(texts::kCannotOpenOut, {utf8(path_), std::strerror(errno)}));
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) throw Error(ErrorKind::Usage, message(texts::kOutInUse, {utf8(out)}));
    throw Error(ErrorKind::Io, message(texts::kCannotOpenOut, {utf8(path_), std::strerror(error)}));
  }
}

OutLock::~OutLock() {
  if (fd_ < 0) return;
  // Gone while it is still held: a run that opened it before can take it no more, and one
  // after makes a new one.
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::size_t leave_out_own_files(const std::filesystem::path& out, std::vector<Input>& inputs) {
  std::vector<FileIdentity> own;
  for (const char* suffix :
       {".chromvale-run", ".chromvale-run.new", ".chromvale-lock", ".chromvale-part"}) {
    own.emplace_back(beside(out, suffix));
  }
  std::error_code error;
  if (std::filesystem::exists(record_path(out), error)) own.emplace_back(out);
  const auto is_own = [&](const Input& input) {
    return input.listing_error.empty() &&
           std::find(own.begin(), own.end(), FileIdentity(input.path)) != own.end();
  };
  const std::size_t before = inputs.size();
  std::erase_if(inputs, is_own);
  return before - inputs.size();
}

void check_out_reads_none(const std::filesystem::path& out,
                          std::span<const std::filesystem::path> read) {
  const FileIdentity written(out);
  for (const std::filesystem::path& file : read) {
    if (!file.empty() && FileIdentity(file) == written) {
      throw Error(ErrorKind::Usage, message(texts::kOutIsInput, {utf8(out), utf8(file)}));
    }
  }
}

std::size_t ResumePlan::kept_count() const {
  return static_cast<std::size_t>(
      std::count_if(kept.begin(), kept.end(), [](const auto& k) { return k.has_value(); }));
}

bool ResumePlan::failures() const {
  return std::any_of(kept.begin(), kept.end(), [](const auto& k) { return k && k->failed; });
}

std::optional<std::uint64_t> ResumePlan::cut() const {
  std::uint64_t at = header;
  std::size_t i = 0;
  while (i < kept.size() && kept[i] && kept[i]->begin == at) at = kept[i++]->end;
  for (; i < kept.size(); ++i) {
    if (kept[i]) return std::nullopt;
  }
  return at;
}

void write_record(const std::filesystem::path& out, OutKind kind, const Table& table,
                  const RunStamp& stamp, std::span<const Input> inputs) {
  nlohmann::json stamps = nlohmann::json::array();
  for (const Input& input : inputs) stamps.push_back(stamp_of(input));
  const nlohmann::json record = {{"program", "chromvale"},        {"version", stamp.version},
                                 {"identity", stamp.identity},    {"kind", kind_name(kind)},
                                 {"columns", column_list(table)}, {"inputs", stamps}};
  const std::filesystem::path path = record_path(out);
  const std::filesystem::path passing = beside(out, ".chromvale-run.new");
  const auto fail = [&](const std::string& why) {
    std::error_code ignored;
    std::filesystem::remove(passing, ignored);  // a full disk leaves nothing half written
    throw Error(ErrorKind::Io, message(texts::kCannotOpenOut, {utf8(path), why}));
  };
  std::FILE* const file = std::fopen(passing.c_str(), "wb");
  if (file == nullptr) fail(std::strerror(errno));
  const std::string text = sinks::dump(record) + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                       std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  const int error = errno;
  if (std::fclose(file) != 0 || !written) fail(std::strerror(written ? errno : error));
  std::error_code renamed;
  std::filesystem::rename(passing, path, renamed);
  if (renamed) fail(renamed.message());
}

ResumePlan resume_plan(const std::filesystem::path& out, const Table& table, const RunStamp& stamp,
                       std::span<const Input> inputs) {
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
  ResumePlan plan;
  const std::vector<Written> written = written_pictures(out, table, csv, plan.header);
  // The pictures whose rows may stand, by the file they name: FILE's picture j is the
  // record's input j, and its rows name that input's file.
  std::map<std::string, std::deque<std::size_t>> standing;
  for (std::size_t j = 0; j < std::min(written.size(), before.size()); ++j) {
    const nlohmann::json& was = before[j];
    if (!was.is_object() || !was.contains("size") || !was.contains("path") ||
        !was["path"].is_string()) {
      continue;
    }
    if (written[j].name != written_name(was["path"].get<std::string>(), csv)) continue;
    if (measured_again(written[j].kind)) continue;
    standing[written[j].name].push_back(j);
  }
  plan.kept.resize(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto found = standing.find(written_name(utf8(inputs[i].path), csv));
    if (found == standing.end()) continue;
    const nlohmann::json now = stamp_of(inputs[i]);
    std::deque<std::size_t>& candidates = found->second;
    const auto same = std::find_if(candidates.begin(), candidates.end(),
                                   [&](std::size_t j) { return before[j] == now; });
    if (same == candidates.end()) continue;
    plan.kept[i] = written[*same].rows;
    candidates.erase(same);
  }
  return plan;
}

}  // namespace chromvale::batch
