// SPDX-License-Identifier: MIT
// The table as text into a stream: CSV with its header first, or JSON lines. Each
// result's rows are written as one piece as the result arrives, so a reader of the
// stream sees whole pictures; a write that fails is noticed at once, and finish() flushes
// and reports whatever the stream lost.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "chromvale/batch/sinks.h"
#include "chromvale/error.h"
#include "chromvale/pixel_rows.h"
#include "sinks.h"
#include "table_text.h"
#include "texts.h"

namespace chromvale::batch {
namespace {

enum class TextForm { Csv, JsonLines };

class TextSink : public Sink {
 public:
  // header: whether the stream starts here, and a CSV's header row is to be written.
  TextSink(std::FILE* out, const Table& table, std::string where, TextForm form, bool header)
      : out_(out), table_(table), where_(std::move(where)), form_(form) {
    if (form_ == TextForm::Csv && header) write(sinks::csv_header(table_));
  }

  void add(const PictureResult& result, std::size_t) override {
    write(form_ == TextForm::Csv ? sinks::csv_rows(table_, result)
                                 : sinks::json_lines(table_, result));
  }

  std::vector<SinkFailure> finish() override {
    if (std::fflush(out_) != 0 || std::ferror(out_)) fail();
    return {};
  }

  [[nodiscard]] std::string where() const override { return where_; }

 protected:
  void write(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) fail();
  }

  [[noreturn]] void fail() const {
    const int error = errno;
    throw Error(ErrorKind::Io,
                message(texts::kCannotWriteTable, {error != 0 ? std::strerror(error) : "?"}));
  }

  std::FILE* out_;
  const Table& table_;
  std::string where_;
  TextForm form_;
};

// A table's file, named by --out: its record first, then its rows, each picture's flushed
// at once, so that the file holds every picture handed over, whatever ends the run.
class TableFile final : public TextSink {
 public:
  TableFile(std::FILE* file, const std::filesystem::path& out, const Table& table, TextForm form,
            bool header)
      : TextSink(file, table, utf8(out), form, header) {
    if (std::fflush(out_) != 0) fail();
  }
  ~TableFile() override {
    if (out_ != nullptr) std::fclose(out_);
  }

  void add(const PictureResult& result, std::size_t index) override {
    TextSink::add(result, index);
    if (std::fflush(out_) != 0) fail();
  }

  std::vector<SinkFailure> finish() override {
    TextSink::finish();
    std::FILE* const file = std::exchange(out_, nullptr);
    if (std::fclose(file) != 0) fail();
    return {};
  }
};

// A resumed table whose kept rows are not all at its start: written anew beside FILE (the
// kept rows copied from it into their places between the measured ones) and put in its
// place once every input is in, its record after it. A run stopped or killed before then
// leaves FILE and its record as they were, every row it held still there.
class RewrittenTable final : public TextSink {
 public:
  RewrittenTable(std::FILE* part, const std::filesystem::path& out, std::filesystem::path part_path,
                 const Table& table, OutKind kind, const RunStamp& stamp,
                 std::span<const Input> inputs, const ResumePlan& plan)
      : TextSink(part, table, utf8(out), kind == OutKind::Csv ? TextForm::Csv : TextForm::JsonLines,
                 true),
        out_path_(out),
        part_path_(std::move(part_path)),
        kind_(kind),
        stamp_(stamp),
        inputs_(inputs),
        plan_(plan),
        old_(out, std::ios::binary),
        measured_(inputs.size() - plan.kept_count()) {
    if (!old_) fail();
  }
  ~RewrittenTable() override {
    if (out_ == nullptr) return;
    std::fclose(out_);
    std::error_code ignored;
    std::filesystem::remove(part_path_, ignored);
  }

  void add(const PictureResult& result, std::size_t index) override {
    copy_kept(index);
    TextSink::add(result, index);
    if (std::fflush(out_) != 0) fail();
    next_ = index + 1;
    ++handed_;
  }

