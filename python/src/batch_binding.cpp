// SPDX-License-Identifier: MIT
// The batch runner measures on worker threads of its own while this thread waits with the
// GIL released; a few times a second it takes the GIL back to report progress and to let
// Ctrl-C stop the run. The results go into a frame sink as they come, and the table comes
// back as its cells, column by column, with the columns' kinds and roles, from the one
// table definition the batch tool writes its CSV from.
#include "batch_binding.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "chromvale/batch/index_options.h"
#include "chromvale/batch/inputs.h"
#include "chromvale/batch/run.h"
#include "chromvale/batch/sinks.h"
#include "chromvale/batch/table.h"
#include "chromvale/batch/worker.h"
#include "regions_binding.h"

namespace py = pybind11;

namespace chromvale::python {
namespace {

using batch::Input;
using batch::PictureResult;
using InputItem = std::pair<std::filesystem::path, std::string>;

std::vector<InputItem> collect(const std::vector<std::filesystem::path>& paths, bool recursive) {
  std::vector<Input> inputs;
  {
    const py::gil_scoped_release release;
    inputs = batch::collect_inputs(paths, recursive);
  }
  std::vector<InputItem> out;
  out.reserve(inputs.size());
  for (Input& i : inputs) out.emplace_back(std::move(i.path), std::move(i.listing_error));
  return out;
}

}  // namespace

const char* kind_name(batch::ColumnKind kind) {
  switch (kind) {
    case batch::ColumnKind::Integer:
      return "integer";
    case batch::ColumnKind::Hundredths:
      return "hundredths";
    case batch::ColumnKind::Real:
      return "real";
    case batch::ColumnKind::Millionths:
      return "millionths";
    case batch::ColumnKind::Text:
      break;
  }
  return "text";
}

// The worker processes: chromvale-worker, installed beside this module.
std::vector<std::string> worker_command() {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&worker_command), &self) == 0 || self.dli_fname == nullptr) {
    throw std::runtime_error("cannot tell where the chromvale module lies");
  }
  const std::filesystem::path worker =
      std::filesystem::path(self.dli_fname).parent_path() / "chromvale-worker";
  return {worker.string(), std::string(batch::kWorkerSwitch)};
}

// A cell as Python holds it.
py::object cell_value(const batch::Cell& cell) {
  switch (cell.kind) {
    case batch::Cell::Kind::Integer:
      return py::int_(cell.number);
    case batch::Cell::Kind::Hundredths:
      return py::float_(cell.share());
    case batch::Cell::Kind::Text:
      return py::str(cell.text);
    case batch::Cell::Kind::Real:
      return py::float_(cell.real);
    case batch::Cell::Kind::Millionths:
      return py::float_(cell.millionths());
    case batch::Cell::Kind::Empty:
      break;
  }
  return py::none();
}

py::tuple frame_columns(const batch::FrameSink& sink) {
  py::list names;
  py::list kinds;
  py::list roles;
  py::list columns;
  for (std::size_t c = 0; c < sink.columns().size(); ++c) {
    const batch::Column& column = *sink.columns()[c];
    names.append(column.name);
    kinds.append(kind_name(column.kind));
    roles.append(std::string(batch::role_name(column.role)));
    py::list cells;
    for (const batch::Cell& cell : sink.cells()[c]) cells.append(cell_value(cell));
    columns.append(std::move(cells));
  }
  return py::make_tuple(names, kinds, roles, columns);
}

namespace {

// Runs the batch with the GIL released, each result into the sink; progress(done, total)
// and the signal check run with the GIL held, on the runner's ticks. A Python exception
// raised there ends the run.
void run_released(const std::vector<Input>& inputs, const batch::Request& request,
                  const py::object& progress, batch::Sink& sink) {
  std::size_t done = 0;
  std::size_t reported = 0;
  std::optional<py::error_already_set> raised;
  const auto report = [&] {
    const py::gil_scoped_acquire acquire;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!progress.is_none() && done != reported) progress(done, inputs.size());
      reported = done;
      return true;
    } catch (py::error_already_set& e) {
      raised.emplace(std::move(e));
      return false;
    }
  };
  {
    const py::gil_scoped_release release;
    batch::run(
        inputs, request,
        [&](const PictureResult& result, std::size_t index) {
          sink.add(result, index);
          ++done;
        },
        report);
  }
  if (raised) throw std::move(*raised);
  if (!report() && raised) throw std::move(*raised);
}

