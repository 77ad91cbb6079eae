// SPDX-License-Identifier: MIT
// The day summaries for the module: a stats data frame's columns handed to the batch
// library's one implementation, the summaries handed back as a table's cells.
#pragma once

#include <pybind11/pybind11.h>

namespace chromvale::python {

void bind_days(pybind11::module_& m);

}  // namespace chromvale::python
