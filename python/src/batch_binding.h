// SPDX-License-Identifier: MIT
// The batch tool's table for the module: listing the inputs, measuring them on a few
// threads, and handing the rows over as the cells that the batch tool's CSV formats.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "chromvale/batch/table.h"

namespace chromvale::python {

// A cell as Python holds it: int, float (a share), str, or None for an empty cell.
pybind11::object cell_value(const batch::Cell& cell);
// What each named column holds: "text", "integer" or "hundredths".
std::vector<std::string> column_kinds(const batch::Table& table,
                                      const std::vector<std::string>& names);

void bind_batch(pybind11::module_& m);

}  // namespace chromvale::python
