// SPDX-License-Identifier: MIT
// Reading a picture file for the module, through the readers the batch tool uses, and
// binding chromvale._core.read.
#pragma once

#include <pybind11/pybind11.h>

namespace chromvale::python {

void bind_reader(pybind11::module_& m);

}  // namespace chromvale::python
