// SPDX-License-Identifier: MIT
// The arrays arrive from the package flat and C-contiguous, of one size and of a picture's
// sample types (the package converts and checks them); the index runs over them with the
// GIL released, as the batch runs it over a span's samples. A bad text raises
// chromvale.IndexExpressionError with its text, position and problem; a missing band a ValueError
// that names the band and the bands given.
#include "index_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "chromvale/index_catalogue.h"
#include "chromvale/index_expressions.h"
#include "chromvale/index_statistics.h"

namespace py = pybind11;

namespace chromvale::python {
namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// (name, title, formula, bands, reference, note) for each index of the catalogue.
std::vector<std::tuple<std::string, std::string, std::string, std::vector<std::string>, std::string,
                       std::string>>
index_catalogue() {
  std::vector<std::tuple<std::string, std::string, std::string, std::vector<std::string>,
                         std::string, std::string>>
      out;
  for (const views::CatalogueIndex& index : views::index_catalogue()) {
    out.emplace_back(index.name, index.title, index.formula,
                     views::compile_index(index.name).bands(), index.reference, index.note);
  }
  return out;
}

[[noreturn]] void raise_expression_error(const views::ExpressionError& e) {
  const py::object type = py::module_::import("chromvale").attr("IndexExpressionError");
  const py::object error = type(std::string(e.what()), py::arg("text") = e.text(),
                                py::arg("position") = e.column(), py::arg("problem") = e.problem());
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

views::IndexFormula compiled(const std::string& text) {
  try {
    return views::compile_index(text);
  } catch (const views::ExpressionError& e) {
    raise_expression_error(e);
  }
}

// (name, expression, bands) of an index's text.
std::tuple<std::string, std::string, std::vector<std::string>> index_formula(
    const std::string& text) {
  const views::IndexFormula f = compiled(text);
  return {f.name(), f.expression(), f.bands()};
}

// A band's samples as the package hands them over: flat and C-contiguous, of one of the
// sample types of pictures (8, 16 and 32-bit integers, 32 and 64-bit floats).
struct Samples {
  const void* data = nullptr;
  char kind = 'f';  // NumPy's: 'u', 'i' or 'f'
  std::size_t bytes = 8;
};

template <class T>
void widen(const void* data, std::size_t at, std::size_t n, double* out) {
  const T* const from = static_cast<const T*>(data) + at;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(from[i]);
}

// samples[at, at + n) as doubles, exactly as arr.astype(np.float64) gives them.
void to_doubles(const Samples& s, std::size_t at, std::size_t n, double* out) {
  const int type = s.kind * 16 + static_cast<int>(s.bytes);
  switch (type) {
    case 'u' * 16 + 1:
      return widen<std::uint8_t>(s.data, at, n, out);
    case 'u' * 16 + 2:
      return widen<std::uint16_t>(s.data, at, n, out);
    case 'u' * 16 + 4:
      return widen<std::uint32_t>(s.data, at, n, out);
    case 'i' * 16 + 1:
      return widen<std::int8_t>(s.data, at, n, out);
    case 'i' * 16 + 2:
      return widen<std::int16_t>(s.data, at, n, out);
    case 'i' * 16 + 4:
      return widen<std::int32_t>(s.data, at, n, out);
    case 'f' * 16 + 4:
      return widen<float>(s.data, at, n, out);
    default:
      throw std::invalid_argument("a band's samples of an unknown type");
  }
}

// The index's values over arrays of size samples each, one for each band the formula
// reads (given holds the names of every band the caller has, for the message when one is
// missing). Bands of float64 are read in place; the others are widened a span at a time,
// as the batch widens a picture's samples, so no band is copied whole.
py::array_t<double> evaluate_index(const std::map<std::string, py::array>& bands,
                                   const std::string& text, const std::vector<std::string>& given,
                                   std::size_t size) {
  const views::IndexFormula formula = compiled(text);
  std::vector<std::string> names;
  std::vector<Samples> arrays;
  for (const auto& [name, array] : bands) {
    if ((array.flags() & py::array::c_style) == 0 ||
        static_cast<std::size_t>(array.size()) != size) {
      throw py::value_error("band " + name + ": a C-contiguous array of " + std::to_string(size) +
                            " samples");
    }
    const char kind = array.dtype().kind();
    const auto bytes = static_cast<std::size_t>(array.itemsize());
    if (!((kind == 'f' && (bytes == 4 || bytes == 8)) ||
          ((kind == 'u' || kind == 'i') && (bytes == 1 || bytes == 2 || bytes == 4)))) {
      throw py::value_error("band " + name +
                            ": samples of 8, 16 or 32-bit integers or of 32 or "
                            "64-bit floats");
    }
    names.push_back(name);
    arrays.push_back({array.data(), kind, bytes});
  }
  std::vector<std::size_t> positions;
  try {
    positions = formula.band_positions(names);
  } catch (const views::MissingBandError& e) {
    std::string list;
    for (const std::string& name : given) list += (list.empty() ? "" : ", ") + name;
    throw py::value_error(formula.name() + " needs the band " + e.band() +
                          "; the bands given are " + (list.empty() ? "none" : list));
  }
  py::array_t<double> out(static_cast<py::ssize_t>(size));
  double* const values = out.mutable_data();
  {
    const py::gil_scoped_release release;
    constexpr std::size_t kSpan = 8192;
    std::vector<std::vector<double>> widened(positions.size());
    std::vector<const double*> samples(positions.size());
    for (std::size_t at = 0; at < size; at += kSpan) {
      const std::size_t n = std::min(kSpan, size - at);
      for (std::size_t b = 0; b < positions.size(); ++b) {
        const Samples& s = arrays[positions[b]];
        if (s.kind == 'f' && s.bytes == 8) {
          samples[b] = static_cast<const double*>(s.data) + at;
          continue;
        }
        widened[b].resize(kSpan);
        to_doubles(s, at, n, widened[b].data());
        samples[b] = widened[b].data();
      }
      formula.evaluate(samples, n, values + at);
    }
  }
  return out;
}

// The statistics of the values as the table gives them, for tests against NumPy.
py::dict index_summary(const Doubles& values, std::size_t budget) {
  views::IndexSummary s;
  {
    const py::gil_scoped_release release;
    views::IndexStatistics statistics(budget);
    statistics.reserve(static_cast<std::size_t>(values.size()));
    statistics.add(values.data(), static_cast<std::size_t>(values.size()));
    s = statistics.summary();
  }
  py::dict out;
  out["count"] = s.count;
  out["left_out"] = s.left_out;
  out["mean"] = s.mean;
  out["std"] = s.deviation;
  out["min"] = s.min;
  out["max"] = s.max;
  out["quantiles"] = std::vector<double>(s.quantiles.begin(), s.quantiles.end());
  out["method"] = s.method == views::QuantileMethod::Exact ? "exact" : "histogram";
  out["quantile_bound"] = s.quantile_bound;
  return out;
}

}  // namespace

void bind_index(py::module_& m) {
  m.def("index_catalogue", &index_catalogue);
  m.def("index_formula", &index_formula, py::arg("text"));
  m.def("evaluate_index", &evaluate_index, py::arg("bands"), py::arg("text"), py::arg("given"),
        py::arg("size"));
  m.def("_index_summary", &index_summary, py::arg("values"), py::arg("budget"));
  m.attr("INDEX_QUANTILES") =
      std::vector<double>(views::kIndexQuantiles.begin(), views::kIndexQuantiles.end());
}

}  // namespace chromvale::python
