// SPDX-License-Identifier: MIT
// The table as text into a stream: CSV with its header first, or JSON lines. Each
// result's rows are written as one piece as the result arrives, so a reader of the
// stream sees whole pictures; a write that fails is noticed at once, and finish() flushes
// and reports whatever the stream lost.
#include <cerrno>
#include <cstring>
#include <filesystem>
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

// Opens the table's file: made anew, or cut to the rows a resumed run keeps.
std::FILE* open_table(const std::filesystem::path& out, const ResumePoint& from) {
  std::error_code error;
  if (from.bytes > 0) std::filesystem::resize_file(out, from.bytes, error);
  std::FILE* const file = error ? nullptr : std::fopen(out.c_str(), from.bytes > 0 ? "ab" : "wb");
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
                                      std::span<const Input> inputs, const ResumePoint& from) {
  // A new table's file is emptied before its record is written, so that no record ever
  // stands beside rows of another run.
  std::FILE* const file = open_table(out, from);
  try {
    write_record(out, kind, table, stamp, inputs);
  } catch (...) {
    std::fclose(file);
    throw;
  }
  return std::make_unique<TableFile>(file, out, table,
                                     kind == OutKind::Csv ? TextForm::Csv : TextForm::JsonLines,
                                     from.bytes == 0);
}

}  // namespace sinks

std::unique_ptr<Sink> csv_sink(std::FILE* out, const Table& table, std::string where) {
  return std::make_unique<TextSink>(out, table, std::move(where), TextForm::Csv, true);
}

std::unique_ptr<Sink> json_lines_sink(std::FILE* out, const Table& table, std::string where) {
  return std::make_unique<TextSink>(out, table, std::move(where), TextForm::JsonLines, true);
}

}  // namespace chromvale::batch