// The field measures' options, as the CLI reads them; a bad one raises ValueError.
void add_index_options(batch::MeasureOptions& options, bool indices, const std::string& canopeo,
                       const std::string& taken_from_name) {
  try {
    if (indices) {
      options.indices =
          canopeo.empty() ? views::CanopeoParameters{} : batch::parse_canopeo(canopeo);
    }
  } catch (const Error& e) {
    throw py::value_error("canopeo: " + std::string(e.english()));
  }
  try {
    if (!taken_from_name.empty()) options.taken_from_name.emplace(taken_from_name);
  } catch (const Error& e) {
    throw py::value_error("taken_from_name: " + std::string(e.english()));
  }
}

// The table's columns, as frame_columns gives them: one row per picture, or with regions
// one per picture and region.
py::tuple measure(const std::vector<InputItem>& items, bool histogram, bool skip_transparent,
                  std::int64_t max_pixels, int jobs, int decode_threads, const py::object& progress,
                  const SharedRegions& regions, double picture_timeout, std::int64_t max_memory,
                  bool indices, const std::string& canopeo, const std::string& taken_from_name,
                  const std::string& bands) {
  std::vector<Input> inputs;
  inputs.reserve(items.size());
  for (const auto& [path, error] : items) inputs.push_back({path, error});
  // Field by field: a designated initializer of the whole request sets GCC 12 guessing
  // that its optional parts may be read unset.
  batch::Request request;
  request.measure.histogram = histogram;
  request.measure.skip_transparent = skip_transparent;
  request.measure.max_pixels = max_pixels;
  try {
    request.measure.band_names = batch::parse_band_names(bands);
  } catch (const std::invalid_argument& e) {
    throw py::value_error("bands: " + std::string(e.what()));
  }
  request.measure.regions = regions.get();
  request.jobs = jobs;
  request.decode_threads = decode_threads;
  request.worker = worker_command();
  request.picture_timeout = picture_timeout;
  request.max_memory = max_memory > 0 ? max_memory : batch::default_max_memory();
  add_index_options(request.measure, indices, canopeo, taken_from_name);
  const batch::Table table({.histogram = histogram,
                            .transparent_count = skip_transparent,
                            .regions = regions.get(),
                            .indices = indices});
  batch::FrameSink sink(table);
  run_released(inputs, request, progress, sink);
  return frame_columns(sink);
}

// Each column of the table without regions, what it holds and its role.
std::vector<std::tuple<std::string, std::string, std::string>> columns(bool histogram,
                                                                       bool transparent_count,
                                                                       bool indices) {
  const batch::Table table(
      {.histogram = histogram, .transparent_count = transparent_count, .indices = indices});
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  for (const batch::Column& column : table.columns()) {
    if (column.in_table) {
      out.emplace_back(column.name, kind_name(column.kind), batch::role_name(column.role));
    }
  }
  return out;
}

}  // namespace

void bind_batch(py::module_& m) {
  m.def("collect_inputs", &collect, py::arg("paths"), py::arg("recursive"));
  m.def("measure_inputs", &measure, py::arg("inputs"), py::arg("histogram"),
        py::arg("skip_transparent"), py::arg("max_pixels"), py::arg("jobs"),
        py::arg("decode_threads"), py::arg("progress"), py::arg("regions") = SharedRegions(),
        py::arg("picture_timeout") = 0.0, py::arg("max_memory") = 0, py::arg("indices") = false,
        py::arg("canopeo") = "", py::arg("taken_from_name") = "", py::arg("bands") = "");
  m.def("share_hundredths", &batch::share_hundredths, py::arg("count"), py::arg("pixels"));
  m.def("columns", &columns, py::arg("histogram"), py::arg("transparent_count"),
        py::arg("indices") = false);
  m.def("free_field_name", &batch::free_field_name, py::arg("name"), py::arg("taken"));
  m.def("memory_size", &batch::parse_memory_size, py::arg("text"));
  m.def(
      "column_names",
      [](bool histogram, bool transparent_count, bool indices) {
        return batch::Table({.histogram = histogram,
                             .transparent_count = transparent_count,
                             .indices = indices})
            .names();
      },
      py::arg("histogram"), py::arg("transparent_count"), py::arg("indices") = false);
  m.attr("DEFAULT_MAX_PIXELS") = batch::MeasureOptions{}.max_pixels;
}

}  // namespace chromvale::python
