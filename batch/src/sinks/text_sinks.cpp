// SPDX-License-Identifier: MIT
// The table as text into a stream: CSV with its header first, or JSON lines. Each
// result's rows are written as one piece as the result arrives, so a reader of the
// stream sees whole pictures; a write that fails is noticed at once, and finish() flushes
// and reports whatever the stream lost.
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "chromvale/batch/sinks.h"
#include "chromvale/error.h"
#include "table_text.h"
#include "texts.h"

namespace chromvale::batch {
namespace {

enum class TextForm { Csv, JsonLines };

class TextSink final : public Sink {
 public:
  TextSink(std::FILE* out, const Table& table, std::string where, TextForm form)
      : out_(out), table_(table), where_(std::move(where)), form_(form) {
    if (form_ == TextForm::Csv) write(sinks::csv_header(table_));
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

 private:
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

}  // namespace

std::unique_ptr<Sink> csv_sink(std::FILE* out, const Table& table, std::string where) {
  return std::make_unique<TextSink>(out, table, std::move(where), TextForm::Csv);
}

std::unique_ptr<Sink> json_lines_sink(std::FILE* out, const Table& table, std::string where) {
  return std::make_unique<TextSink>(out, table, std::move(where), TextForm::JsonLines);
}

}  // namespace chromvale::batch
