// SPDX-License-Identifier: MIT
// Writing a report as the results come in: each result's rows go to stats.csv at once (the
// CSV sink's own text) and into the page's data, its previews to a queue that a few writer
// threads empty, so that encoding PNG files never holds up the measuring; index.html is
// written last, when every row is known.
#include "chromvale/batch/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base64.h"
#include "chromvale/colour.h"
#include "chromvale/error.h"
#include "chromvale/pictures.h"
#include "json_text.h"
#include "report_page.h"
#include "texts.h"

namespace chromvale::batch {
namespace {

using texts::kCannotWriteReport;

[[noreturn]] void fail_write(const std::filesystem::path& path, const std::string& why) {
  throw Error(ErrorKind::Io, message(kCannotWriteReport, {utf8(path) + ": " + why}));
}

// A preview job: both files of one picture.
struct PreviewJob {
  std::filesystem::path picture;
  std::filesystem::path view;
  std::shared_ptr<const Previews> previews;
};

// Threads that write the previews' PNG files; add() waits while the queue is full, so
// that a slow disk holds the previews of only a few pictures in memory.
class PreviewWriter {
 public:
  explicit PreviewWriter(int threads) {
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { work(); });
  }
  PreviewWriter(const PreviewWriter&) = delete;
  PreviewWriter& operator=(const PreviewWriter&) = delete;
  ~PreviewWriter() { stop(); }

  void add(PreviewJob job) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return jobs_.size() < kQueued; });
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

  // Writes what is queued and ends the threads; returns what could not be written.
  std::vector<SinkFailure> stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    return std::move(failures_);
  }

 private:
  static constexpr std::size_t kQueued = 32;

  void work() {
    for (;;) {
      PreviewJob job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      write(job.picture, job.previews->picture, kPicture);
      write(job.view, job.previews->view, kView);
    }
  }

  // Previews are written by the thousand, so they are written for speed: a picture's
  // preview is stored without compression, which costs a millisecond where zlib costs
  // tens on a detailed picture and would save less than half its bytes; a view's preview
  // is one grey band compressed by runs alone, which masks and grey codes compress well.
  // Neither waits for the disk: a report's previews can always be made again.
  static constexpr pictures::PngOptions kPicture{
      .compression = 0, .filters = false, .durable = false};
  static constexpr pictures::PngOptions kView{
      .compression = 1, .filters = false, .grey_when_grey = true, .runs = true, .durable = false};

  void write(const std::filesystem::path& path, const Image24& image,
             const pictures::PngOptions& options) {
    try {
      pictures::write_png(path, image.rows(), options);
    } catch (const Error& e) {
      const std::lock_guard lock(mutex_);
      failures_.push_back({utf8(path), e.message()});
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<PreviewJob> jobs_;
  bool stopping_ = false;
  std::vector<SinkFailure> failures_;
  std::vector<std::thread> threads_;
};

// "#rrggbb" of a fully saturated, fully bright colour of this hue (a multiple of 36
// degrees here), rounded as colour pickers round.
std::string hue_colour(int degrees) {
  const double h = degrees / 60.0;
  const double f = h - std::floor(h);
  const std::array<std::array<double, 3>, 6> sectors = {
      {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}}};
  const auto& rgb = sectors[static_cast<std::size_t>(h) % 6];
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (const double c : rgb) {
    const auto v = static_cast<int>(std::lround(c * 255));
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

// The page's classes in the table's order: the ten hue classes, white, none.
nlohmann::json classes_json() {
  nlohmann::json out = nlohmann::json::array();
  for (int k = colour::kFirstHueClass; k <= colour::kWhiteClass; ++k) {
    const ViewName& view = class_view(k);
    const std::string colour = k == colour::kWhiteClass
                                   ? "#d9d9d9"
                                   : hue_colour(colour::kBandWidth * (k - colour::kFirstHueClass));
    out.push_back({{"name", view.column}, {"label", view.name}, {"colour", colour}});
  }
  out.push_back({{"name", "none"}, {"label", "none"}, {"colour", "#404040"}});
  return out;
}

// The 360 bins scaled to bytes against the largest, in base64; a bin with any pixel is
// at least 1, so that no hue present vanishes from the drawing.
std::string scaled_hues(const views::HueHistogram& hues, std::int64_t& largest) {
  largest = *std::max_element(hues.begin(), hues.end());
  std::string bytes(hues.size(), '\0');
  for (std::size_t h = 0; h < hues.size(); ++h) {
    if (hues[h] == 0) continue;
    const std::int64_t v = hues[h] * 255 / largest;
    bytes[h] = static_cast<char>(std::max<std::int64_t>(1, v));
  }
  return report::base64(bytes);
}

// A cell as the page's script reads it: shares as whole hundredths, means and ratios as
// whole millionths, no number for a real that is not finite.
nlohmann::json page_cell(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Empty:
      break;
    case Cell::Kind::Integer:
    case Cell::Kind::Hundredths:
    case Cell::Kind::Millionths:
      return cell.number;
    case Cell::Kind::Text:
      return cell.text;
    case Cell::Kind::Real:
      if (std::isfinite(cell.real)) return cell.real;
      break;
  }
  return nullptr;
}

// How the page's script reads a column's numbers: shares and quantiles as whole
// hundredths, means and ratios as whole millionths.
const char* kind_word(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Integer:
      return "integer";
    case ColumnKind::Hundredths:
      return "hundredths";
    case ColumnKind::Millionths:
      return "millionths";
    case ColumnKind::Real:
      return "real";
    case ColumnKind::Text:
      break;
  }
  return "text";
}

