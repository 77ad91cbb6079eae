// SPDX-License-Identifier: MIT
// Where a run's results go. A sink takes the results as the runner hands them over, in
// the inputs' order: each result's rows are written (or kept) as it arrives, and finish()
// completes the output after the last one. Every face drives the same sinks from the same
// loop, so a table, a page, the features written back and a data frame cannot differ in
// how they turn a result into cells: the table's schema (table.h) decides that for all.
//
// The sinks: the table as CSV or as JSON lines into a stream; the regions' features with
// the table's columns joined (a GeoPackage or GeoJSON); the report of a batch (report.h);
// and the table's columns kept in memory, for the Python module's data frames.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/measure.h"
#include "chromvale/batch/table.h"
#include "chromvale/message.h"
#include "chromvale/regions.h"

namespace chromvale::batch {

// Something a sink could not write: the file (or "standard output") and why.
struct SinkFailure {
  std::string file;
  Message message;
};

class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() = default;

  // One result, in the inputs' order; index is its place among the inputs. Throws
  // chromvale::Error when the output cannot take it.
  virtual void add(const PictureResult& result, std::size_t index) = 0;
  // After the last result: completes the output. Returns what could not be written but
  // did not stop the rest (a report's previews, say); throws chromvale::Error when the
  // output as a whole failed.
  virtual std::vector<SinkFailure> finish() = 0;
  // What messages call the output: its file, or "standard output".
  [[nodiscard]] virtual std::string where() const = 0;
};

// The table as CSV with its header row, or as JSON lines (one strict JSON object in UTF-8
// a row), written to out as each result arrives; out stays the caller's. where names it
// in messages.
std::unique_ptr<Sink> csv_sink(std::FILE* out, const Table& table, std::string where);
std::unique_ptr<Sink> json_lines_sink(std::FILE* out, const Table& table, std::string where);

// The kinds of file a run's --out may name, known by the file's suffix (any case): the
// table as CSV (.csv) or JSON lines (.jsonl, .json), or the regions' features with the
// table's columns joined (.gpkg, .geojson).
enum class OutKind { Csv, JsonLines, GeoPackage, GeoJson };
std::optional<OutKind> out_kind(const std::filesystem::path& out);
[[nodiscard]] inline bool holds_table(OutKind kind) {
  return kind == OutKind::Csv || kind == OutKind::JsonLines;
}

// What a run that writes its table into a file records beside it, in FILE.chromvale-run
// (JSON): the program's version, what decides the rows (run_identity), the columns, and
// every input with its size and times of change (of its content and of its inode), so
// that a later run with --resume can tell whether FILE is its own and which rows still
// stand.
struct RunStamp {
  std::string version;
  std::string identity;
};
std::filesystem::path record_path(const std::filesystem::path& out);
// The options that decide a picture's rows, as text: derived from their form on the wire
// to the workers (every option they are told of), so that no option can be left out.
std::string run_identity(const MeasureOptions& measure);

// A run's hold on the file it writes (any kind), for as long as it lasts: a second run
// that names the same file is refused at once rather than writing rows between the first
// one's. It is a lock (flock) on FILE.chromvale-lock beside the record, which goes when
// the run does. Throws chromvale::Error (Usage) naming the file when another run holds it,
// or Io when the lock cannot be made.
class OutLock {
 public:
  explicit OutLock(const std::filesystem::path& out);
  OutLock(const OutLock&) = delete;
  OutLock& operator=(const OutLock&) = delete;
  ~OutLock();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// The files beside FILE that a run keeps (its record, its lock, the copies it passes
// through), which a folder or a glob that holds FILE must not make pictures of; FILE itself
// is one when its record stands beside it (a table written before). Leaves them out of
// the inputs and returns how many it left out.
std::size_t leave_out_own_files(const std::filesystem::path& out, std::vector<Input>& inputs);
// Throws chromvale::Error (Usage), naming both, when FILE is one of the files a run reads
// (the same file, by any path): an output that names an input would overwrite it.
void check_out_reads_none(const std::filesystem::path& out,
                          std::span<const std::filesystem::path> read);

// What a resumed run keeps of FILE: for each input, the bytes of FILE that hold its rows
// when they still stand, wherever they are in FILE: whole rows of an unchanged picture
// (the same path, size and times of change) that did not fail for a reason of the run's
// own (a crash or end from outside, a timeout, a memory limit, a failed read: those are
// measured again). Every other input is measured; the file that results is the one an
// uninterrupted run writes.
struct ResumePlan {
  struct Rows {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool failed = false;  // the rows of a picture that could not be read
  };
  std::vector<std::optional<Rows>> kept;  // one for each input; none without a FILE
  std::uint64_t header = 0;               // the bytes of the CSV's header row

