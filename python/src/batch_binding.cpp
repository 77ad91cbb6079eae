// SPDX-License-Identifier: MIT
// Measuring runs on worker threads of its own with the GIL released; the calling thread
// wakes a few times a second to report progress and to let Ctrl-C stop the run.
#include "batch_binding.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "chromvale/batch/inputs.h"
#include "chromvale/batch/measure.h"
#include "chromvale/batch/table.h"
#include "chromvale/class_counts.h"
#include "chromvale/pictures.h"

namespace py = pybind11;

namespace chromvale::python {
namespace {

using batch::Input;
using batch::PictureResult;

constexpr auto kWakeInterval = std::chrono::milliseconds(100);

std::vector<std::pair<std::filesystem::path, std::string>> collect(
    const std::vector<std::filesystem::path>& paths, bool recursive) {
  std::vector<Input> inputs;
  {
    const py::gil_scoped_release release;
    inputs = batch::collect_inputs(paths, recursive);
  }
  std::vector<std::pair<std::filesystem::path, std::string>> out;
  out.reserve(inputs.size());
  for (Input& i : inputs) out.emplace_back(std::move(i.path), std::move(i.listing_error));
  return out;
}

// Measures every input on the given number of threads; results in input order.
class Run {
 public:
  Run(std::vector<Input> inputs, batch::MeasureOptions options, int jobs)
      : inputs_(std::move(inputs)), results_(inputs_.size()), options_(options) {
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    const int wanted = jobs > 0 ? jobs : std::max(hardware, 1);
    const auto workers = std::min<std::size_t>(static_cast<std::size_t>(wanted), inputs_.size());
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

  // Waits up to one wake interval; returns how many inputs are measured so far.
  std::size_t wait() {
    std::unique_lock lock(mutex_);
    finished_.wait_for(lock, kWakeInterval, [&] { return done_ == inputs_.size(); });
    return done_;
  }
  [[nodiscard]] std::size_t size() const { return inputs_.size(); }
  std::vector<PictureResult> take() { return std::move(results_); }

 private:
  void work() {
    batch::Measurer measurer(options_);
    for (std::size_t i = next_++; i < inputs_.size() && !stop_; i = next_++) {
      results_[i] = measurer.measure(inputs_[i]);
      const std::lock_guard lock(mutex_);
      ++done_;
      finished_.notify_all();
    }
  }

  std::vector<Input> inputs_;
  std::vector<PictureResult> results_;
  batch::MeasureOptions options_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t done_ = 0;
  std::vector<std::thread> threads_;
};

py::object cell_value(const batch::Cell& cell) {
  switch (cell.kind) {
    case batch::Cell::Kind::Integer:
      return py::int_(cell.number);
    case batch::Cell::Kind::Hundredths:
      // The division is correctly rounded, so this is the double that "12.34" parses to.
      return py::float_(static_cast<double>(cell.number) / 100.0);
    case batch::Cell::Kind::Text:
      return py::str(cell.text);
    case batch::Cell::Kind::Empty:
      break;
  }
  return py::none();
}

// Threads for libvips' own decoding: as the batch tool gives them, the cores the
// picture workers leave, unless the caller says (a Dask task, whose worker already runs
// one task per core, decodes on one).
void set_decode_threads(int decode_threads, int jobs, std::size_t pictures) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int wanted = jobs > 0 ? jobs : cores;
  const int workers = static_cast<int>(
      std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(wanted), pictures)));
  pictures::set_decode_threads(decode_threads > 0 ? decode_threads : std::max(1, cores / workers));
}

// The table's column names and one list of values per row, as the CSV's cells.
py::tuple measure(const std::vector<std::pair<std::filesystem::path, std::string>>& items,
                  bool histogram, bool skip_transparent, int jobs, int decode_threads,
                  const py::object& progress) {
  std::vector<Input> inputs;
  inputs.reserve(items.size());
  for (const auto& [path, error] : items) inputs.push_back({path, error});
  set_decode_threads(decode_threads, jobs, inputs.size());
  std::vector<PictureResult> results;
  {
    Run run(std::move(inputs), {.histogram = histogram, .skip_transparent = skip_transparent},
            jobs);
    std::size_t reported = 0;
    for (;;) {
      std::size_t done;
      {
        const py::gil_scoped_release release;
        done = run.wait();
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!progress.is_none() && done != reported) progress(done, run.size());
      reported = done;
      if (done == run.size()) break;
    }
    results = run.take();
  }
  const batch::TableOptions options{.histogram = histogram, .transparent_count = skip_transparent};
  py::list rows;
  for (const PictureResult& r : results) {
    py::list row;
    for (const batch::Cell& cell : batch::row_cells(r, options)) row.append(cell_value(cell));
    rows.append(row);
  }
  return py::make_tuple(batch::column_names(options), rows);
}

// What each column holds, "text", "integer" or "hundredths", read off the cells of a
// measured picture, so that the data frame's column types follow the table's definition.
py::dict column_kinds(bool histogram, bool transparent_count) {
  const batch::TableOptions options{.histogram = histogram, .transparent_count = transparent_count};
  PictureResult measured;
  measured.file = "picture";
  measured.width = 1;
  measured.height = 1;
  measured.counts[views::kNoClass] = 1;
  if (histogram) measured.hues.emplace();
  const std::vector<std::string> names = batch::column_names(options);
  const std::vector<batch::Cell> cells = batch::row_cells(measured, options);
  py::dict out;
  for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i) {
    const auto kind = cells[i].kind;
    out[py::str(names[i])] = kind == batch::Cell::Kind::Integer      ? "integer"
                             : kind == batch::Cell::Kind::Hundredths ? "hundredths"
                                                                     : "text";
  }
  return out;
}

}  // namespace

void bind_batch(py::module_& m) {
  m.def("collect_inputs", &collect, py::arg("paths"), py::arg("recursive"));
  m.def("measure_inputs", &measure, py::arg("inputs"), py::arg("histogram"),
        py::arg("skip_transparent"), py::arg("jobs"), py::arg("decode_threads"),
        py::arg("progress"));
  m.def("share_hundredths", &batch::share_hundredths, py::arg("count"), py::arg("pixels"));
  m.def("column_kinds", &column_kinds, py::arg("histogram"), py::arg("transparent_count"));
  m.def(
      "column_names",
      [](bool histogram, bool transparent_count) {
        return batch::column_names(
            {.histogram = histogram, .transparent_count = transparent_count});
      },
      py::arg("histogram"), py::arg("transparent_count"));
}

}  // namespace chromvale::python
