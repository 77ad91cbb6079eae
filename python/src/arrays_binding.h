// SPDX-License-Identifier: MIT
// chromvale._core's functions on NumPy pictures and colours.
#pragma once

#include <pybind11/pybind11.h>

namespace chromvale::python {

void bind_arrays(pybind11::module_& m);

}  // namespace chromvale::python
