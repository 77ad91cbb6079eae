// SPDX-License-Identifier: MIT
// Each call takes the table's bytes, computes with the GIL released, and hands back the
// table as (header fields, header lines, na, names, kinds, cells): cells one list a
// column, an int, a float, a str (bytes that are not UTF-8 as U+FFFD) or None, kinds
// "text", "integer" or "real" as series::column_kind says.
#include "series_binding.h"

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "chromvale/series/day_table.h"
#include "chromvale/series/season.h"
#include "chromvale/series/transitions.h"

namespace py = pybind11;

namespace chromvale::python {
namespace {

py::str text_of(const std::string& s) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

const char* kind_text(series::ColumnKind kind) {
  switch (kind) {
    case series::ColumnKind::Integer:
      return "integer";
    case series::ColumnKind::Real:
      return "real";
    case series::ColumnKind::Text:
      break;
  }
  return "text";
}

py::tuple table_tuple(const series::DayTable& table) {
  py::list fields, lines, names, kinds, cells;
  for (const auto& [key, value] : table.header_fields()) {
    fields.append(py::make_tuple(text_of(key), text_of(value)));
  }
  for (const std::string& line : table.header_lines) lines.append(text_of(line));
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const series::ColumnKind kind = series::column_kind(table, c);
    names.append(text_of(table.columns[c]));
    kinds.append(kind_text(kind));
    py::list column;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      if (kind == series::ColumnKind::Text) {
        column.append(text_of(table.rows[r][c]));
        continue;
      }
      const std::optional<double> v = series::number_at(table, r, c);
      if (!v) {
        column.append(py::none());
      } else if (kind == series::ColumnKind::Integer) {
        column.append(py::int_(static_cast<long long>(*v)));
      } else {
        column.append(py::float_(*v));
      }
    }
    cells.append(std::move(column));
  }
  return py::make_tuple(fields, lines, table.na, names, kinds, cells);
}

// Runs compute on the table read from text with the GIL released; a table or option the
// library refuses raises ValueError with its message.
template <class Compute>
series::DayTable with_table(const std::string& text, Compute compute) {
  try {
    const py::gil_scoped_release release;
    return compute(series::read_day_table(text));
  } catch (const series::SeriesError& e) {
    // The library names options as the CLI spells them.
    std::string message = e.what();
    const std::string option = "--snow-outliers";
    if (const std::size_t at = message.find(option); at != std::string::npos) {
      message.replace(at, option.size(), "snow_outliers");
    }
    throw py::value_error(message);
  }
}

py::tuple read_days(const std::string& text) {
  return table_tuple(with_table(text, [](series::DayTable t) { return t; }));
}

py::tuple season(const std::string& text, bool snow_outliers) {
  return table_tuple(with_table(text, [&](const series::DayTable& t) {
    return series::season(t, {.snow_outliers = snow_outliers});
  }));
}

py::tuple transitions(const std::string& text, bool snow_outliers) {
  return table_tuple(with_table(text, [&](const series::DayTable& t) {
    return series::read_day_table(
        series::transitions_csv(series::transitions(t, {.snow_outliers = snow_outliers})));
  }));
}

}  // namespace

void bind_series(py::module_& m) {
  m.def("read_days", &read_days, py::arg("text"));
  m.def("season", &season, py::arg("text"), py::arg("snow_outliers"));
  m.def("transitions", &transitions, py::arg("text"), py::arg("snow_outliers"));
}

}  // namespace chromvale::python