// The page leaves out the 360 hue columns (it draws each row's histogram from its own
// data) and the window's integer percentages, which the shares repeat.
bool on_page(const Column& column) {
  return column.role != ColumnRole::Histogram && column.role != ColumnRole::Percent;
}

std::FILE* open_table(const std::filesystem::path& path) {
  std::FILE* const file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fail_write(path, "cannot open the file");
  return file;
}

class ReportSink final : public Sink {
 public:
  explicit ReportSink(ReportOptions options)
      : options_(std::move(options)), table_(options_.table), writer_(options_.writer_threads) {
    std::error_code error;
    std::filesystem::create_directories(options_.folder, error);
    if (error) fail_write(options_.folder, error.message());
    for (const Column& column : table_.columns()) {
      if (!column.in_table || !on_page(column)) continue;
      if (column.role == ColumnRole::Field || column.role == ColumnRole::Repair) {
        fields_.push_back(shown_.size());
      }
      shown_.push_back(&column);
    }
    csv_file_ = open_table(options_.folder / "stats.csv");
    csv_ = csv_sink(csv_file_, table_, utf8(options_.folder / "stats.csv"));
  }

  ~ReportSink() override {
    if (csv_file_ != nullptr) std::fclose(csv_file_);
  }

  void add(const PictureResult& result, std::size_t index) override {
    ++pictures_;
    if (result.failed()) ++failed_;
    csv_->add(result, index);
    const std::string stem = report::preview_stem(index);
    if (result.previews) {
      writer_.add({options_.folder / (stem + ".png"), options_.folder / (stem + "-view.png"),
                   result.previews});
    }
    for (std::size_t k = 0; k < table_.row_count(result); ++k) {
      const Row row = table_.row(result, k);
      nlohmann::json cells = nlohmann::json::array();
      for (const Column* column : shown_) cells.push_back(page_cell(Table::cell(*column, row)));
      cells.push_back(result.previews ? nlohmann::json(stem) : nlohmann::json(nullptr));
      if (row.hues()) {
        std::int64_t largest = 0;
        cells.push_back(scaled_hues(*row.hues(), largest));
        cells.push_back(largest);
        cells.push_back(result.hue_row_step);
      } else {
        cells.insert(cells.end(), {nullptr, 0, 1});
      }
      // Each row's text is kept, not its JSON values, so that the page's data costs its
      // text alone however many pictures there are.
      rows_ += rows_.empty() ? "" : ",\n";
      rows_ += sinks::dump(cells);
    }
  }

  std::vector<SinkFailure> finish() override {
    std::vector<SinkFailure> failures = writer_.stop();
    try {
      for (SinkFailure& f : csv_->finish()) failures.push_back(std::move(f));
    } catch (const Error& e) {
      failures.push_back({csv_->where(), e.message()});
    }
    const bool closed = std::fclose(csv_file_) == 0;
    csv_file_ = nullptr;
    if (!closed) {
      failures.push_back(
          {utf8(options_.folder / "stats.csv"), message(kCannotWriteReport, {"stats.csv"})});
    }
    write_page(failures);
    return failures;
  }

  [[nodiscard]] std::string where() const override { return utf8(options_.folder); }

 private:
  // The data block: everything about the batch, then the rows, whose text is kept apart.
  [[nodiscard]] std::string data() const {
    const ViewName& view = options_.view;
    const bool one_class =
        view.kind == ViewKind::HueClasses && view.class_number != colour::kAllClasses;
    nlohmann::json names = nlohmann::json::array();
    nlohmann::json kinds = nlohmann::json::array();
    nlohmann::json roles = nlohmann::json::array();
    for (const Column* column : shown_) {
      names.push_back(column->name);
      kinds.push_back(kind_word(column->kind));
      roles.push_back(role_name(column->role));
    }
    const nlohmann::json head = {
        {"version", options_.version},
        {"options", options_.options},
        {"view",
         {{"name", view.name},
          {"caption", view.caption},
          {"class", one_class ? nlohmann::json(view.column) : nlohmann::json(nullptr)}}},
        {"pictures", pictures_},
        {"failed", failed_},
        {"classes", classes_json()},
        {"columns", names},
        {"kinds", kinds},
        {"roles", roles},
        {"fields", fields_}};
    std::string text = sinks::dump(head);
    // The rows join the object last, from their own text: "...}" becomes "...,"rows":[...]}".
    text.pop_back();
    return text + ",\"rows\":[\n" + rows_ + "]}";
  }

  void write_page(std::vector<SinkFailure>& failures) const {
    const std::filesystem::path index = options_.folder / "index.html";
    const std::filesystem::path temporary = options_.folder / ".index.html.tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << report::page(data());
      out.close();
      if (!out) {
        failures.push_back({utf8(index), message(kCannotWriteReport, {"index.html"})});
        return;
      }
    }
    std::error_code error;
    std::filesystem::rename(temporary, index, error);
    if (error) failures.push_back({utf8(index), message(kCannotWriteReport, {error.message()})});
  }

  ReportOptions options_;
  Table table_;
  std::vector<const Column*> shown_;  // the table's columns that the page shows
  std::vector<std::size_t> fields_;   // of those, the regions' carried fields
  std::FILE* csv_file_ = nullptr;
  std::unique_ptr<Sink> csv_;  // stats.csv, as stats writes it
  std::string rows_;           // the page's rows so far, as JSON arrays
  std::size_t pictures_ = 0;
  std::size_t failed_ = 0;
  PreviewWriter writer_;
};

}  // namespace

std::unique_ptr<Sink> report_sink(ReportOptions options) {
  return std::make_unique<ReportSink>(std::move(options));
}

}  // namespace chromvale::batch
