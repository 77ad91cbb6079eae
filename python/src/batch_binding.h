// SPDX-License-Identifier: MIT
// The batch tool's table for the module: listing the inputs, measuring them on a few
// threads, and handing the rows over as the cells that the batch tool's CSV formats.
#pragma once

#include <pybind11/pybind11.h>

namespace chromvale::python {

void bind_batch(pybind11::module_& m);

}  // namespace chromvale::python