  std::vector<SinkFailure> finish() override {
    if (handed_ < measured_) return {};  // stopped: FILE stays as it was
    copy_kept(inputs_.size());
    TextSink::finish();
    if (::fsync(::fileno(out_)) != 0) fail();
    std::FILE* const file = std::exchange(out_, nullptr);
    if (std::fclose(file) != 0) fail();
    // FILE first, its record after: a record never speaks for rows it did not see.
    std::error_code error;
    std::filesystem::rename(part_path_, out_path_, error);
    if (error) {
      throw Error(ErrorKind::Io,
                  message(texts::kCannotOpenOut, {utf8(out_path_), error.message()}));
    }
    write_record(out_path_, kind_, table_, stamp_, inputs_);
    return {};
  }

 private:
  // The kept rows of the inputs before `until`, from FILE as it was.
  void copy_kept(std::size_t until) {
    std::string chunk;
    for (; next_ < until; ++next_) {
      const std::optional<ResumePlan::Rows>& rows = plan_.kept[next_];
      if (!rows) continue;
      chunk.resize(static_cast<std::size_t>(rows->end - rows->begin));
      old_.seekg(static_cast<std::streamoff>(rows->begin));
      old_.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (!old_) fail();
      write(chunk);
    }
  }

  std::filesystem::path out_path_;
  std::filesystem::path part_path_;
  OutKind kind_;
  RunStamp stamp_;
  std::span<const Input> inputs_;
  ResumePlan plan_;
  std::ifstream old_;
  std::size_t measured_;  // the results the run is to hand over
  std::size_t handed_ = 0;
  std::size_t next_ = 0;  // the first input whose rows are not yet in
};

// Opens the table's file: made anew, or cut to the rows a resumed run keeps at its start.
std::FILE* open_table(const std::filesystem::path& out, std::uint64_t cut) {
  std::error_code error;
  if (cut > 0) std::filesystem::resize_file(out, cut, error);
  std::FILE* const file = error ? nullptr : std::fopen(out.c_str(), cut > 0 ? "ab" : "wb");
  if (file == nullptr) {
    const std::string why = error ? error.message() : std::strerror(errno);
    throw Error(ErrorKind::Io, message(texts::kCannotOpenOut, {utf8(out), why}));
  }
  return file;
}

}  // namespace

namespace sinks {

std::unique_ptr<Sink> table_file_sink(const std::filesystem::path& out, const Table& table,
                                      OutKind kind, const RunStamp& stamp,
                                      std::span<const Input> inputs, const ResumePlan& plan) {
  // What a resume that was ended left beside FILE is of no use now.
  const std::filesystem::path part = out.string() + ".chromvale-part";
  std::error_code ignored;
  std::filesystem::remove(part, ignored);
  const TextForm form = kind == OutKind::Csv ? TextForm::Csv : TextForm::JsonLines;
  const std::optional<std::uint64_t> cut = plan.kept.empty() ? 0 : plan.cut();
  if (!cut) {
    std::FILE* const file = std::fopen(part.c_str(), "wb");
    if (file == nullptr) {
      throw Error(ErrorKind::Io,
                  message(texts::kCannotOpenOut, {utf8(part), std::strerror(errno)}));
    }
    return std::make_unique<RewrittenTable>(file, out, part, table, kind, stamp, inputs, plan);
  }
  // A new table's file is emptied before its record is written, so that no record ever
  // stands beside rows of another run.
  std::FILE* const file = open_table(out, *cut);
  try {
    write_record(out, kind, table, stamp, inputs);
  } catch (...) {
    std::fclose(file);
    throw;
  }
  return std::make_unique<TableFile>(file, out, table, form, *cut == 0);
}

}  // namespace sinks

std::unique_ptr<Sink> csv_sink(std::FILE* out, const Table& table, std::string where) {
  return std::make_unique<TextSink>(out, table, std::move(where), TextForm::Csv, true);
}

std::unique_ptr<Sink> json_lines_sink(std::FILE* out, const Table& table, std::string where) {
  return std::make_unique<TextSink>(out, table, std::move(where), TextForm::JsonLines, true);
}

}  // namespace chromvale::batch