  [[nodiscard]] std::size_t kept_count() const;
  // Whether a kept row is of a failed picture: the whole file's exit status is then 1.
  [[nodiscard]] bool failures() const;
  // When the kept rows are those of the first inputs, in order, from the header on: the
  // bytes of FILE they end at, where FILE is cut and the rest appended. Otherwise FILE is
  // written anew beside itself, the kept rows copied into their places, and replaces the
  // old FILE once every input is in.
  [[nodiscard]] std::optional<std::uint64_t> cut() const;
};

// Throws chromvale::Error (Unsupported) when FILE is of a kind that cannot be resumed,
// has no record or a damaged one, or was written by another run (other options, columns
// or version); FILE is untouched then. Nothing to resume from (no FILE yet, or an empty
// one) keeps nothing.
ResumePlan resume_plan(const std::filesystem::path& out, const Table& table, const RunStamp& stamp,
                       std::span<const Input> inputs);

// The sink for a file named by --out, chosen by its kind. A table's file is written row by
// row, each picture's rows flushed as soon as it and every picture before it are done, so
// that a kill loses at most the pictures in flight; its record is written first. Given a
// plan that keeps rows, the results handed over are those of the inputs it does not keep,
// each with its place among all the inputs, and the kept rows take their places between
// them (resume_plan says where the file is written). Features are written when the run
// finishes, for a set read from a geodata file. Throws chromvale::Error for a file of no
// known kind, for regions of another source, or when the file cannot be made; nothing has
// been written then. The table and the set must outlive the sink.
std::unique_ptr<Sink> file_sink(const std::filesystem::path& out, const Table& table,
                                const regions::RegionSet* set, const RunStamp& stamp,
                                std::span<const Input> inputs, const ResumePlan& plan = {});

// The table's columns kept in memory, cell by cell, for a data frame: the columns that
// keep() takes (all of the table's without it), each with its cells in row order.
class FrameSink final : public Sink {
 public:
  explicit FrameSink(const Table& table, const std::function<bool(const Column&)>& keep = {});

  void add(const PictureResult& result, std::size_t index) override;
  std::vector<SinkFailure> finish() override { return {}; }
  [[nodiscard]] std::string where() const override { return "a data frame"; }

  [[nodiscard]] const std::vector<const Column*>& columns() const { return columns_; }
  // cells()[c][r]: column c's cell in row r.
  [[nodiscard]] const std::vector<std::vector<Cell>>& cells() const { return cells_; }
  [[nodiscard]] std::size_t rows() const { return rows_; }

 private:
  const Table& table_;
  std::vector<const Column*> columns_;
  std::vector<std::vector<Cell>> cells_;
  std::size_t rows_ = 0;
};

// A run's sinks, fed together: a sink that throws is stopped there and its failure kept,
// so that the others (the table on standard output, say) still get every row.
class Sinks {
 public:
  void add(std::unique_ptr<Sink> sink);
  void add(const PictureResult& result, std::size_t index);
  // Finishes every sink still going; returns every failure, in the order they happened.
  std::vector<SinkFailure> finish();

 private:
  struct Entry {
    std::unique_ptr<Sink> sink;
    bool stopped = false;
  };
  std::vector<Entry> sinks_;
  std::vector<SinkFailure> failures_;
};

}  // namespace chromvale::batch
