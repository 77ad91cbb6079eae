// SPDX-License-Identifier: MIT
// Writing a report as the results come in: each result's rows go to stats.csv at once and
// into the page's data, its previews to a queue that a few writer threads empty, so that
// encoding PNG files never holds up the measuring; index.html is written last, when every
// row is known.
#include "chromvale/batch/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "chromvale/colour.h"
#include "chromvale/error.h"
#include "chromvale/pictures.h"
#include "report_encoding.h"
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
  std::vector<ReportFailure> stop() {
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
  std::vector<ReportFailure> failures_;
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
std::string classes_json() {
  std::string out = "[";
  for (int k = colour::kFirstHueClass; k <= colour::kWhiteClass; ++k) {
    const ViewName& view = class_view(k);
    const std::string colour = k == colour::kWhiteClass
                                   ? "#d9d9d9"
                                   : hue_colour(colour::kBandWidth * (k - colour::kFirstHueClass));
    out += "{\"name\":\"" + std::string(view.column) + "\",\"label\":\"" + std::string(view.name) +
           "\",\"colour\":\"" + colour + "\"},";
  }
  return out + "{\"name\":\"none\",\"label\":\"none\",\"colour\":\"#404040\"}]";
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

void append_cell(std::string& out, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Empty:
      out += "null";
      break;
    case Cell::Kind::Integer:
    case Cell::Kind::Hundredths:
      out += std::to_string(cell.number);
      break;
    case Cell::Kind::Text:
      report::append_json_string(out, cell.text);
      break;
    case Cell::Kind::Real: {
      if (!std::isfinite(cell.real)) {
        out += "null";
        break;
      }
      char digits[32];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, cell.real);
      out.append(digits, end);
      break;
    }
  }
}

}  // namespace

struct ReportWriter::State {
  ReportOptions options;
  Table table;
  std::vector<std::size_t> shown;   // the cells of the table that the page shows
  std::vector<std::size_t> fields;  // of those, the regions' carried fields
  std::string page_columns;         // their names, as JSON
  std::ofstream csv;
  std::string rows;  // the page's rows so far, as JSON arrays
  std::size_t pictures = 0;
  std::size_t failed = 0;
  PreviewWriter writer;

  explicit State(ReportOptions o)
      : options(std::move(o)), table(options.table), writer(options.writer_threads) {}
};

namespace {

// The page leaves out the 360 hue columns (it draws each row's histogram from its own
// data) and the window's integer percentages, which the shares repeat.
bool on_page(const Column& column) {
  return column.json != "hue_histogram[]" && !column.json.ends_with(".percent");
}

}  // namespace

ReportWriter::ReportWriter(ReportOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
  State& s = *state_;
  std::error_code error;
  std::filesystem::create_directories(s.options.folder, error);
  if (error) fail_write(s.options.folder, error.message());
  s.page_columns = "[";
  std::size_t cell = 0;
  for (const Column& column : s.table.columns()) {
    if (!column.in_table) continue;
    if (on_page(column)) {
      if (column.json == "fields") s.fields.push_back(s.shown.size());
      s.shown.push_back(cell);
      if (s.page_columns.size() > 1) s.page_columns += ',';
      report::append_json_string(s.page_columns, column.name);
    }
    ++cell;
  }
  s.page_columns += ']';
  const std::filesystem::path csv = s.options.folder / "stats.csv";
  s.csv.open(csv, std::ios::binary | std::ios::trunc);
  if (!s.csv) fail_write(csv, "cannot open the file");
  s.csv << s.table.csv_header();
}

ReportWriter::~ReportWriter() = default;

void ReportWriter::add(const PictureResult& result, std::size_t index) {
  State& s = *state_;
  ++s.pictures;
  if (result.failed()) ++s.failed;
  s.csv << s.table.csv_rows(result);
  const std::string stem = report::preview_stem(index);
  if (result.previews) {
    s.writer.add({s.options.folder / (stem + ".png"), s.options.folder / (stem + "-view.png"),
                  result.previews});
  }
  for (std::size_t k = 0; k < s.table.row_count(result); ++k) {
    const Row row = s.table.row(result, k);
    const std::vector<Cell> cells = s.table.cells(row);
    s.rows += s.rows.empty() ? "[" : ",\n[";
    for (const std::size_t i : s.shown) {
      append_cell(s.rows, cells[i]);
      s.rows += ',';
    }
    s.rows += result.previews ? "\"" + stem + "\"," : "null,";
    if (row.hues()) {
      std::int64_t largest = 0;
      const std::string hues = scaled_hues(*row.hues(), largest);
      s.rows += "\"" + hues + "\"," + std::to_string(largest) + "," +
                std::to_string(result.hue_row_step) + "]";
    } else {
      s.rows += "null,0,1]";
    }
  }
}

std::vector<ReportFailure> ReportWriter::finish() {
  State& s = *state_;
  std::vector<ReportFailure> failures = s.writer.stop();
  s.csv.flush();
  if (!s.csv)
    failures.push_back(
        {utf8(s.options.folder / "stats.csv"), message(kCannotWriteReport, {"stats.csv"})});
  s.csv.close();

  std::string data = "{\"version\":";
  report::append_json_string(data, s.options.version);
  data += ",\"options\":";
  report::append_json_string(data, s.options.options);
  data += ",\"view\":{\"name\":";
  report::append_json_string(data, s.options.view.name);
  data += ",\"caption\":";
  report::append_json_string(data, s.options.view.caption);
  data += ",\"class\":";
  const bool one_class = s.options.view.kind == ViewKind::HueClasses &&
                         s.options.view.class_number != colour::kAllClasses;
  if (one_class) {
    report::append_json_string(data, s.options.view.column);
  } else {
    data += "null";
  }
  data += "},\"pictures\":" + std::to_string(s.pictures) +
          ",\"failed\":" + std::to_string(s.failed) + ",\"classes\":" + classes_json() +
          ",\"columns\":" + s.page_columns + ",\"fields\":[";
  for (std::size_t i = 0; i < s.fields.size(); ++i) {
    data += (i ? "," : "") + std::to_string(s.fields[i]);
  }
  data += "],\"rows\":[\n" + s.rows + "]}";

  const std::filesystem::path index = s.options.folder / "index.html";
  const std::filesystem::path temporary = s.options.folder / ".index.html.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << report::page(data);
    out.close();
    if (!out) {
      failures.push_back({utf8(index), message(kCannotWriteReport, {"index.html"})});
      return failures;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, index, error);
  if (error) failures.push_back({utf8(index), message(kCannotWriteReport, {error.message()})});
  return failures;
}

namespace report {

std::string preview_stem(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "p%06zu", index + 1);
  return name;
}

}  // namespace report

}  // namespace chromvale::batch
