// SPDX-License-Identifier: MIT
// chromvale._core's vegetation indices: the catalogue as data, an index or expression
// evaluated over NumPy arrays given per band, and an index's statistics of an array.
#pragma once

#include <pybind11/pybind11.h>

namespace chromvale::python {

void bind_index(pybind11::module_& m);

}  // namespace chromvale::python
