// SPDX-License-Identifier: MIT
// chromvale._core: the colour measures, the class counts, the views and the batch table
// for NumPy arrays and pandas, on the same kernels as the window and the batch tool. The
// pure-Python package around it checks arguments, names things and builds data frames;
// everything that touches a pixel is here, and runs with the GIL released. One binding
// file per area: arrays, the picture reader, the batch, the day summaries, the season's
// products, the vegetation indices; this one adds the names the package shows (classes,
// views, the hue band width) and turns the readers' errors into chromvale.PictureError.
#include <hwy/targets.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <string>
#include <tuple>
#include <vector>

#include "arrays_binding.h"
#include "batch_binding.h"
#include "card_binding.h"
#include "chromvale/batch/views_by_name.h"
#include "chromvale/colour.h"
#include "chromvale/error.h"
#include "days_binding.h"
#include "index_binding.h"
#include "picture_reader.h"
#include "regions_binding.h"
#include "series_binding.h"

namespace py = pybind11;

namespace chromvale::python {
namespace {

const char* kind_word(views::ViewKind kind) {
  switch (kind) {
    case views::ViewKind::HueClasses:
      return "hue";
    case views::ViewKind::Saturation:
      return "saturation";
    case views::ViewKind::Lightness:
      break;
  }
  return "lightness";
}

// The stats table's class names in table order: the ten hue classes, then white.
std::vector<std::string> class_names() {
  std::vector<std::string> out;
  for (int k = colour::kFirstHueClass; k <= colour::kWhiteClass; ++k) {
    out.emplace_back(batch::class_view(k).column);
  }
  return out;
}

// The views by the batch tool's names, in menu order, as (kind, class number).
std::vector<std::tuple<std::string, std::string, int>> view_list() {
  std::vector<std::tuple<std::string, std::string, int>> out;
  for (const batch::ViewName& v : batch::all_views()) {
    out.emplace_back(std::string(v.name), kind_word(v.kind), v.class_number);
  }
  return out;
}

// Holds the vector kernels to the instruction set of that name, as Highway names it (any
// case), or lets them choose again for an empty name; returns the name of the one that
// runs. For benchmarks on a machine with wider vectors than the CPUs they stand for.
std::string hold_vector_target(std::string name) {
  std::ranges::transform(name, name.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  hwy::SetSupportedTargetsForTest(0);
  const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
  if (name.empty()) return hwy::TargetName(targets.front());
  std::string known;
  for (const std::int64_t target : targets) {
    if (name == hwy::TargetName(target)) {
      hwy::SetSupportedTargetsForTest(target);
      return name;
    }
    known += std::string(known.empty() ? "" : ", ") + hwy::TargetName(target);
  }
  throw py::value_error("no vector target " + name + " on this CPU and build; there are " + known);
}

// A reader's failure raised as chromvale.PictureError, with its kind and both texts; a
// regions file that cannot be loaded raised as chromvale.RegionsError, the same way; an
// option or a table that cannot be used (kind Usage) as ValueError. Every text names its
// option as the keyword it is here (id_field, not --id-field).
void translate_picture_errors(std::exception_ptr thrown) {
  const auto raise = [](const char* name, const Error& e) {
    const Message words = e.message(OptionStyle::Keyword);
    const py::object type = py::module_::import("chromvale").attr(name);
    const py::object error = type(words.english, py::arg("kind") = std::string(e.kind_name()),
                                  py::arg("japanese") = words.japanese);
    PyErr_SetObject(type.ptr(), error.ptr());
  };
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (const regions::Error& e) {
    raise("RegionsError", e);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::Usage) {
      PyErr_SetString(PyExc_ValueError, e.message(OptionStyle::Keyword).english.c_str());
      return;
    }
    raise("PictureError", e);
  }
}

}  // namespace
}  // namespace chromvale::python

PYBIND11_MODULE(_core, m) {
  namespace cp = chromvale::python;
  m.doc() = "Compiled kernels of chromvale; use the chromvale package rather than this module.";
  py::register_exception_translator(&cp::translate_picture_errors);
  m.def("class_names", &cp::class_names);
  m.def("views", &cp::view_list);
  m.attr("BAND_WIDTH") = chromvale::colour::kBandWidth;
  m.def("_hold_vector_target", &cp::hold_vector_target, py::arg("name"));
  cp::bind_arrays(m);
  cp::bind_reader(m);
  // Regions first: the batch functions take them.
  cp::bind_regions(m);
  cp::bind_batch(m);
  cp::bind_days(m);
  cp::bind_index(m);
  cp::bind_series(m);
  cp::bind_card(m);
}
