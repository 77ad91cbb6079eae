// SPDX-License-Identifier: MIT
// The batch tool's table for the module: listing the inputs, measuring them on a few
// threads, and handing the table over as the batch tool's own cells, column by column.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "chromvale/batch/sinks.h"

namespace chromvale::python {

// The columns a frame sink kept, as the module's data frames are built from them: a tuple
// (names, kinds, roles, cells) with cells one list a column, each cell an int, a float (a
// share or a ratio), a str, or None for an empty cell; kinds "text", "integer",
// "hundredths", "millionths" or "real" and roles as batch::role_name gives them.
pybind11::tuple frame_columns(const batch::FrameSink& sink);

// A cell as Python holds it, and a column kind's name, as frame_columns gives them.
pybind11::object cell_value(const batch::Cell& cell);
const char* kind_name(batch::ColumnKind kind);

// The command that starts the module's worker processes (chromvale-worker beside it).
std::vector<std::string> worker_command();

void bind_batch(pybind11::module_& m);

}  // namespace chromvale::python
