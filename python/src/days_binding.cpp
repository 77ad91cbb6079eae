// SPDX-License-Identifier: MIT
// The frame's columns arrive as lists of Python values (str or None for texts, float,
// NaN or None for the measures); each float is a table cell of six decimals, so its
// millionths are exactly round(value * 10^6), the integers the CLI reads from the text.
// The library's errors name their options as no face spells them; here they take the
// keywords' names.
#include "days_binding.h"

#include <pybind11/stl.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch_binding.h"
#include "chromvale/batch/days.h"
#include "chromvale/error.h"

namespace py = pybind11;

namespace chromvale::python {
namespace {

// None and any non-str value both give an empty text rather than raising, so a number in a text
// column reads as empty.
std::string text_of(const py::handle& v) {
  if (v.is_none() || !py::isinstance<py::str>(v)) return {};
  return v.cast<std::string>();
}

// None and NaN both mean a missing measure. Any other value must cast to double; for example,
// 0.412345 becomes 412345 millionths.
std::optional<std::int64_t> millionths_of(const py::handle& v) {
  if (v.is_none()) return std::nullopt;
  const double x = v.cast<double>();
  if (std::isnan(x)) return std::nullopt;
  return std::llround(x * 1e6);
}

// std::map hands the names over in sorted order. The unchecked dereferences of taken and the five
// measure columns below rely on check_stats_columns having required those columns.
batch::DayPictures pictures_of(const std::map<std::string, py::list>& columns, std::size_t rows) {
  std::vector<std::string> names;
  for (const auto& [name, values] : columns) names.push_back(name);
  batch::check_stats_columns(names);
  const auto column = [&](const char* name) -> const py::list* {
    const auto found = columns.find(name);
    return found == columns.end() ? nullptr : &found->second;
  };
  batch::DayPictures out;
  // The table counts as having regions exactly when a region column is present.
  out.regions = column("region") != nullptr;
  const py::list* const file = column("file");
  const py::list* const region = column("region");
  const py::list* const error = column("error");
  const py::list& taken = *column("taken");
  for (std::size_t r = 0; r < rows; ++r) {
    const auto i = static_cast<py::ssize_t>(r);
    batch::DayPicture p;
    // Row numbers are 1-based.
    p.row = r + 1;
    if (file) p.file = text_of((*file)[i]);
    if (region) {
      const py::handle id = (*region)[i];
      // Region ids that are neither str nor None, such as integers, are turned to text with str(),
      // so 7 becomes "7".
      p.region = py::isinstance<py::str>(id) || id.is_none() ? text_of(id)
                                                             : py::str(id).cast<std::string>();
    }
    p.taken = text_of(taken[i]);
    // A row is failed only when an error column exists and its cell is a non-empty str.
    p.failed = error != nullptr && !text_of((*error)[i]).empty();
    p.r_mean = millionths_of((*column("r_mean"))[i]);
    p.g_mean = millionths_of((*column("g_mean"))[i]);
    p.b_mean = millionths_of((*column("b_mean"))[i]);
    p.gcc = millionths_of((*column("gcc"))[i]);
    p.rcc = millionths_of((*column("rcc"))[i]);
    out.rows.push_back(std::move(p));
  }
  return out;
}

// The summaries as frame_columns gives a table: names, kinds, roles ("day") and cells.
py::tuple days(const std::map<std::string, py::list>& columns, std::size_t rows, int window,
               const std::optional<std::pair<double, double>>& site,
               const std::optional<double>& utc_offset, double min_solar_elevation,
               const std::pair<double, double>& brightness,
               const std::pair<std::string, std::string>& time_window, int min_images) {
  // Brightness bounds are turned into millionths the same way as the measures, so 0.2 becomes
  // 200000.
  batch::DaysOptions options{.window = window,
                             .utc_offset = utc_offset,
                             .min_solar_elevation = min_solar_elevation,
                             .brightness_min = std::llround(brightness.first * 1e6),
                             .brightness_max = std::llround(brightness.second * 1e6),
                             .min_images = min_images};
  if (site) options.site = batch::Site{site->first, site->second};
  const std::optional<int> from = batch::parse_clock(time_window.first);
  const std::optional<int> to = batch::parse_clock(time_window.second);
  // parse_clock gives nullopt for text it cannot read, and either bad bound raises ValueError.
  if (!from || !to) throw py::value_error("time_window: (FROM, TO) as 'HH:MM:SS' texts");
  options.time_from = *from;
  options.time_to = *to;
  batch::DaysTable table;
  // pictures_of runs inside the try so that a column-check Error also becomes ValueError. The GIL
  // is released only for batch::days, after the lists have been read, and is taken back as the
  // scope unwinds, before the handler builds the Python exception.
  try {
    const batch::DayPictures pictures = pictures_of(columns, rows);
    const py::gil_scoped_release release;
    table = batch::days(pictures, options);
  } catch (const Error& e) {
    throw py::value_error(e.message(OptionStyle::Keyword).english);
  }
  py::list names;
  py::list kinds;
  py::list roles;
  py::list cells;
  // The row-major table is turned into one list per column, with each row's cell c appended to
  // column c.
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    names.append(table.columns[c].name);
    kinds.append(kind_name(table.columns[c].kind));
    roles.append("day");
    py::list column;
    for (const std::vector<batch::Cell>& row : table.rows) column.append(cell_value(row[c]));
    cells.append(std::move(column));
  }
  return py::make_tuple(names, kinds, roles, cells);
}

}  // namespace

// No argument has a default, so callers must pass every option.
void bind_days(py::module_& m) {
  m.def("days", &days, py::arg("columns"), py::arg("rows"), py::arg("window"), py::arg("site"),
        py::arg("utc_offset"), py::arg("min_solar_elevation"), py::arg("brightness"),
        py::arg("time_window"), py::arg("min_images"));
}

}  // namespace chromvale::python
