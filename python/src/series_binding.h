// SPDX-License-Identifier: MIT
// The season's room for the module: a days table read, its season product and its
// transition dates, each from the table's text by the series library's one
// implementation, so that the module's frames hold the cells chromvale-cli writes.
#pragma once

#include <pybind11/pybind11.h>

namespace chromvale::python {

void bind_series(pybind11::module_& m);

}  // namespace chromvale::python
